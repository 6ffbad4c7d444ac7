/*
 * Checks with a table of names which ones fileNameAllowed() takes on Windows and which it refuses.
 */
#include "base/native_file.h"

#include <string>

#include <gtest/gtest.h>

namespace base::native {
namespace {

TEST(FileNameAllowed, WindowsTakesNoDriveStreamDeviceOrTrailingDot) {
  // The near misses matter as much as the refusals: "COM10.igc" leaves two characters, "10", after
  // COM, so it is no device, while "Con .txt" is cut at the dot, loses its space and is compared
  // as CON.
  const struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {"2026-12-01-ZRV-0001-01.IGC", true},
      {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x9b\xa9.igc", true},  // été 🛩.igc
      {"...a", true},
      {"console.igc", true},
      {"COM10.igc", true},
      {"LPT0", true},
      {"C:x.IGC", false},
      {"a.IGC:stream", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\x1b[2J.IGC", false},
      {"a\tb", false},
      {"a.", false},
      {"...", false},
      {"a ", false},
      {"NUL", false},
      {"nul.IGC", false},
      {"Con .txt", false},
      {"aux", false},
      {"PRN.a.b", false},
      {"COM1.IGC", false},
      {"lpt9", false},
      {"COM\xc2\xb9.igc", false},  // COM¹
      {"CONOUT$", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileNameAllowed(c.name), c.allowed) << c.name;
}

}  // namespace
}  // namespace base::native
