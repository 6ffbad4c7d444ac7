#pragma once

// The one root logger: "LEVEL:root:message" lines on standard error, threshold INFO, and every
// line, DEBUG included, to the run's log file when there is one.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

#include "zorva/bytes.h"

namespace base {

using zorva::Bytes;
using zorva::BytesView;

namespace log {

enum class Level { debug = 10, info = 20, warning = 30, error = 40 };

// What a line is, for a log file that keeps a long run's trace bounded: the wire trace and the
// progress lines of a transfer come by the thousand and are thinned there, every other line is
// kept.
struct LineNote {
  enum class Kind { plain, wire, progress };
  Kind kind = Kind::plain;
  // A wire line of an exchange that went wrong (a resend, a bad CRC, nothing or something else
  // came): the exchanges around it are kept whole.
  bool trouble = false;
  std::string_view header;  // a wire line: the text before the frame's bytes
  BytesView bytes;          // a wire line: every byte of the frame (the message shows them cut)
  bool hasBytes = false;
};

void setThreshold(Level level);
[[nodiscard]] bool enabled(Level level);
// Writes one line if `level` passes the threshold.
void write(Level level, std::string_view message, const LineNote& note = {});

// Where lines go instead of standard error (tests); an empty function restores standard error.
using Sink = std::function<void(const std::string& line)>;
void setSink(Sink sink);

// Where every line goes as well, whatever the threshold (the run's log file); an empty function
// sends them nowhere else. While it is set, DEBUG lines are formatted even when not shown.
// A sink that renders a frame's wire line itself from its note's header and bytes says so with
// `rendersFrames`: while no line of the terminal shows DEBUG, it gets such lines with an empty
// message, and the text of every frame is not built for nothing.
using FileSink = std::function<void(Level level, std::string_view message, const LineNote& note)>;
void setFileSink(FileSink sink, bool rendersFrames = false);
// "DEBUG", "INFO", "WARNING" or "ERROR".
[[nodiscard]] std::string_view levelName(Level level);

// Called once, the first time a line cannot be written to standard error because its reader has
// gone (EPIPE: `2>&1 | head`); the program treats that as a stop. Empty: nothing is called.
void onStandardErrorClosed(std::function<void()> handler);

// How the wire trace shows bytes: bytesLiteral of the first TRACE_BYTES, followed by
// "... (N bytes)" with the total when there were more.
inline constexpr std::size_t TRACE_BYTES = 64;
[[nodiscard]] std::string traceBytes(BytesView bytes);

// One DEBUG line of the wire trace for a frame: `header`, a space, traceBytes(bytes).
void wireFrame(std::string_view header, BytesView bytes, bool trouble);
// One DEBUG line of the wire trace without a frame ("Received nothing ...").
void wireEvent(std::string_view text, bool trouble);
// One INFO line of a transfer's progress ("Transmitting: 42.00%").
void progressLine(std::string_view text);
// The same line for the run's log file alone, while the terminal shows the progress its own way
// (the bar): the log keeps every step whatever standard error shows.
void progressLineToFile(std::string_view text);

template <typename... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::debug)) write(Level::debug, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::info)) write(Level::info, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::warning)) write(Level::warning, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::error)) write(Level::error, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace log
}  // namespace base
