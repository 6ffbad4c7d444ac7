#pragma once

// Whether the port can follow what a command will ask of the device: a device moved to a rate the
// port cannot take, or left waiting for a reset the port cannot give, is out of reach until it is
// powered off and on. Each check runs before the first byte goes out.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "serial/serial_port.h"

namespace cli {

// Before the port opens: combinations the port's kind can never follow (socket:// with a rate
// change or modem lines). Logs the error line and returns ExitCode::usage for those.
[[nodiscard]] std::optional<ExitCode> refuseUnreachable(const std::string& portName,
                                                        std::uint32_t speed,
                                                        const PortNeeds& needs);

// Once the port is open and before anything is sent: the port takes the binary rate (a driver or
// a network server may refuse it). The port is left at `speed`. Logs the error line and returns
// ExitCode::usage when it does not.
[[nodiscard]] std::optional<ExitCode> checkPortFollows(serial::SerialPort& port,
                                                       const std::string& portName,
                                                       std::uint32_t speed, const PortNeeds& needs);

}  // namespace cli
