#include "zorva/crc.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

TEST(Xmodem, PublishedCheckValue) {
  EXPECT_EQ(xmodem("123456789"), 0x31C3);
}

TEST(Xmodem, EmptyInputKeepsStartValue) {
  EXPECT_EQ(xmodem(""), 0);
  EXPECT_EQ(xmodem("", 0xBEEF), 0xBEEF);
}

TEST(Xmodem, ContinuesFromEarlierValue) {
  const Bytes all = "123456789";
  // Running from 0 up to the full size includes an empty head and an empty tail.
  for (std::size_t split = 0; split <= all.size(); ++split) {
    const auto head = xmodem(BytesView(all).substr(0, split));
    EXPECT_EQ(xmodem(BytesView(all).substr(split), head), 0x31C3) << "split at " << split;
  }
}

// The sum bit by bit, as the polynomial defines it.
std::uint16_t bitwise(BytesView data) {
  std::uint16_t crc = 0;
  for (char c : data) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(c) << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST(Xmodem, EveryLengthAndEveryByteValueAgreeWithTheBitwiseSum) {
  // Lengths around the eight-byte steps, every byte value among them, and a continued sum from
  // each split of the longest.
  Bytes data;
  for (unsigned i = 0; i < 300; ++i)
    data.push_back(static_cast<char>((i * 167 + 13) & 0xFF));
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const BytesView part = BytesView(data).substr(0, length);
    ASSERT_EQ(xmodem(part), bitwise(part)) << "length " << length;
  }
  const std::uint16_t whole = bitwise(data);
  for (std::size_t split = 0; split <= 20; ++split) {
    const auto head = xmodem(BytesView(data).substr(0, split));
    EXPECT_EQ(xmodem(BytesView(data).substr(split), head), whole) << "split at " << split;
  }
}

}  // namespace
}  // namespace zorva
