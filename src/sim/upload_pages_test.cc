#include "sim/upload_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

struct Stored {
  std::uint32_t number;
  std::uint16_t size;
  Bytes content;
};

// Pages in every order a sender could use, kept in order or one by one: the file is the same
// either way, and pages that make none are refused at the commit and kept for a retry.
TEST(UploadPages, TheFileIsThePagesAtTheirPlaces) {
  const Bytes a(4, 'a'), b(4, 'b'), c(4, 'c'), shortC(2, 'c');
  struct Case {
    const char* what;
    std::vector<Stored> pages;
    std::optional<Bytes> file;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"in order, the last short", {{0, 4, a}, {1, 4, b}, {2, 4, shortC}}, a + b + shortC},
      {"the last page again, now full", {{0, 4, a}, {1, 4, "x"}, {1, 4, b}}, a + b},
      {"an earlier page again", {{0, 4, a}, {1, 4, b}, {0, 4, "yyyy"}, {1, 4, b}}, "yyyy" + b},
      {"a full page again in the middle",
       {{0, 4, a}, {1, 4, "zzzz"}, {2, 4, c}, {1, 4, b}},
       a + b + c},
      {"out of order", {{0, 4, a}, {2, 4, c}, {1, 4, b}}, a + b + c},
      {"a gap", {{0, 4, a}, {2, 4, c}}, std::nullopt},
      {"a short page before the last", {{0, 4, a}, {1, 4, "x"}, {2, 4, c}}, std::nullopt},
      {"...then mended", {{0, 4, a}, {1, 4, "x"}, {2, 4, c}, {1, 4, b}}, a + b + c},
      {"two page sizes", {{0, 4, a}, {1, 2, "bb"}}, std::nullopt},
      {"page 0 starts anew", {{0, 4, a}, {1, 4, b}, {5, 4, c}, {0, 2, "dd"}}, "dd"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    UploadPages upload;
    for (const Stored& p : k.pages)
      upload.store(p.number, p.size, p.content);
    EXPECT_EQ(upload.file(), k.file);
    EXPECT_EQ(upload.takeFile(), k.file);
    // Taken, the pages are gone; refused, they stay for the retry.
    EXPECT_EQ(upload.file(), k.file ? std::optional<Bytes>("") : std::nullopt);
  }
}

}  // namespace
}  // namespace sim
