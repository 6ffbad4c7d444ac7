/*
 * Filters messages by a process-wide threshold, formats them as LEVEL:root:message and hands each
 * to the installed sink, or to standard error when there is none.
 */
#include "tool/base/log.h"

#include <cstdio>

namespace tool::log {
namespace {

Level threshold = Level::info;

Sink& sink() {
  // Built on first use, so logging works even during the initialisation of other static objects.
  static Sink s;
  return s;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warning:
      return "WARNING";
    case Level::error:
      return "ERROR";
  }
  // Reached only by a value outside the enumeration.
  return "ERROR";
}

}  // namespace

void setThreshold(Level level) {
  threshold = level;
}

bool enabled(Level level) {
  return static_cast<int>(level) >= static_cast<int>(threshold);
}

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  const std::string line = fmt::format("{}:root:{}", levelName(level), message);
  if (sink()) {
    sink()(line);
    return;
  }
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void setSink(Sink s) {
  // An empty sink brings standard error back.
  sink() = std::move(s);
}

}  // namespace tool::log
