/*
 * Computes a CRC-16 byte by byte with a table built at compile time.
 */
#include "zorva/crc.h"

#include <array>

namespace zorva {
namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // The top bit decides whether the polynomial is XORed in after the shift; the cast drops the
      // bit shifted out.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr auto TABLE = makeTable();

}  // namespace

std::uint16_t xmodem(BytesView data, std::uint16_t crc) {
  for (char c : data) {
    const auto index = static_cast<std::uint8_t>((crc >> 8) ^ static_cast<std::uint8_t>(c));
    crc = static_cast<std::uint16_t>((crc << 8) ^ TABLE[index]);
  }
  return crc;
}

}  // namespace zorva
