/*
 * Turns a capture file into timestamped lines and writes them to a serial port with the pauses
 * their timestamps call for. The whole file is parsed before the first write, so damaged bytes are
 * reported up front. The timestamp of the last line written is the one state carried from line to
 * line and from pass to pass. Pauses are cut into short sleeps, with a look for an interrupt
 * before each.
 */
#include "workflow/serial_replay.h"

#include <algorithm>
#include <limits>
#include <ostream>

#include "base/log.h"
#include "base/utf8.h"
#include "serial/interrupt.h"

namespace workflow {

using base::Clock;
using base::toValidUtf8;
using zorva::Bytes;
using zorva::BytesView;

namespace log = base::log;

namespace {

constexpr BytesView BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr BytesView LINE_END = "\r\n";

bool inRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

// Length in bytes of the White_Space character that starts `s`, or 0. REQUIRES: `s` is UTF-8.
std::size_t whitespaceLength(BytesView s) {
  if (s.empty()) return 0;
  const std::uint8_t b0 = zorva::byteAt(s, 0);
  if (b0 == ' ' || inRange(b0, 0x09, 0x0D)) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const std::uint8_t b1 = zorva::byteAt(s, 1);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  // The White_Space characters left to test take three bytes in UTF-8, so a shorter rest cannot
  // start with one.
  if (s.size() < 3) return 0;
  const std::uint8_t b1 = zorva::byteAt(s, 1), b2 = zorva::byteAt(s, 2);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  if (b0 == 0xE2 && b1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return inRange(b2, 0x80, 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  return 0;
}

std::optional<CaptureLine> parseLine(BytesView line) {
  std::size_t digits = 0;
  std::uint64_t timestamp = 0;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
    const std::uint64_t d = static_cast<std::uint64_t>(line[digits] - '0');
    // The test comes before the multiplication, so the sum cannot wrap. For 18446744073709551615
    // the last step compares 1844674407370955161 with (MAX - 5) / 10, which is equal, and the
    // value is kept exactly; a last digit of 6 lowers the limit by one and gives MAX. Once at MAX,
    // further digits leave it there.
    timestamp = timestamp > (MAX - d) / 10 ? MAX : timestamp * 10 + d;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::size_t separator = whitespaceLength(line.substr(digits));
  if (separator == 0) return std::nullopt;
  // Just one separator is removed; whitespace after it belongs to the payload.
  const BytesView payload = line.substr(digits + separator);
  if (payload.empty()) return std::nullopt;
  return CaptureLine{timestamp, Bytes(payload)};
}

}  // namespace

Capture parseCapture(BytesView content) {
  Capture capture;
  // Left in place, the mark would stand before the first digit and the first line would be
  // skipped.
  if (content.starts_with(BYTE_ORDER_MARK)) content.remove_prefix(BYTE_ORDER_MARK.size());
  // The conversion comes before the split because `whitespaceLength` requires UTF-8.
  const Bytes text = toValidUtf8(content, capture.invalidSequences);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    std::size_t next = end;
    if (end == Bytes::npos) {
      end = next = text.size();
    } else {
      // CR LF counts as one line end. In "1 A\r2 B\r\n" the lone CR at 3 moves on to 4, and the
      // pair at 7 moves on to 9.
      next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    if (auto line = parseLine(BytesView(text).substr(start, end - start)))
      capture.lines.push_back(std::move(*line));
    start = next;
  }
  return capture;
}

base::Outcome<Replayed> replayFile(serial::SerialPort& serial, BytesView file, bool loop,
                                   std::ostream& out, Clock& clock,
                                   std::optional<std::uint64_t> maxPasses) {
  const Capture capture = parseCapture(file);
  base::Outcome<Replayed> outcome;
  outcome.done.lines = capture.lines.size();
  // Set before the loop, so each return below reports success; a port error or an interrupt leaves
  // as an exception instead.
  outcome.succeed();
  if (capture.invalidSequences > 0) {
    log::warning("Capture file is not valid UTF-8; invalid byte sequences replaced with U+FFFD: {}",
                 capture.invalidSequences);
  }
  std::uint64_t previous = 0;
  for (std::uint64_t pass = 0; !maxPasses || pass < *maxPasses; ++pass) {
    if (capture.lines.empty()) {
      if (!loop) return outcome;
      serial::throwIfInterrupted();  // nothing else here would ever notice a stop
      clock.sleep(IDLE_SLEEP);
      continue;
    }
    for (const CaptureLine& line : capture.lines) {
      // The second condition also keeps the unsigned subtraction from wrapping when timestamps
      // fall.
      if (previous > 0 && line.timestamp > previous)
        waitUntil(static_cast<double>(line.timestamp - previous) / 1000.0, clock);
      Bytes text = line.payload;
      text.append(LINE_END);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();  // a looping replay only ends when killed: nothing may wait in a buffer
      serial.write(text);
      // Updated even when the timestamp fell: after 350 and then 200, a line at 300 waits 100 ms.
      previous = line.timestamp;
    }
    if (!loop) return outcome;
  }
  return outcome;
}

void waitUntil(double delta, Clock& clock) {
  // Written as a negation so that NaN returns here too.
  if (!(delta > 0)) return;
  const double slice = delta / 1000.0;
  // The deadline is fixed once, so what one sleep oversleeps is taken off the rest and does not
  // add up.
  const double deadline = clock.now() + delta;
  // A stop ends the sleep early (a signal) and the wait here, not after the whole pause.
  for (double now = clock.now(); now < deadline; now = clock.now()) {
    serial::throwIfInterrupted();
    clock.sleep(std::min(slice, deadline - now));
  }
}

}  // namespace workflow
