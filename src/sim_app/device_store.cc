/*
 * Turns the device's events into files: committed() and flashed() write through keep(),
 * flashErased() deletes through remove(). Only the constructor lets file errors out; after it,
 * keep() prints them and remove() drops them, so the caller goes on either way.
 */
#include "sim_app/device_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

namespace sim_app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view OBSTACLES = "obstacles.db";
constexpr std::string_view FIRMWARE = "firmware.fw";
constexpr std::string_view FLASH = "flash.bin";
constexpr std::string_view FLASH_IV = "flash.iv";

// The flash as written, from address 0 to the end of the last page; nothing when it reaches past
// what a device holds.
std::optional<zorva::Bytes> flashImage(const sim::FlashState& flash) {
  // Pages can leave gaps, so the end is the highest address plus size: 256-byte pages at 0 and
  // 1024 give 1280. Without pages it stays 0.
  std::uint64_t end = 0;
  for (const auto& [address, page] : flash.pages)
    end = std::max(end, address + page.size());
  // Tested before read(), so that a page at a far address cannot ask for a huge image.
  if (end > MAX_STORED_FLASH) return std::nullopt;
  return flash.read(0, static_cast<std::size_t>(end));
}

}  // namespace

DeviceStore::DeviceStore(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  for (const std::string_view name : {OBSTACLES, FIRMWARE, FLASH, FLASH_IV})
    fs::remove(folder_ / name);
}

void DeviceStore::committed(const sim::CommittedUpload& upload) {
  keep(upload.obstacleDatabase() ? OBSTACLES : FIRMWARE, upload.content);
}

void DeviceStore::flashErased() {
  remove(FLASH);
  remove(FLASH_IV);
}

void DeviceStore::flashed(const sim::FlashState& flash) {
  const std::optional<zorva::Bytes> image = flashImage(flash);
  if (!image) {
    std::fprintf(stderr, "zorva-sim: %s: the image reaches past %llu MiB of flash; not kept\n",
                 (folder_ / FLASH).string().c_str(),
                 static_cast<unsigned long long>(MAX_STORED_FLASH >> 20));
    return;
  }
  keep(FLASH, *image);
  if (flash.ivPage) keep(FLASH_IV, *flash.ivPage);
}

void DeviceStore::keep(std::string_view name, std::string_view content) const {
  const fs::path path = folder_ / name;
  // In the same folder, so that the rename stays within one file system and replaces the old file
  // in one step.
  const fs::path temporary = folder_ / ("." + std::string(name) + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Buffered bytes may be written only at close, so a full disk can first show in the state
    // tested below.
    out.close();
    std::error_code error;
    if (out) fs::rename(temporary, path, error);
    if (out && !error) return;
  }
  std::fprintf(stderr, "zorva-sim: %s: could not be written; the device holds it all the same\n",
               path.string().c_str());
  std::error_code ignored;
  fs::remove(temporary, ignored);
  // An older file goes too, as it would show content the device has since replaced.
  fs::remove(path, ignored);
}

void DeviceStore::remove(std::string_view name) const {
  std::error_code ignored;
  fs::remove(folder_ / name, ignored);
}

}  // namespace sim_app
