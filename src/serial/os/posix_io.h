#pragma once

// File-descriptor loops shared by the POSIX port and the pseudo-terminal host.

#include <cstddef>
#include <span>
#include <string_view>

#include "serial/poll_deadline.h"
#include "serial/serial_port.h"

namespace serial {

// What one non-blocking read() or write() did: the byte count, or the errno of its failure
// (EAGAIN when nothing could be taken or given now). An interrupted call is made again.
struct IoResult {
  std::size_t count = 0;
  int error = 0;
};

[[nodiscard]] IoResult readOnce(int fd, std::span<char> buffer);
[[nodiscard]] IoResult writeOnce(int fd, BytesView data);

// Waits with poll() until `fd` reports one of `events` or `deadline` passes; returns the flags
// poll() reported (a hang-up or an error among them), 0 once the deadline has passed. Throws
// SerialError "<what>: ..." when poll() fails, and Interrupted on a stop (waitUntil).
[[nodiscard]] short pollUntil(int fd, short events, PollClock::time_point deadline,
                              std::string_view what);

// Writes every byte of `data` to the non-blocking `fd`, waiting with poll() for room. Throws
// SerialError "<what>: ..." on a failure, on a line that hung up, and when the driver takes
// nothing for 10 seconds (without flow control a UART always drains: 256 bytes take half a
// second at 4800 bit/s).
void writeAll(int fd, BytesView data, std::string_view what);

}  // namespace serial
