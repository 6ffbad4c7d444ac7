/*
 * Checks the CRC against its published check value and in separate parts.
 */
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

}  // namespace
}  // namespace zorva
