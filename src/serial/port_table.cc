/*
 * Picks the factory that opens a port by the start of its name, and takes the name as a device
 * path when no scheme matches. openPort, registerScheme and ScopedScheme share one table, so a
 * registration affects every later openPort; help texts sit in a map of their own.
 */
#include "serial/port_table.h"

#include <map>

#include <fmt/format.h>

#include "serial/buffered_port.h"
#include "serial/net/rfc2217_transport.h"
#include "serial/net/socket_transport.h"
#include "serial/transport.h"

namespace serial {
namespace {

using Table = std::map<std::string, PortFactory, std::less<>>;

// The simulated device lives outside this layer; until a program registers it, a "sim://" name
// is an error rather than a device path.
std::unique_ptr<SerialPort> simulatorMissing(const std::string&, const PortSettings&) {
  throw SerialError("the simulated device is not available");
}

template <typename NetworkTransport>
std::unique_ptr<SerialPort> openNetworkPort(const std::string& address,
                                            const PortSettings& settings) {
  return std::make_unique<BufferedPort>(std::make_unique<NetworkTransport>(address, settings),
                                        settings);
}

// Built on first use, so a static initializer in another file can already register a scheme.
Table& table() {
  static Table schemes = {
      {std::string(SIM_SCHEME), simulatorMissing},
      {std::string(SOCKET_SCHEME), openNetworkPort<SocketTransport>},
      {std::string(RFC2217_SCHEME), openNetworkPort<Rfc2217Transport>},
  };
  return schemes;
}

std::map<std::string, SchemeHelp, std::less<>>& helps() {
  static std::map<std::string, SchemeHelp, std::less<>> schemes;
  return schemes;
}

}  // namespace

void registerSchemeHelp(std::string scheme, SchemeHelp help) {
  helps()[std::move(scheme)] = std::move(help);
}

std::optional<std::string> schemeHelp(std::string_view name) {
  for (const auto& [scheme, help] : helps()) {
    if (help && name.starts_with(scheme) && name.substr(scheme.size()) == HELP_ADDRESS)
      return help();
  }
  return std::nullopt;
}

// A result that holds an empty factory means the scheme was present but unavailable; no result
// means it was not in the table. ScopedScheme relies on the difference to restore or erase the
// entry.
std::optional<PortFactory> registerScheme(std::string scheme, PortFactory factory) {
  Table& schemes = table();
  std::optional<PortFactory> previous;
  if (auto it = schemes.find(scheme); it != schemes.end()) previous = std::move(it->second);
  schemes[std::move(scheme)] = std::move(factory);
  return previous;
}

ScopedScheme::ScopedScheme(std::string scheme, PortFactory factory)
    : scheme_(std::move(scheme)), previous_(registerScheme(scheme_, std::move(factory))) {}

// Scopes over the same scheme have to end in reverse order of their creation, or an older entry
// replaces the wrong one.
ScopedScheme::~ScopedScheme() {
  if (previous_) {
    registerScheme(scheme_, std::move(*previous_));
  } else {
    table().erase(scheme_);
  }
}

bool isNetworkPort(std::string_view name) {
  return name.starts_with(SOCKET_SCHEME) || name.starts_with(RFC2217_SCHEME);
}

std::unique_ptr<SerialPort> openPort(const std::string& name, const PortSettings& settings) {
  std::unique_ptr<SerialPort> port;
  for (const auto& [scheme, factory] : table()) {
    if (!name.starts_with(scheme)) continue;
    if (!factory) throw SerialError(fmt::format("{} ports are not available", scheme));
    port = factory(name.substr(scheme.size()), settings);
    break;
  }
  if (!port) port = std::make_unique<BufferedPort>(openDeviceTransport(name, settings), settings);
  port->setName(name);
  return port;
}

}  // namespace serial
