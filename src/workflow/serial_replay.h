#pragma once

// Timed replay of a capture file onto the port, for equipment that listens to the device's
// sentences (a display, say).
// Capture line: <decimal milliseconds> <exactly one whitespace character> <payload>, ended by
// LF, CR LF or CR (or the end of the file); every other line is skipped.
// Replayed text: payload + CR LF, UTF-8, one port write per line, echoed on standard output.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/outcome.h"
#include "serial/serial_port.h"
#include "zorva/bytes.h"

namespace workflow {

using zorva::Bytes;
using zorva::BytesView;

// The largest capture the command reads: hours of sentences at the fastest rate (115200 bit/s
// give about 40 MiB an hour). Read whole and split into lines, it takes a few times its size.
inline constexpr std::uint64_t MAX_CAPTURE_SIZE = std::uint64_t{256} << 20;

// How long a --loop replay of a capture without any replayable line sleeps between looks at the
// clock: it writes nothing and must not keep the processor busy until it is stopped.
inline constexpr double IDLE_SLEEP = 1.0;  // seconds

// One replayable line.
struct CaptureLine {
  // Milliseconds as written; a timestamp beyond 2^64 - 1 stays at that value.
  std::uint64_t timestamp = 0;
  Bytes payload;  // UTF-8, at least one character, no line end
  bool operator==(const CaptureLine&) const = default;
};

struct Capture {
  std::vector<CaptureLine> lines;  // in file order
  // Byte sequences of the file that are not UTF-8; each was replaced with U+FFFD.
  std::size_t invalidSequences = 0;
};

// Reads a whole capture file. The file is UTF-8 (a leading byte-order mark is dropped); byte
// sequences that are not UTF-8 become U+FFFD, so a damaged capture is still replayed around the
// damage. Digits are ASCII digits; the separator is any one character of Unicode's White_Space.
[[nodiscard]] Capture parseCapture(BytesView content);

// What a replay did.
struct Replayed {
  std::uint64_t lines = 0;  // the replayable lines of the capture, replayed once per pass
};

// Replays `file` (the whole capture file) onto `serial`, echoing each replayed text on `out`.
// The first line goes out at once; each later one waits the difference of its timestamp and the
// previous one (none when that difference is not positive, or when the previous timestamp is 0).
// Without `loop` it returns after one pass. With `loop` the passes go on, the previous timestamp
// carrying over, until `maxPasses` passes are done (tests), or forever when it is absent; a
// capture without a replayable line then sleeps IDLE_SLEEP per pass. Logs one WARNING line when
// the file held bytes that are not UTF-8. Done once the passes are over. Borrows `serial`, `out`
// and `clock` for the call; SerialError from the port reaches the caller.
base::Outcome<Replayed> replayFile(serial::SerialPort& serial, BytesView file, bool loop,
                                   std::ostream& out, base::Clock& clock = base::realClock(),
                                   std::optional<std::uint64_t> maxPasses = std::nullopt);

// Waits `delta` seconds on `clock`, sleeping in slices of delta / 1000 seconds and polling the
// clock between them; the last slice is cut to what remains, so the wait ends at the deadline
// plus what the sleep itself oversleeps. Returns at once when `delta` is zero or negative.
void waitUntil(double delta, base::Clock& clock = base::realClock());

}  // namespace workflow
