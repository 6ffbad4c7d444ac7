#include "base/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace base::log {
namespace {

Level threshold = Level::info;

Sink& sink() {
  static Sink s;
  return s;
}

FileSink& fileSink() {
  static FileSink s;
  return s;
}

bool sinkRendersFrames = false;

bool passes(Level level) {
  return static_cast<int>(level) >= static_cast<int>(threshold);
}

std::function<void()>& closedHandler() {
  static std::function<void()> h;
  return h;
}

}  // namespace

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
  return "ERROR";
}

std::string traceBytes(zorva::BytesView bytes) {
  if (bytes.size() <= TRACE_BYTES) return zorva::bytesLiteral(bytes);
  return fmt::format("{}... ({} bytes)", zorva::bytesLiteral(bytes.substr(0, TRACE_BYTES)),
                     bytes.size());
}

void setThreshold(Level level) {
  threshold = level;
}

bool enabled(Level level) {
  return passes(level) || static_cast<bool>(fileSink());
}

void wireFrame(std::string_view header, zorva::BytesView bytes, bool trouble) {
  if (!enabled(Level::debug)) return;
  const LineNote note{LineNote::Kind::wire, trouble, header, bytes, true};
  if (!passes(Level::debug) && sinkRendersFrames) {
    fileSink()(Level::debug, {}, note);
    return;
  }
  std::string text;
  text.reserve(header.size() + 1 + 4 * std::min(bytes.size(), TRACE_BYTES) + 24);
  text.append(header);
  text += ' ';
  if (bytes.size() <= TRACE_BYTES) {
    zorva::appendBytesLiteral(text, bytes);
  } else {
    zorva::appendBytesLiteral(text, bytes.substr(0, TRACE_BYTES));
    fmt::format_to(std::back_inserter(text), "... ({} bytes)", bytes.size());
  }
  write(Level::debug, text, note);
}

void wireEvent(std::string_view text, bool trouble) {
  if (!enabled(Level::debug)) return;
  write(Level::debug, text, LineNote{LineNote::Kind::wire, trouble, text, {}, false});
}

void progressLine(std::string_view text) {
  LineNote note;
  note.kind = LineNote::Kind::progress;
  write(Level::info, text, note);
}

void progressLineToFile(std::string_view text) {
  if (!fileSink()) return;
  LineNote note;
  note.kind = LineNote::Kind::progress;
  fileSink()(Level::info, text, note);
}

void write(Level level, std::string_view message, const LineNote& note) {
  if (fileSink()) fileSink()(level, message, note);
  if (!passes(level)) return;
  const std::string_view name = levelName(level);
  std::string line;
  line.reserve(name.size() + 6 + message.size() + 1);
  line.append(name).append(":root:").append(message);
  if (sink()) {
    sink()(line);
    return;
  }
  // One write for the line and its newline, so that lines of two writers never interleave.
  line += '\n';
  errno = 0;
  const bool written =
      std::fwrite(line.data(), 1, line.size(), stderr) == line.size() && std::fflush(stderr) == 0;
  if (!written && errno == EPIPE && closedHandler()) {
    const auto handler = std::move(closedHandler());
    closedHandler() = {};
    handler();
  }
}

void onStandardErrorClosed(std::function<void()> handler) {
  closedHandler() = std::move(handler);
}

void setSink(Sink s) {
  sink() = std::move(s);
}

void setFileSink(FileSink s, bool rendersFrames) {
  fileSink() = std::move(s);
  sinkRendersFrames = rendersFrames && static_cast<bool>(fileSink());
}

}  // namespace base::log
