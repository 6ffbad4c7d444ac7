#pragma once

// What this computer knows about its serial ports: the ports that exist, who may open one and
// who holds one open. Each platform implements these in its own file (port_list_linux.cc);
// nothing here opens a port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

// One serial port as the system describes it. Strings are as the system gave them: they may be
// empty, and need not be valid UTF-8.
struct PortInfo {
  std::string device;  // the name to open, e.g. "/dev/ttyUSB0"
  std::string byId;    // a stable name for the same port, e.g. "/dev/serial/by-id/usb-..."
  std::string driver;  // e.g. "ftdi_sio", "cdc_acm", "serial"
  // USB adapters only.
  bool usb = false;
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

// The serial ports of this computer in name order (ttyS2 before ttyS10), pseudo-terminals and
// virtual consoles left out. Empty when there is none or the system cannot say.
[[nodiscard]] std::vector<PortInfo> listPorts();

// The group that may open the port at `path`, and whether this process or its user belongs to it.
struct PortGroup {
  std::string name;                 // the group's name, or its number when it has none
  bool processIsMember = false;     // this process holds the group now
  bool userIsListedMember = false;  // the group lists the user (effective after a new login)
  bool isSuperuserGroup = false;    // the system's own group (root): nobody should join it
  std::optional<unsigned> mode;     // the port's permission bits, e.g. 0660, where known
  std::string owner;                // the user who owns the port, or its number when it has none
  // False when the permission bits are known and do not let the group read and write.
  [[nodiscard]] bool groupMayOpen() const { return !mode || (*mode & 060u) == 060u; }
};
// Nothing when `path` cannot be examined.
[[nodiscard]] std::optional<PortGroup> portGroup(const std::string& path);

// A process that holds a port open.
struct PortHolder {
  long pid = 0;
  std::string program;  // its command name, empty when the system does not tell
};
// The other processes that hold the port at `path` open, as far as the system lets this user see.
[[nodiscard]] std::vector<PortHolder> portHolders(const std::string& path);

// How ports are named on this platform, e.g. "/dev/ttyUSB0".
[[nodiscard]] std::string_view portNameExample();

}  // namespace serial
