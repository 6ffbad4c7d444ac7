// The COM ports of a Windows computer: the registry's SERIALCOMM map lists every port a driver
// created; SetupAPI adds, for those it knows as devices, the friendly name, the maker and the USB
// ids. Windows has no port groups to join and does not say who holds a port.

#include "serial/port_list/port_list.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace serial {
namespace {

// The "Ports (COM & LPT)" device class.
constexpr GUID PORTS_CLASS = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The length -1 makes the conversion count the terminating zero, so n is one more than the number
// of UTF-8 bytes: L"COM3" gives n = 5. A failed conversion gives 0 and an empty text gives 1; both
// come back as an empty string.
std::string narrow(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  // Removes the terminating zero that the second call wrote as the last character; left in, it
  // would make the name differ from a plain "COM3" in comparisons and map lookups.
  out.pop_back();
  return out;
}

std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
  wchar_t buffer[512] = {};
  // Registry text need not end in a zero, so the size offered is one wide character short of the
  // zeroed buffer and the last one stays zero. A property that is absent or does not fit reads as
  // empty.
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, which, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                           nullptr)) {
    return {};
  }
  return narrow(buffer);
}

// Wants exactly four hex digits right behind the first occurrence of key: "VID_" in
// "USB\VID_0403&PID_6001\A50285BI" gives 0x0403. Fewer than four characters left, or one that is
// not a hex digit, gives nothing.
std::optional<std::uint16_t> hexAfter(const std::string& text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos || at + key.size() + 4 > text.size()) return std::nullopt;
  std::uint16_t value = 0;
  const char* first = text.data() + at + key.size();
  const auto [end, ec] = std::from_chars(first, first + 4, value, 16);
  if (ec != std::errc() || end != first + 4) return std::nullopt;
  return value;
}

// COM2 before COM10; names of other forms after them, by name.
bool portOrder(const PortInfo& a, const PortInfo& b) {
  // Zero stands for "not a numbered COM port": another prefix, no digits after "COM", or a number
  // too big for unsigned, which from_chars leaves unstored.
  const auto number = [](const std::string& name) {
    unsigned n = 0;
    if (name.size() > 3 && name.compare(0, 3, "COM") == 0) {
      std::from_chars(name.data() + 3, name.data() + name.size(), n);
    }
    return n;
  };
  const unsigned na = number(a.device);
  const unsigned nb = number(b.device);
  if ((na == 0) != (nb == 0)) return na != 0;
  return na != nb ? na < nb : a.device < b.device;
}

// Port name -> kernel device name (\Device\Serial0), from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
std::map<std::string, std::string> serialComm() {
  std::map<std::string, std::string> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t value[256] = {};
    // Both sizes are set again on every pass, because RegEnumValueW overwrites them with the
    // lengths of the entry it returned.
    DWORD nameSize = 256;
    DWORD valueSize = sizeof value - 2;
    DWORD type = 0;
    // Any failure ends the loop, not just the end of the list; the ports read so far are kept.
    if (::RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value),
                        &valueSize) != ERROR_SUCCESS) {
      break;
    }
    // The registry has it the other way round: the value's name is the kernel device and its data
    // is the port name.
    if (type == REG_SZ) ports[narrow(value)] = narrow(name);
  }
  ::RegCloseKey(key);
  return ports;
}

}  // namespace

// Merges both sources by port name: found[port] completes an entry from the registry map, or
// creates one for a port that only SetupAPI reports.
std::vector<PortInfo> listPorts() {
  std::map<std::string, PortInfo> found;
  for (const auto& [port, kernelName] : serialComm())
    found[port].device = port;
  const HDEVINFO set = ::SetupDiGetClassDevsW(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
  if (set != INVALID_HANDLE_VALUE) {
    SP_DEVINFO_DATA device{};
    // SetupAPI recognises the structure by its size and refuses the call when cbSize is not filled
    // in first.
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      const HKEY key =
          ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
      // This call reports failure as INVALID_HANDLE_VALUE, unlike RegOpenKeyExW, so a test for
      // null would miss it.
      if (key == INVALID_HANDLE_VALUE) continue;
      wchar_t name[64] = {};
      DWORD size = sizeof name - 2;
      DWORD type = 0;
      const bool named =
          ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &size) == ERROR_SUCCESS &&
          type == REG_SZ;
      ::RegCloseKey(key);
      if (!named) continue;
      const std::string port = narrow(name);
      if (!port.starts_with("COM")) continue;  // LPT ports share the class
      PortInfo& info = found[port];
      info.device = port;
      info.product = property(set, device, SPDRP_FRIENDLYNAME);
      info.manufacturer = property(set, device, SPDRP_MFG);
      info.driver = property(set, device, SPDRP_SERVICE);
      wchar_t instance[512] = {};
      if (::SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)) {
        const std::string id = narrow(instance);
        info.vendorId = hexAfter(id, "VID_");
        info.productId = hexAfter(id, "PID_");
        info.usb = id.starts_with("USB\\") || id.starts_with("FTDIBUS\\");
        // USB\VID_0403&PID_6001\A50285BI: the last part is the adapter's serial number.
        if (const std::size_t slash = id.rfind('\\'); info.usb && slash != std::string::npos) {
          const std::string last = id.substr(slash + 1);
          // A last part with '&', such as 6&1A2B3C4D&0&2, was generated by Windows for a device
          // that reports no serial number, so it is not taken for one.
          if (last.find('&') == std::string::npos) info.serialNumber = last;
        }
      }
    }
    ::SetupDiDestroyDeviceInfoList(set);
  }
  std::vector<PortInfo> out;
  for (auto& [port, info] : found)
    out.push_back(std::move(info));
  // The map is in text order, which puts COM10 before COM2.
  std::sort(out.begin(), out.end(), portOrder);
  return out;
}

std::optional<PortGroup> portGroup(const std::string&) {
  return std::nullopt;
}

std::vector<PortHolder> portHolders(const std::string&) {
  return {};
}

std::string_view portNameExample() {
  return "COM3";
}

}  // namespace serial
