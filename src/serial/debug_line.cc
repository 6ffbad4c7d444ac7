#include "serial/debug_line.h"

#include <string>
#include <utility>

namespace serial {
namespace {

zorva::DebugSink& current() {
  static zorva::DebugSink sink;
  return sink;
}

}  // namespace

zorva::DebugSink setDebugSink(zorva::DebugSink sink) {
  return std::exchange(current(), std::move(sink));
}

void debugLine(std::string_view line) {
  if (const zorva::DebugSink& sink = current()) sink(std::string(line));
}

}  // namespace serial
