#pragma once

// The recovery upload as a plan: every frame the bootloader is sent after "f", decided from the
// entry and what the bootloader reported before "f" goes out. "f" erases the device's firmware,
// so an upload that could not end well (nothing to write, pages that would land elsewhere than
// the entry says, a page under an address the bootloader keeps for the IV) is refused here, while
// the device still has its firmware. Pure: no port, no log.
//
// The upload:  [set-offset frame (entry offset) when the offset is above 65535]
//              page frames, in order: with IV the IV page (address 65535) first, then the data
//              pages from the entry's page offset on (from 0 after a set-offset frame)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/bootloader_frame.h"
#include "protocol/bootloader_identity.h"
#include "zorva/firmware.h"

namespace protocol {

// Page addresses of an upload, one at a time: without IV offset, offset + 1, ...; with IV the IV
// page address 65535 first, then offset, offset + 1, ... Exactly `numberPages` addresses.
class PageNumberGenerator {
 public:
  PageNumberGenerator(bool useIV, std::uint64_t offset, std::uint64_t numberPages)
      : useIV_(useIV), offset_(offset), numberPages_(numberPages) {}
  // The next address, or nothing after the last.
  [[nodiscard]] std::optional<std::uint64_t> next();

 private:
  bool useIV_;
  std::uint64_t offset_;
  std::uint64_t numberPages_;
  std::uint64_t produced_ = 0;
};

// One page frame of the plan: its address and the entry's bytes it carries.
struct BootloaderPlanPage {
  std::uint16_t address = 0;
  zorva::BytesView data;
  bool operator==(const BootloaderPlanPage& other) const {
    return address == other.address && data == other.data;
  }
};

// The frames of an upload, in the order they are sent after "f". The pages view the entry's
// data: the entry outlives the plan.
struct BootloaderUploadPlan {
  std::size_t pageSize = 0;
  std::optional<std::uint32_t> setOffset;  // the byte offset of a set-offset frame first
  std::vector<BootloaderPlanPage> pages;   // never empty; with IV the IV page first
};

// Why the upload must not begin: the error line, in the device's terms.
struct BootloaderPlanRefusal {
  std::string reason;
};

// The plan for writing `entry` into a bootloader that reported `devInfo` (its page-size letter
// counts; the entry's own page size does not), or why not: a page-size letter outside
// zorva::PAGE_MAP, data that is not whole pages, an offset that is not a whole number of pages,
// no data page (no data, or the IV page alone), page addresses beyond 65535, and a data page at
// 65535, the IV page's address.
[[nodiscard]] std::variant<BootloaderUploadPlan, BootloaderPlanRefusal> planBootloaderUpload(
    const BasicDevInfo& devInfo, const zorva::FirmwareEntry& entry);
// The plan's pages would view a temporary (an ExtendedEntry given where an entry is taken).
std::variant<BootloaderUploadPlan, BootloaderPlanRefusal> planBootloaderUpload(
    const BasicDevInfo& devInfo, zorva::FirmwareEntry&& entry) = delete;

}  // namespace protocol
