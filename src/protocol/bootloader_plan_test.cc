/*
 * Runs planBootloaderUpload over a table of entries, many of them at the edges of the page-address
 * range, and compares either the whole refusal text or the planned frames. Each case counts its
 * data in whole pages of the size its letter selects, so the table speaks of pages, not bytes. A
 * standard entry and the address generator are then tested on their own. Plan pages view the
 * entry's data, so the entry stays in a named variable while the plan is read.
 */
#include "protocol/bootloader_plan.h"

#include <gtest/gtest.h>

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

using zorva::ExtendedEntry;
using zorva::StandardEntry;

const char* const NO_DATA =
    "The firmware entry holds no data: there is nothing to write, and the start of flashing "
    "would erase the device's firmware";
const char* const IV_ALONE =
    "The firmware entry holds its IV page alone and no data page: there is nothing to write, and "
    "the start of flashing would erase the device's firmware";
// With IV, one page of the count is not a data page: 63490 pages from 2047 on leave 63489 data
// pages, the last at 2047 + 63489 - 1 = 65535.
const char* const AT_IV_ADDRESS =
    "Firmware data would put a data page at page address 65535, which the bootloader takes for "
    "the IV page";
// Both cases that expect this end one page further: 2047 + 63490 - 1 and 0 + 65537 - 1 are 65536.
const char* const BEYOND =
    "Firmware data needs page addresses up to 65536, beyond the last page address 65535";

// The offset comes as the lower-case hex text the planner prints, such as "0xffff" for 65535.
std::string unaligned(const char* offset, int pageSize) {
  return std::string("Firmware offset ") + offset + " is not a whole number of the bootloader's " +
         std::to_string(pageSize) +
         "-byte pages: the bootloader writes whole pages, so the data would not land at its "
         "offset";
}

// Every page of `pages` pages of `pageSize` bytes tells its place.
Bytes pattern(std::size_t pages, std::size_t pageSize) {
  Bytes out(pages * pageSize, 0);
  // Bytes repeat every 256, so without the page term the 128-byte pages 0 and 2 would be equal.
  // With it they begin with 0 and 14 (2 * 7 + 256, cut to a byte), and a swap of the two shows.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(i / pageSize * 7 + i);
  return out;
}

