#include "protocol/bootloader_plan.h"

#include <fmt/format.h>

#include "zorva/device_facts.h"

namespace protocol {

using zorva::BytesView;

namespace {

// What the upload needs of either kind of entry. A standard entry never has an IV page.
struct UploadView {
  BytesView data;
  std::uint32_t offset;
  bool useIV;
};

UploadView viewOf(const zorva::FirmwareEntry& entry) {
  if (const auto* extended = std::get_if<zorva::ExtendedEntry>(&entry))
    return {extended->data, extended->offset, extended->useIV != 0};
  const auto& standard = std::get<zorva::StandardEntry>(entry);
  return {standard.data, standard.offset, false};
}

BootloaderPlanRefusal refuse(std::string reason) {
  return {std::move(reason)};
}

}  // namespace

std::optional<std::uint64_t> PageNumberGenerator::next() {
  if (produced_ == numberPages_) return std::nullopt;
  const std::uint64_t k = produced_++;
  if (!useIV_) return offset_ + k;
  return k == 0 ? std::uint64_t{IV_PAGE_ADDRESS} : offset_ + k - 1;
}

std::variant<BootloaderUploadPlan, BootloaderPlanRefusal> planBootloaderUpload(
    const BasicDevInfo& devInfo, const zorva::FirmwareEntry& firmwareEntry) {
  const auto pageSize = zorva::pageSizeFor(devInfo.pageSize);
  if (!pageSize) {
    return refuse(fmt::format("Unknown page size {} reported by the bootloader",
                              zorva::bytesLiteral(BytesView(&devInfo.pageSize, 1))));
  }
  const UploadView entry = viewOf(firmwareEntry);
  if (entry.data.size() % *pageSize != 0)
    return refuse(fmt::format("Length of data must be a multiple of {}", *pageSize));
  if (entry.offset % *pageSize != 0) {
    // The bootloader writes whole pages: cutting the offset down to a page would put every byte
    // of the firmware early.
    return refuse(fmt::format(
        "Firmware offset {:#x} is not a whole number of the bootloader's {}-byte pages: the "
        "bootloader writes whole pages, so the data would not land at its offset",
        entry.offset, *pageSize));
  }
  const std::uint64_t numberPages = entry.data.size() / *pageSize;
  const std::uint64_t dataPages = entry.useIV && numberPages > 0 ? numberPages - 1 : numberPages;
  if (dataPages == 0) {
    // "f" erases the firmware whatever follows: without a data page the device would be left
    // with none.
    return refuse(fmt::format(
        "The firmware entry holds {}: there is nothing to write, and the start of flashing "
        "would erase the device's firmware",
        numberPages == 0 ? "no data" : "its IV page alone and no data page"));
  }
  const bool setOffset = entry.offset > MAX_PAGE_ADDRESS;
  // Past a set-offset frame, page addresses count from that byte offset.
  const std::uint64_t pageOffset = setOffset ? 0 : entry.offset / *pageSize;
  const std::uint64_t lastDataPage = pageOffset + dataPages - 1;
  if (lastDataPage > MAX_PAGE_ADDRESS) {
    // A page written under a cut-down address would overwrite other flash.
    return refuse(
        fmt::format("Firmware data needs page addresses up to {}, beyond the last page address {}",
                    lastDataPage, MAX_PAGE_ADDRESS));
  }
  if (lastDataPage == IV_PAGE_ADDRESS) {
    // The bootloader keeps a page sent to this address as the IV: the data page would be lost
    // (or, with IV, overwrite the IV page) while every frame is accepted.
    return refuse(fmt::format(
        "Firmware data would put a data page at page address {}, which the bootloader takes "
        "for the IV page",
        IV_PAGE_ADDRESS));
  }

  BootloaderUploadPlan plan;
  plan.pageSize = *pageSize;
  if (setOffset) plan.setOffset = entry.offset;
  plan.pages.reserve(numberPages);
  PageNumberGenerator addresses(entry.useIV, pageOffset, numberPages);
  for (std::uint64_t k = 0; const auto address = addresses.next(); ++k) {
    plan.pages.push_back({static_cast<std::uint16_t>(*address),  // within 65535, checked above
                          entry.data.substr(k * *pageSize, *pageSize)});
  }
  return plan;
}

}  // namespace protocol
