#include "zorva/crc.h"

#include <array>
#include <cstddef>

namespace zorva {
namespace {

using Table = std::array<std::uint16_t, 256>;

// TABLES[0][x]: the sum of byte x from 0; TABLES[k][x]: the same followed by k zero bytes. Eight
// bytes at a time are then eight independent look-ups.
constexpr std::array<Table, 8> makeTables() {
  std::array<Table, 8> tables{};
  for (unsigned i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    tables[0][i] = crc;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t before = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  }
  return tables;
}

constexpr auto TABLES = makeTables();

std::uint8_t byte(const char* p, std::size_t i) {
  return static_cast<std::uint8_t>(p[i]);
}

}  // namespace

std::uint16_t xmodem(BytesView data, std::uint16_t crc) {
  const char* p = data.data();
  std::size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) {
    crc = static_cast<std::uint16_t>(
        TABLES[7][(crc >> 8) ^ byte(p, 0)] ^ TABLES[6][(crc & 0xFF) ^ byte(p, 1)] ^
        TABLES[5][byte(p, 2)] ^ TABLES[4][byte(p, 3)] ^ TABLES[3][byte(p, 4)] ^
        TABLES[2][byte(p, 5)] ^ TABLES[1][byte(p, 6)] ^ TABLES[0][byte(p, 7)]);
  }
  for (; n > 0; ++p, --n) {
    const auto index = static_cast<std::uint8_t>((crc >> 8) ^ byte(p, 0));
    crc = static_cast<std::uint16_t>((crc << 8) ^ TABLES[0][index]);
  }
  return crc;
}

}  // namespace zorva
