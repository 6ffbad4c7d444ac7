#pragma once

// The one place where an operating-system error becomes a SerialError, so that every message
// reads the same: what the port was doing, then the system's own text.

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "serial/serial_port.h"

namespace serial {

// What a system error of a port that was open tells of the line: a terminal whose adapter went
// reads or writes EIO (ENXIO, ENODEV on some drivers), a socket whose peer went EPIPE, ECONNRESET
// and the like.
[[nodiscard]] inline PortFault faultOf(int error) {
  switch (static_cast<std::errc>(error)) {
    case std::errc::io_error:
    case std::errc::no_such_device_or_address:
    case std::errc::no_such_device:
    case std::errc::broken_pipe:
    case std::errc::connection_reset:
    case std::errc::connection_aborted:
    case std::errc::not_connected:
    case std::errc::network_down:
    case std::errc::network_unreachable:
    case std::errc::host_unreachable:
    case std::errc::timed_out:  // a connection whose peer stopped answering
      return PortFault::closed;
    default:
      return PortFault::other;
  }
}

// E.g. osError("could not open port /dev/ttyUSB0", ENOENT) gives
// "could not open port /dev/ttyUSB0: No such file or directory".
[[nodiscard]] inline SerialError osError(std::string_view what, int error) {
  return SerialError(fmt::format("{}: {}", what, std::system_category().message(error)),
                     std::error_code(error, std::system_category()), faultOf(error));
}

// The same for a failure that has no errno, e.g. "device disconnected" (PortFault::closed).
[[nodiscard]] inline SerialError portError(std::string_view what, std::string_view text,
                                           PortFault fault = PortFault::other) {
  return SerialError(fmt::format("{}: {}", what, text), fault);
}

}  // namespace serial
