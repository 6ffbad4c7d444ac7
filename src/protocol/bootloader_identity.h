#pragma once

// What the bootloader tells about itself after the synchronisation acknowledgement, shared by
// the tool's link and the simulated bootloader.
// Identity:             6 bytes, one per BasicDevInfo field in BASIC_DEV_INFO_FIELDS order
//                       (prompts may come between them)
// Extended information: "key=value" pieces joined by ";", ended by "!" (or LF); only from
//                       bootloaders from version 1.13 on

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorva/bytes.h"
#include "zorva/device_facts.h"
#include "zorva/firmware.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

// The six identity bytes, each as the tool keeps it after masking.
struct BasicDevInfo {
  char deviceId = 0;    // mask 0xFF; key of zorva::ID_MAP
  char flashSize = 0;   // mask 0x7F
  char bootSize = 0;    // mask 0x7F
  char pageSize = 0;    // mask 0x7F; page-size letter, key of zorva::PAGE_MAP
  char EEpromSize = 0;  // mask 0x7F
  char osccal = 0;      // mask 0xFF
  bool operator==(const BasicDevInfo&) const = default;
};

struct BasicDevInfoField {
  char BasicDevInfo::*field;
  std::uint8_t mask;  // the bits of the received byte that count
};

// The identity fields in the order the bootloader sends them.
inline constexpr BasicDevInfoField BASIC_DEV_INFO_FIELDS[] = {
    {&BasicDevInfo::deviceId, 0xFF},   {&BasicDevInfo::flashSize, 0x7F},
    {&BasicDevInfo::bootSize, 0x7F},   {&BasicDevInfo::pageSize, 0x7F},
    {&BasicDevInfo::EEpromSize, 0x7F}, {&BasicDevInfo::osccal, 0xFF},
};
inline constexpr std::size_t BASIC_DEV_INFO_SIZE = std::size(BASIC_DEV_INFO_FIELDS);

// The identity bytes as the bootloader sends them.
[[nodiscard]] Bytes encodeBasicDevInfo(const BasicDevInfo& info);
// The fields of identity bytes, unmasked; nothing unless there are exactly BASIC_DEV_INFO_SIZE.
[[nodiscard]] std::optional<BasicDevInfo> decodeBasicDevInfo(BytesView identity);

// The keys that bootloaders from version 1.13 on send in their extended information; whatever
// other keys come are kept too.
struct ExtDevInfo {
  static constexpr BytesView PlatformFamily = "PlatformFamily";
  static constexpr BytesView DeviceName = zorva::DEVICE_NAME_KEY;
  static constexpr BytesView PartNumber = "PartNumber";
};

inline constexpr char EXT_INFO_END = '!';        // ends the extended information
inline constexpr char EXT_INFO_END_LF = '\n';    // also ends it
inline constexpr char EXT_INFO_SEPARATOR = ';';  // between key=value pieces
inline constexpr char EXT_INFO_EQUALS = '=';     // between a key and its value

[[nodiscard]] constexpr bool endsExtDevInfo(char c) {
  return c == EXT_INFO_END || c == EXT_INFO_END_LF;
}
// The pairs of an extended information text (without its end byte). A piece without "=" is
// skipped; a piece with more than one is split at the first.
[[nodiscard]] zorva::DeviceInfo parseExtDevInfo(BytesView text);
// The extended information for `info` as the bootloader sends it, end byte included.
[[nodiscard]] Bytes encodeExtDevInfo(const zorva::DeviceInfo& info);

}  // namespace protocol
