#pragma once

// Opening a port by name through one table of schemes. A name that starts with a registered
// scheme ("sim://", "socket://", "rfc2217://") goes to that scheme's factory with the rest of the
// name; any other name is a device path (/dev/ttyUSB0, COM3) for the platform's transport.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

namespace serial {

inline constexpr std::string_view SIM_SCHEME = "sim://";

// Opens the port that `address` (the name without its scheme) and `settings` give; throws
// SerialError when it cannot.
using PortFactory =
    std::function<std::unique_ptr<SerialPort>(const std::string& address, const PortSettings&)>;

// Throws SerialError when the port cannot be opened, or when its scheme is known but not
// available in this program (the simulated device where it was not registered). The port
// carries `name` (SerialPort::name).
[[nodiscard]] std::unique_ptr<SerialPort> openPort(const std::string& name,
                                                   const PortSettings& settings);

// "SCHEME://help" asks a kind of port that has options for their help instead of a port.
inline constexpr std::string_view HELP_ADDRESS = "help";
using SchemeHelp = std::function<std::string()>;
// Makes "`scheme`help" show `help`.
void registerSchemeHelp(std::string scheme, SchemeHelp help);
// The help that `name` asks for ("sim://help"), or nothing for any other name.
[[nodiscard]] std::optional<std::string> schemeHelp(std::string_view name);

// True for the name of a port on a network serial server (socket://, rfc2217://).
[[nodiscard]] bool isNetworkPort(std::string_view name);

// Makes `scheme` (e.g. "sim://") open through `factory`; an empty factory makes the scheme
// unavailable. Returns the factory it replaces, if any.
std::optional<PortFactory> registerScheme(std::string scheme, PortFactory factory);

// For tests: `scheme` opens through `factory` while this lives; the entry it replaced comes back
// afterwards.
class ScopedScheme {
 public:
  ScopedScheme(std::string scheme, PortFactory factory);
  ~ScopedScheme();
  ScopedScheme(const ScopedScheme&) = delete;
  ScopedScheme& operator=(const ScopedScheme&) = delete;

 private:
  std::string scheme_;
  std::optional<PortFactory> previous_;
};

}  // namespace serial
