// Serial ports on Linux, from sysfs and /dev; port owners from the group database; port holders
// from /proc. Every read tolerates missing and odd files: this code runs when something is
// already wrong.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>

#include "serial/port_list/port_list.h"
#include "serial/port_list/port_list_linux.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

// Sysfs attributes fit in a page; a larger file is not one, and only its start is looked at.
constexpr std::size_t MAX_ATTRIBUTE = 4096;
// A device sits a few directories below its USB device (interface, port, tty).
constexpr int MAX_USB_DEPTH = 4;

// The file's content without trailing white space; empty when it cannot be read.
std::string attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(MAX_ATTRIBUTE, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

// The last component of the link's target, e.g. "ftdi_sio" for ".../drivers/ftdi_sio".
std::string linkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

std::optional<std::uint16_t> hexId(const std::string& text) {
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The driver of the hardware behind a tty. Newer kernels put the generic serial-base port and
// controller devices between the tty and the UART's own device; their drivers say nothing.
std::string driverOf(fs::path device) {
  for (int i = 0; i < MAX_USB_DEPTH && linkName(device / "subsystem") == "serial-base"; ++i) {
    device = device.parent_path();
  }
  return linkName(device / "driver");
}

void addUsbDetails(const fs::path& device, PortInfo& port) {
  fs::path dir = device;
  for (int i = 0; i <= MAX_USB_DEPTH && dir.has_relative_path(); ++i, dir = dir.parent_path()) {
    std::error_code ec;
    if (!fs::exists(dir / "idVendor", ec)) continue;
    port.usb = true;
    port.vendorId = hexId(attribute(dir / "idVendor"));
    port.productId = hexId(attribute(dir / "idProduct"));
    port.manufacturer = attribute(dir / "manufacturer");
    port.product = attribute(dir / "product");
    port.serialNumber = attribute(dir / "serial");
    return;
  }
}

// The /dev/serial/by-id names, by the tty they point to.
std::string byIdName(const fs::path& root, const std::string& tty) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(root / "dev/serial/by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (linkName(it->path()) == tty) names.push_back(it->path().filename().string());
  }
  if (names.empty()) return {};
  return "/dev/serial/by-id/" + *std::min_element(names.begin(), names.end());
}

// ttyS2 before ttyS10: names compare by their text, then by the number they end with.
bool nameOrder(const PortInfo& a, const PortInfo& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
      --digits;
    return std::make_pair(s.substr(0, digits), s.substr(digits));
  };
  const auto [textA, numberA] = split(a.device);
  const auto [textB, numberB] = split(b.device);
  if (textA != textB) return textA < textB;
  if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
  return numberA < numberB;
}

}  // namespace

std::vector<PortInfo> listPortsUnder(const fs::path& root) {
  std::vector<PortInfo> ports;
  std::error_code ec;
  for (fs::directory_iterator it(root / "sys/class/tty", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code linkError;
    // Virtual consoles, pseudo-terminals and the like have no device behind them.
    const fs::path device = fs::canonical(it->path() / "device", linkError);
    if (linkError) continue;
    // A serial-core port whose UART type is 0 has no hardware: a placeholder the driver reserved.
    if (attribute(it->path() / "type") == "0") continue;
    std::error_code nodeError;
    if (!fs::exists(fs::symlink_status(root / "dev" / name, nodeError))) continue;
    PortInfo port;
    port.device = "/dev/" + name;
    port.driver = driverOf(device);
    port.byId = byIdName(root, name);
    addUsbDetails(device, port);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), nameOrder);
  return ports;
}

std::vector<PortHolder> portHoldersUnder(const std::string& path, const fs::path& root) {
  std::vector<PortHolder> holders;
  std::error_code ec;
  for (fs::directory_iterator proc(root / "proc", ec), end; !ec && proc != end;
       proc.increment(ec)) {
    const std::string pidText = proc->path().filename().string();
    long pid = 0;
    const auto [last, parseError] =
        std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (parseError != std::errc() || last != pidText.data() + pidText.size()) continue;
    // Other users' descriptors are not readable; their processes are skipped.
    std::error_code fdError;
    for (fs::directory_iterator fd(proc->path() / "fd", fdError); !fdError && fd != end;
         fd.increment(fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd->path(), linkError);
      if (linkError || target != path) continue;
      holders.push_back({pid, attribute(proc->path() / "comm")});
      break;
    }
  }
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

std::vector<PortInfo> listPorts() {
  return listPortsUnder("/");
}

std::vector<PortHolder> portHolders(const std::string& path) {
  // The descriptors link to the node itself, not to a /dev/serial/by-id name for it.
  std::error_code ec;
  const fs::path node = fs::canonical(path, ec);
  auto holders = portHoldersUnder(ec ? path : node.string(), "/");
  // A descriptor inherited from the parent is the parent's business, not this program's.
  std::erase_if(holders, [](const PortHolder& h) { return h.pid == ::getpid(); });
  return holders;
}

std::optional<PortGroup> portGroup(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  PortGroup group;
  group.name = std::to_string(st.st_gid);
  group.isSuperuserGroup = st.st_gid == 0;
  group.mode = st.st_mode & 07777u;
  group.owner = std::to_string(st.st_uid);
  if (const struct passwd* owner = ::getpwuid(st.st_uid)) group.owner = owner->pw_name;
  const struct group* entry = ::getgrgid(st.st_gid);
  if (entry) {
    group.name = entry->gr_name;
    const struct passwd* user = ::getpwuid(::getuid());
    for (char** member = entry->gr_mem; user && *member; ++member) {
      if (std::string_view(*member) == user->pw_name) group.userIsListedMember = true;
    }
    if (user && user->pw_gid == st.st_gid) group.userIsListedMember = true;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  group.processIsMember = ::getegid() == st.st_gid ||
                          std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  return group;
}

std::string_view portNameExample() {
  return "/dev/ttyUSB0";
}

}  // namespace serial
