#pragma once

// Where a library without a log of its own sends its DEBUG lines: the program hands it one (its
// logger); an empty sink drops them. The firmware matching and the port layer both take it.

#include <functional>
#include <string>

namespace zorva {

using DebugSink = std::function<void(const std::string& line)>;

}  // namespace zorva
