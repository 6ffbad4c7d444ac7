#pragma once

// What a served device holds, kept as files in a folder of its own (zorva-sim --store DIR: the
// folder DIR/<device number>), for a test or a user to compare with what was sent:
//   obstacles.db  the obstacle database the device last took with its commit;
//   firmware.fw   the firmware container the running firmware last took with its commit (one
//                 entry, as the tool sends it);
//   flash.bin     the image the bootloader wrote, from flash address 0 to the end of the last
//                 page written, each page at its address; bytes never written read 0xFF;
//   flash.iv      the page the bootloader took as its IV page, when one came.
// A file is written whole once the device has it (a temporary file renamed over it), never half;
// a refused or unfinished upload writes nothing. An erase by the bootloader removes flash.bin and
// flash.iv at once (the device no longer holds them); the next image comes with its end marker.
// At start the folder holds none of these: a device holds nothing it was sent at power-up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "sim/sim_device.h"

namespace sim_app {

// The furthest flash address flash.bin reaches: the most flash a device holds.
inline constexpr std::uint64_t MAX_STORED_FLASH = std::uint64_t{16} << 20;

class DeviceStore : public sim::Keeper {
 public:
  // Makes `folder` (and its parents) and removes what an earlier run left in it. Throws
  // std::filesystem::filesystem_error when it cannot.
  explicit DeviceStore(std::filesystem::path folder);

  void committed(const sim::CommittedUpload& upload) override;
  void flashErased() override;
  void flashed(const sim::FlashState& flash) override;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  // `content` as the file `name`, whole or not at all; a failure is said on stderr, and the
  // file the device no longer holds is removed.
  void keep(std::string_view name, std::string_view content) const;
  void remove(std::string_view name) const;

  std::filesystem::path folder_;
};

}  // namespace sim_app
