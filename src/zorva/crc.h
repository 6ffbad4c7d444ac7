#pragma once

#include <cstdint>

#include "zorva/bytes.h"

namespace zorva {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
// Passing an earlier result as `crc` continues the sum over more bytes.
[[nodiscard]] std::uint16_t xmodem(BytesView data, std::uint16_t crc = 0);

}  // namespace zorva
