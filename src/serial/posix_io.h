#pragma once

// File-descriptor loops shared by the POSIX port and the pseudo-terminal host.

#include <string_view>

#include "serial/serial_port.h"

namespace serial {

// Writes every byte of `data` to the non-blocking `fd`, waiting with poll() for room. Throws
// SerialError "<what>: ..." on a failure, on a line that hung up, and when the driver takes
// nothing for 10 seconds (without flow control a UART always drains: 256 bytes take half a
// second at 4800 bit/s).
void writeAll(int fd, BytesView data, std::string_view what);

}  // namespace serial
