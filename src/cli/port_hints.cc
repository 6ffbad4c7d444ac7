/*
 * Turns what the system knows about serial ports into lines of text for the user. One path prints
 * a port as a single line of fields, its values escaped and cut by a common helper. The other
 * explains a failed open in two steps: the system is asked first and its answers are kept in a
 * PortFacts, then the hints are built from those alone. The error code steers both steps, so both
 * need the same one; facts gathered for another kind of failure would make ports or holders look
 * absent.
 */
#include "cli/port_hints.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/utf8.h"

namespace cli {

using base::utf8SequenceLength;

namespace {

constexpr std::size_t MAX_SHOWN = 64;  // bytes of one value; sysfs strings may be anything

enum class Quoted { no, yes };

// Valid UTF-8 and printable ASCII stay; everything else becomes \xNN. Unquoted values escape the
// space too, so that fields stay apart.
std::string shown(std::string_view text, Quoted quoted) {
  std::string out;
  std::size_t pos = 0;
  // The limit counts bytes read, not characters written, and is tested only between sequences: a
  // three-byte character that starts at byte 63 is still copied whole, so 66 bytes appear.
  while (pos < text.size() && pos < MAX_SHOWN) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t length = utf8SequenceLength(text, pos);
    // U+0080 to U+009F are control characters, two bytes C2 80 to C2 9F.
    const bool c1Control =
        length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0;
    // A sequence length of 0 or 1 falls to the ASCII test, which control characters, 0x7F and
    // bytes from 0x80 up fail.
    const bool plain = length > 1
                           ? !c1Control
                           : (byte > 0x20 && byte < 0x7F) || (byte == ' ' && quoted == Quoted::yes);
    // A backslash in the text is doubled, in unquoted values too, so that it cannot be mistaken
    // for the start of an escape written below.
    if (plain && (byte == '"' || byte == '\\')) {
      out += '\\';
    }
    if (plain) {
      out.append(text.substr(pos, length));
      pos += length;
      continue;
    }
    // Moves on by one byte, so a refused pair is escaped in halves: C2 85 gives \xc2, then 85
    // alone is no valid start and gives \x85.
    out += fmt::format("\\x{:02x}", byte);
    ++pos;
  }
  // Text is left only when the limit ended the loop: 100 ASCII bytes give 64 and the dots, exactly
  // 64 give no dots.
  if (pos < text.size()) out += "...";
  return quoted == Quoted::yes ? "\"" + out + "\"" : out;
}

std::string usbId(const std::optional<std::uint16_t>& id) {
  return id ? fmt::format("{:04x}", *id) : "????";
}

// COM in upper or lower case, then one or more digits and nothing else: com12 matches, COM and
// COM1: do not. The casts matter because toupper and isdigit are undefined for negative chars.
bool isWindowsName(std::string_view name) {
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  return std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool notFound(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::no_such_device ||
         error == std::errc::no_such_device_or_address;
}
bool denied(std::error_code error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}
bool busy(std::error_code error) {
  return error == std::errc::device_or_resource_busy;
}

bool notSerialPort(std::error_code error) {
  // A regular file or a character device that is no terminal refuses the terminal settings; a
  // directory refuses to be opened for writing.
  return error == std::errc::inappropriate_io_control_operation ||
         error == std::errc::is_a_directory;
}

void portList(const PortFacts& facts, std::vector<std::string>& hints) {
  if (facts.ports.empty()) {
    hints.push_back("No serial port found");
    return;
  }
  hints.push_back("Serial ports found:");
  for (const auto& port : facts.ports)
    hints.push_back("  " + describePort(port));
}

void notFoundHints(const std::string& name, const PortFacts& facts,
                   std::vector<std::string>& hints) {
  // An example that itself starts with COM means such names are normal here, so the remark would
  // mislead.
  if (isWindowsName(name) && !facts.nameExample.starts_with("COM")) {
    hints.push_back(fmt::format("{} is a Windows port name; ports here are named like {}", name,
                                facts.nameExample));
  }
  for (const auto& port : facts.ports) {
    // Only a bare name is completed. The slash put before it demands a whole last component:
    // ttyUSB0 matches /dev/ttyUSB0, USB0 does not.
    if (name.find('/') == std::string::npos && port.device.ends_with("/" + name)) {
      hints.push_back(fmt::format("Did you mean --port {}?", port.device));
    }
  }
  portList(facts, hints);
}

void deniedHints(const std::string& name, const PortFacts& facts, std::vector<std::string>& hints) {
  if (!facts.group) return;
  const std::string& group = facts.group->name;
  if (facts.group->isSuperuserGroup || !facts.group->groupMayOpen()) {
    // Joining the group would not help (its members may not open the port), or would hand out
    // the system's own rights.
    hints.push_back(fmt::format("{} can be opened only by its owner, {} (mode {:04o}, group {})",
                                name, shown(facts.group->owner, Quoted::no),
                                facts.group->mode.value_or(0), group));
    const std::string owner = shown(facts.group->owner, Quoted::no);
    // A udev rule fits the adapters that come and go; an on-board port or a pseudo-terminal
    // belongs to its owner.
    if (facts.usbNodePrefix.empty()) {
      hints.push_back(fmt::format("Run the tool as {}", owner));
      return;
    }
    hints.push_back(
        fmt::format("Run the tool as {}, or let a udev rule give the port to group dialout, e.g. "
                    "/etc/udev/rules.d/50-serial.rules: KERNEL==\"{}[0-9]*\", GROUP=\"dialout\", "
                    "MODE=\"0660\", then plug the adapter in again and join dialout",
                    owner, facts.usbNodePrefix));
    // Going on would add the membership hints and advise joining a group that does not help.
    return;
  }
  // The process's own membership is tested before the member list: a user who is listed while the
  // process lacks the group needs only a new login, and someone in neither has to be added first.
  if (facts.group->processIsMember) {
    hints.push_back(fmt::format(
        "{} belongs to group {}, which you are in; its permissions may not let the group open it "
        "(see: ls -l {})",
        name, group, name));
  } else if (facts.group->userIsListedMember) {
    hints.push_back(fmt::format(
        "{} belongs to group {}; you were added to it after logging in: log out and in again", name,
        group));
  } else {
    hints.push_back(fmt::format("{} belongs to group {}, which you are not in", name, group));
    hints.push_back(fmt::format(
        "Add yourself with: sudo usermod -aG {} $USER, then log out and in again", group));
  }
}

void busyHints(const std::string& name, const PortFacts& facts, std::vector<std::string>& hints) {
  // An empty list does not mean the port is free, since the error already said busy.
  if (facts.holders.empty()) {
    hints.push_back(fmt::format(
        "Another program holds {}; it runs as another user, or the system does not tell which",
        name));
    return;
  }
  std::vector<std::string> programs;
  for (const auto& holder : facts.holders) {
    programs.push_back(fmt::format("{} (pid {})",
                                   holder.program.empty() ? "?" : shown(holder.program, Quoted::no),
                                   holder.pid));
  }
  hints.push_back(fmt::format("Another program holds {}: {}; close it and try again", name,
                              fmt::join(programs, ", ")));
}

}  // namespace

std::string describePort(const serial::PortInfo& port) {
  std::string line = shown(port.device, Quoted::no);
  if (!port.driver.empty()) line += " driver=" + shown(port.driver, Quoted::no);
  if (port.usb) line += fmt::format(" usb={}:{}", usbId(port.vendorId), usbId(port.productId));
  const std::pair<const char*, const std::string*> texts[] = {
      {"manufacturer", &port.manufacturer},
      {"product", &port.product},
      {"serial", &port.serialNumber},
  };
  for (const auto& [key, value] : texts) {
    if (!value->empty()) line += fmt::format(" {}={}", key, shown(*value, Quoted::yes));
  }
  if (!port.byId.empty()) line += " by-id=" + shown(port.byId, Quoted::no);
  return line;
}

// Apart from the example name, asks the system only for what the kind of error calls for and
// leaves the other fields empty.
PortFacts gatherPortFacts(const std::string& name, std::error_code error) {
  PortFacts facts;
  facts.nameExample = serial::portNameExample();
  if (notFound(error) || notSerialPort(error)) facts.ports = serial::listPorts();
  if (denied(error)) {
    facts.group = serial::portGroup(name);
    std::error_code ec;
    // Follows links, so a by-id name yields the node it leads to, such as ttyUSB0; on an error ec
    // is set and the prefix stays empty.
    const std::string node = std::filesystem::weakly_canonical(name, ec).filename().string();
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
      if (!ec && node.starts_with(prefix)) facts.usbNodePrefix = prefix;
    }
  }
  if (busy(error)) facts.holders = serial::portHolders(name);
  return facts;
}

// The four kinds share no error code, so at most one branch adds lines; an error of no kind, such
// as an I/O error, returns an empty list.
std::vector<std::string> openFailureHints(const std::string& name, std::error_code error,
                                          const PortFacts& facts) {
  std::vector<std::string> hints;
  if (notFound(error)) notFoundHints(name, facts, hints);
  if (notSerialPort(error)) {
    hints.push_back(fmt::format("{} is not a serial port", name));
    portList(facts, hints);
  }
  if (denied(error)) deniedHints(name, facts, hints);
  if (busy(error)) busyHints(name, facts, hints);
  return hints;
}

}  // namespace cli
