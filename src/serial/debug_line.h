#pragma once

// The port layer's debug lines (what a network server did not answer, and the like). The port
// layer has no log of its own: the program hands it one; without it the lines go nowhere.

#include <string_view>

#include "zorva/debug_sink.h"

namespace serial {

// Where debug lines go from now on; an empty sink drops them. Returns the sink it replaces.
zorva::DebugSink setDebugSink(zorva::DebugSink sink);
// Hands one line to the sink.
void debugLine(std::string_view line);

}  // namespace serial