TEST(BootloaderPlan, EveryFrameOfTheUploadOrWhyNone) {
  struct Case {
    const char* name;
    char letter;
    std::uint32_t offset;
    bool useIV;
    std::size_t pages;  // of data, IV page included, in the bootloader's pages
    // Empty when a plan is expected; otherwise the fields below go unused.
    std::string refusal;
    std::optional<std::uint32_t> setOffset = {};
    // Offset 65408 needs no set-offset frame and starts at 65408 / 128 = 511; offset 65536 travels
    // in the frame, so its data pages start at 0.
    std::vector<std::uint16_t> firstAddresses = {};  // of the plan's first pages
    std::uint16_t lastAddress = 0;
  } cases[] = {
      {"empty", 'S', 512, false, 0, NO_DATA},
      {"empty with IV", 'S', 512, true, 0, NO_DATA},
      {"IV alone", 'S', 512, true, 1, IV_ALONE},
      {"one page", 'S', 512, false, 1, "", {}, {4}, 4},
      {"IV and one page", 'S', 512, true, 2, "", {}, {65535, 4}, 4},
      {"unaligned", 'S', 0x8064, false, 3, unaligned("0x8064", 128)},
      {"unaligned, empty", 'S', 0x8064, false, 0, unaligned("0x8064", 128)},
      {"at 65535", 'S', 65535, false, 3, unaligned("0xffff", 128)},
      {"last page without set-offset", 'S', 65408, false, 3, "", {}, {511, 512, 513}, 513},
      {"above 65535: the set-offset", 'S', 65536, false, 3, "", 65536, {0, 1, 2}, 2},
      {"above 65535 with IV", 'S', 65536, true, 3, "", 65536, {65535, 0, 1}, 1},
      {"whole pages of 512 only", 'U', 65536 + 128, false, 3, unaligned("0x10080", 512)},
      // 32-byte pages from page 2047 (0xFFE0) on: the last data page at 65534 is written, one
      // more would be at the IV page's address, two more beyond the last address.
      {"last page at 65534", 'Q', 0xFFE0, false, 63488, "", {}, {2047, 2048}, 65534},
      {"last page at 65534 with IV", 'Q', 0xFFE0, true, 63489, "", {}, {65535, 2047}, 65534},
      {"last page at 65535", 'Q', 0xFFE0, false, 63489, AT_IV_ADDRESS},
      {"last page at 65535 with IV", 'Q', 0xFFE0, true, 63490, AT_IV_ADDRESS},
      {"beyond 65535", 'Q', 0xFFE0, false, 63490, BEYOND},
      // After a set-offset frame the addresses count from 0.
      {"set-offset, last page at 65534", 'Q', 0x20000, false, 65535, "", 0x20000, {0, 1}, 65534},
      {"set-offset, last page at 65535", 'Q', 0x20000, false, 65536, AT_IV_ADDRESS},
      {"set-offset, last page at 65535 with IV", 'Q', 0x20000, true, 65537, AT_IV_ADDRESS},
      {"set-offset, beyond 65535", 'Q', 0x20000, false, 65537, BEYOND},
      {"unknown page size", 'P', 0, false, 1, "Unknown page size b'P' reported by the bootloader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The letter of the unknown-page-size case has no size; 128 only lets its data be built, as
    // the planner refuses the letter before it looks at the data.
    const std::size_t pageSize = zorva::pageSizeFor(c.letter).value_or(128);
    ExtendedEntry extended;
    extended.offset = c.offset;
    extended.useIV = c.useIV ? 1 : 0;
    extended.pageSize = 4096;  // the bootloader's page size counts, never the entry's
    extended.data = pattern(c.pages, pageSize);
    // A const variable, because the overload that takes a temporary entry is deleted.
    const zorva::FirmwareEntry entry = extended;
    const auto plan = planBootloaderUpload({'K', 'A', 'B', c.letter, 'C', 'D'}, entry);
    if (!c.refusal.empty()) {
      ASSERT_TRUE(std::holds_alternative<BootloaderPlanRefusal>(plan));
      EXPECT_EQ(std::get<BootloaderPlanRefusal>(plan).reason, c.refusal);
      continue;
    }
    // The streamed reason is evaluated only when the assertion fails, that is, when the plan does
    // hold a refusal; at any other time std::get would throw.
    ASSERT_TRUE(std::holds_alternative<BootloaderUploadPlan>(plan))
        << std::get<BootloaderPlanRefusal>(plan).reason;
    const auto& p = std::get<BootloaderUploadPlan>(plan);
    EXPECT_EQ(p.pageSize, pageSize);
    EXPECT_EQ(p.setOffset, c.setOffset);
    // Fatal on a mismatch, since the indexing and back() below rely on this count.
    ASSERT_EQ(p.pages.size(), c.pages);
    for (std::size_t k = 0; k < c.firstAddresses.size(); ++k)
      EXPECT_EQ(p.pages[k].address, c.firstAddresses[k]) << k;
    EXPECT_EQ(p.pages.back().address, c.lastAddress);
    // Page k carries the entry's k-th page, the IV page first: the data in order, page by page.
    for (std::size_t k = 0; k < p.pages.size(); ++k) {
      ASSERT_EQ(p.pages[k].data, BytesView(extended.data).substr(k * pageSize, pageSize)) << k;
      // With IV the step from page 0 to page 1 leaves the IV address for the first data page, such
      // as 65535 to 4, so that one step is exempt from counting up by one.
      if (k > 0 && !(c.useIV && k == 1)) {
        ASSERT_EQ(p.pages[k].address, p.pages[k - 1].address + 1) << k;
      }
    }
  }
}

TEST(BootloaderPlan, AStandardEntryNeverHasAnIvPage) {
  StandardEntry standard;
  standard.offset = 512;
  standard.data = pattern(3, 128);
  const zorva::FirmwareEntry entry = standard;
  const auto plan = planBootloaderUpload({'K', 'A', 'B', 'S', 'C', 'D'}, entry);
  ASSERT_TRUE(std::holds_alternative<BootloaderUploadPlan>(plan));
  std::vector<std::uint16_t> addresses;
  for (const auto& page : std::get<BootloaderUploadPlan>(plan).pages)
    addresses.push_back(page.address);
  // 512 / 128 = 4 is the first address, with no 65535 before it.
  EXPECT_EQ(addresses, (std::vector<std::uint16_t>{4, 5, 6}));
  const zorva::FirmwareEntry empty = StandardEntry{};
  EXPECT_TRUE(std::holds_alternative<BootloaderPlanRefusal>(
      planBootloaderUpload({'K', 'A', 'B', 'S', 'C', 'D'}, empty)));
}

// The count includes the IV address: with IV and offset 4, a count of 3 gives 65535, 4, 5 and a
// count of 1 gives 65535 alone. A count of 0 gives nothing even with IV, because next() checks the
// count first.
TEST(PageNumberGenerator, GivesExactlyTheNumberOfPages) {
  struct Case {
    bool useIV;
    std::uint64_t offset, count;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {false, 4, 3, {4, 5, 6}}, {true, 4, 3, {65535, 4, 5}}, {true, 4, 1, {65535}},
      {true, 4, 0, {}},         {false, 9, 0, {}},
  };
  for (const auto& c : cases) {
    auto gen = PageNumberGenerator(c.useIV, c.offset, c.count);
    std::vector<std::uint64_t> got;
    while (auto p = gen.next())
      got.push_back(*p);
    EXPECT_EQ(got, c.expected) << c.useIV << " " << c.offset << " " << c.count;
  }
}

}  // namespace
}  // namespace protocol
