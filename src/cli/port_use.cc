#include "cli/port_use.h"

#include "base/log.h"
#include "link/binary_communication.h"
#include "protocol/binary_frame.h"
#include "serial/net/rfc2217_transport.h"
#include "serial/net/socket_transport.h"

namespace cli {

using device_link::BinaryCommunication;
using protocol::binaryBaudIndex;

namespace log = base::log;

std::optional<ExitCode> refuseUnreachable(const std::string& portName, std::uint32_t speed,
                                          const PortNeeds& needs) {
  if (!portName.starts_with(serial::SOCKET_SCHEME)) return std::nullopt;
  const std::string address = portName.substr(serial::SOCKET_SCHEME.size());
  // A raw TCP port cannot change the server's line: the device would take the new rate, or wait
  // for a reset pulse, and the tool could no longer reach it.
  // auto never asks for a rate the port cannot take: it stays at --speed here.
  if (needs.binaryBaudrate && *needs.binaryBaudrate != speed &&
      *needs.binaryBaudrate != BinaryCommunication::FASTEST_BAUDRATE) {
    log::error(
        "{} cannot follow --binary_baudrate {}: a raw TCP port stays at the rate its server was "
        "set up with (--speed {}), and the device would be moved where the port cannot reach it; "
        "use {}{} to let the tool set the rate, or --binary_baudrate {}",
        portName, *needs.binaryBaudrate, speed, serial::RFC2217_SCHEME, address, speed);
    return ExitCode::usage;
  }
  if (needs.modemLines) {
    log::error(
        "{} cannot follow --rts_dtr_reset: a raw TCP port has no modem lines; use {}{} where the "
        "server offers them, or restart the device by hand",
        portName, serial::RFC2217_SCHEME, address);
    return ExitCode::usage;
  }
  return std::nullopt;
}

std::optional<ExitCode> checkPortFollows(serial::SerialPort& port, const std::string& portName,
                                         std::uint32_t speed, const PortNeeds& needs) {
  if (!needs.binaryBaudrate || *needs.binaryBaudrate == speed) return std::nullopt;
  const std::uint32_t rate = *needs.binaryBaudrate;
  // Only rates the device can be asked for; any other is refused by the link without a frame.
  if (!binaryBaudIndex(rate)) return std::nullopt;
  try {
    port.setBaudrate(rate);
  } catch (const serial::SerialError& e) {
    port.setBaudrate(speed);
    log::error(
        "{} cannot run at --binary_baudrate {} ({}); the device would be moved where the port "
        "cannot reach it: choose another --binary_baudrate, or leave it at --speed {}",
        portName, rate, e.what(), speed);
    return ExitCode::usage;
  }
  port.setBaudrate(speed);
  return std::nullopt;
}

}  // namespace cli
