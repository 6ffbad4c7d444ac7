/*
 * Keeps one program-wide sink, created on first use; setDebugSink() swaps it and debugLine() skips
 * it when empty.
 */
#include "serial/debug_sink.h"

#include <string>
#include <utility>

namespace serial {
namespace {

DebugSink& current() {
  static DebugSink sink;
  return sink;
}

}  // namespace

DebugSink setDebugSink(DebugSink sink) {
  return std::exchange(current(), std::move(sink));
}

void debugLine(std::string_view line) {
  if (const DebugSink& sink = current()) sink(std::string(line));
}

}  // namespace serial
