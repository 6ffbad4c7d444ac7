#pragma once

// What the tool tells a user about the serial ports: the list_ports line of a port, and the hints
// that follow "Unable to open serial: ..." when a port cannot be opened.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "serial/port_list/port_list.h"

namespace cli {

// One line for `port`: its path, then driver=, usb=VVVV:PPPP, manufacturer="...", product="...",
// serial="..." and by-id= where known. Text from the system is shown safely: bytes that are not
// printable (control characters, ill-formed UTF-8) as \xNN, and values cut after 64 bytes.
[[nodiscard]] std::string describePort(const serial::PortInfo& port);

// What the system tells about a port that failed to open, gathered for the kind of failure.
struct PortFacts {
  std::vector<serial::PortInfo> ports;     // when the port does not exist
  std::optional<serial::PortGroup> group;  // when permission was denied
  // When permission was denied: the kernel's name of a USB adapter's node ("ttyUSB", "ttyACM",
  // the links followed) that a udev rule can match; empty for any other port.
  std::string usbNodePrefix;
  std::vector<serial::PortHolder> holders;  // when the port is busy
  std::string_view nameExample;
};
[[nodiscard]] PortFacts gatherPortFacts(const std::string& name, std::error_code error);

// The hints for port `name` that failed to open with `error`, one line each; none for a failure
// the tool has nothing to say about.
[[nodiscard]] std::vector<std::string> openFailureHints(const std::string& name,
                                                        std::error_code error,
                                                        const PortFacts& facts);

}  // namespace cli
