/*
 * Walks both lookup tables to check that each listed key finds its own value, and tries a few
 * unlisted keys.
 */
#include "zorva/device_facts.h"

#include <gtest/gtest.h>

#include <set>

namespace zorva {
namespace {

TEST(DeviceFacts, EveryIdAndLetterNamesOneFact) {
  std::set<char> ids;
  for (const auto& [id, name] : ID_MAP) {
    // insert reports false for a repeated id, whose second entry the lookup could not reach.
    EXPECT_TRUE(ids.insert(id).second) << id;
    EXPECT_EQ(platformName(id), Bytes(name)) << id;
  }
  // Ids are case-sensitive: 'k' is not 'K'.
  EXPECT_EQ(platformName('K'), Bytes(SAFE_MODE_PLATFORM));
  EXPECT_FALSE(platformName('k'));
  EXPECT_FALSE(platformName('\0'));
  for (const auto& [letter, size] : PAGE_MAP) {
    EXPECT_EQ(pageSizeFor(letter), size) << letter;
  }
  EXPECT_EQ(pageSizeFor('U'), 512u);
  EXPECT_FALSE(pageSizeFor('P'));
  EXPECT_FALSE(pageSizeFor('u'));
}

}  // namespace
}  // namespace zorva
