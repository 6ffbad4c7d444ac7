#pragma once

// Facts about the devices of the family, in one table for every layer: which platform a
// bootloader id names, how large a flash page is, which platform the safe update serves, and the
// names the firmware container's entries are matched against.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "zorva/bytes.h"

namespace zorva {

// Device id (the bootloader's first identity byte, case-sensitive) to platform name.
inline constexpr std::array<std::pair<char, BytesView>, 20> ID_MAP = {{
    {'a', "KD21"},    {'b', "KD21_RC"},     {'c', "KDQ-Zorva-IGC"}, {'f', "KDW"},
    {'g', "KDW_PM"},  {'h', "KDW-PM-IGC"},  {'l', "UB21"},          {'m', "UB-IGC"},
    {'o', "NOVKAB"},  {'q', "HS21"},        {'r', "HSR400K-IGC"},   {'v', "VELTIR"},
    {'w', "GENRC"},   {'x', "PELIX"},       {'C', "Zorva31"},       {'D', "Zorva32"},
    {'E', "Zorva33"}, {'F', "Zorva-IGC32"}, {'G', "Zorva-IGC33"},   {'K', "zorva7"},
}};
// The platform name of `deviceId`, or nothing when it is not in ID_MAP.
[[nodiscard]] std::optional<Bytes> platformName(char deviceId);

// Page-size letter (the bootloader's fourth identity byte) to flash page size in bytes.
inline constexpr std::array<std::pair<char, std::size_t>, 5> PAGE_MAP = {{
    {'Q', 32},
    {'R', 64},
    {'S', 128},
    {'T', 256},
    {'U', 512},
}};
// The page size for `letter`, or nothing when the letter is not in PAGE_MAP.
[[nodiscard]] std::optional<std::size_t> pageSizeFor(char letter);

// The platform every device updated in safe mode runs (ID_MAP's name for 'K').
inline constexpr BytesView SAFE_MODE_PLATFORM = "zorva7";

// The key of extended information that names the device, in the bootloader's answer and in a
// firmware entry alike.
inline constexpr BytesView DEVICE_NAME_KEY = "DeviceName";
// The product whose extended entries fit a device that sends no information.
inline constexpr BytesView KYRVALON = "Kyrvalon";

}  // namespace zorva
