#pragma once

// Remarks of the port layer worth a DEBUG line (a driver without low-latency mode, say). The
// layer has no log of its own; the program hands it a sink, and without one the remarks go
// nowhere.

#include <functional>
#include <string>

namespace serial {

using NoteSink = std::function<void(const std::string& note)>;

// Where notes go from now on; an empty sink drops them.
void setNoteSink(NoteSink sink);
void note(const std::string& text);

}  // namespace serial
