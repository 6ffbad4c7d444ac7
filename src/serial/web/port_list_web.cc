#include "serial/port_list/port_list.h"
#include "serial/web/web_serial_port.h"

// A page sees no serial ports of its own: it is given the one the user chose (web://).

namespace serial {

std::vector<PortInfo> listPorts() {
  return {};
}

std::optional<PortGroup> portGroup(const std::string&) {
  return std::nullopt;
}

std::vector<PortHolder> portHolders(const std::string&) {
  return {};
}

std::string_view portNameExample() {
  return WEB_SCHEME;
}

}  // namespace serial
