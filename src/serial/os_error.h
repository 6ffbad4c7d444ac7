#pragma once

// The one place where an operating-system error becomes a SerialError, so that every message
// reads the same: what the port was doing, then the system's own text.

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "serial/serial_port.h"

namespace serial {

// E.g. osError("could not open port /dev/ttyUSB0", ENOENT) gives
// "could not open port /dev/ttyUSB0: No such file or directory".
[[nodiscard]] inline SerialError osError(std::string_view what, int error) {
  return SerialError(fmt::format("{}: {}", what, std::system_category().message(error)),
                     std::error_code(error, std::system_category()));
}

// The same for a failure that has no errno, e.g. "device disconnected".
[[nodiscard]] inline SerialError portError(std::string_view what, std::string_view text) {
  return SerialError(fmt::format("{}: {}", what, text));
}

}  // namespace serial
