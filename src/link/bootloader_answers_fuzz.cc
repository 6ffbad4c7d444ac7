// Fuzz target for what the bootloader sends: the input is the device's byte stream after the
// synchronisation, read as the six identity bytes, the extended information and the one-byte
// answers to an upload of three pages. Information keys must be what came between the
// separators, unique and in order; an upload must end with the end marker exactly when it
// reports success, and never write more than its bounded resends.

#include <cstdint>

#include "link/bootloader_communication.h"
#include "serial/host/fake_serial_port.h"
#include "support/fuzz_check.h"
#include "support/fuzz_quiet_log.h"

namespace {
constexpr std::size_t MAX_SILENT_READS = 200;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace device_link;
  testsupport::quietLog();
  const zorva::BytesView stream(reinterpret_cast<const char*>(data), size);
  serial::FakeSerialPort port;
  port.feed(stream);
  // Past the input the device is silent, until the read that finds it gone for good: the wait
  // for the answer to "f" has no time limit of its own.
  std::size_t silentReads = 0;
  port.onStarved([&port, &silentReads] {
    if (++silentReads == MAX_SILENT_READS) port.feedError("the device is gone");
  });
  base::FakeClock clock;
  FirmwareRecovery link(port, clock);

  const auto basic = link.readBasicDevInfo();
  if (!basic) return 0;
  for (const char field : {basic->flashSize, basic->bootSize, basic->pageSize, basic->EEpromSize})
    FUZZ_CHECK((static_cast<unsigned char>(field) & 0x80) == 0);

  if (const auto info = link.readExtendedDevInfo()) {
    for (auto it = info->begin(); it != info->end(); ++it) {
      FUZZ_CHECK(it->first.find_first_of(";=!\n") == zorva::Bytes::npos);
      FUZZ_CHECK(it->second.find_first_of(";!\n") == zorva::Bytes::npos);
      FUZZ_CHECK(info->find(it->first) == &it->second);  // keys are unique
      FUZZ_CHECK(stream.find(it->first + "=" + it->second) != zorva::BytesView::npos);
    }
    // The simulated bootloader's encoder writes what the reader takes back.
    zorva::Bytes encoded = protocol::encodeExtDevInfo(*info);
    encoded.pop_back();
    FUZZ_CHECK(protocol::parseExtDevInfo(encoded) == *info);
  }

  // Whatever the page size letter, an upload of three of the device's pages.
  protocol::BasicDevInfo device = *basic;
  const auto pageSize = zorva::pageSizeFor(device.pageSize);
  if (!pageSize) device.pageSize = 'Q';
  zorva::StandardEntry entry;
  entry.offset = 0x20000;  // beyond 65535, whole pages of every size: a set-offset frame first
  entry.data = zorva::Bytes(3 * zorva::pageSizeFor(device.pageSize).value(), '\\');
  port.clearWritten();
  bool uploaded = false;
  try {
    uploaded = link.uploadFirmware(device, entry);
  } catch (const serial::SerialError&) {
    return 0;  // gone before the answer to "f"
  }
  const zorva::Bytes& written = port.written();
  FUZZ_CHECK(uploaded == written.ends_with(protocol::BOOTLOADER_END_MARKER));
  // "f", at most six set-offset frames and six frames for each page, the marker's four writes.
  FUZZ_CHECK(port.writes().size() <= 1 + 6 + 3 * 6 + protocol::BOOTLOADER_END_MARKER.size());
  return 0;
}
