// Output files where POSIX permissions and error texts matter.

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "base/output_file.h"
#include "support/test_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using testsupport::TestDir;

TEST(PendingFile, RefusesTargetsThatCannotBeWritten) {
  TestDir dir("output");
  std::string error;
  EXPECT_FALSE(PendingFile::create(dir / "missing/x.bin", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(PendingFile::create(dir.path(), error));
  EXPECT_EQ(error, "Is a directory");
  TestDir::write(dir / "locked", "x");
  if (::geteuid() != 0) {  // root may write anything
    fs::permissions(dir / "locked", fs::perms::owner_read);
    EXPECT_FALSE(PendingFile::create(dir / "locked", error));
    EXPECT_EQ(error, "Permission denied");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(PendingFile::create(dir / "y.bin", error));
    EXPECT_EQ(error, "Permission denied");
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
  EXPECT_EQ(dir.names(), std::set<std::string>{"locked"});
}

TEST(PendingFile, ReportsARenameThatFailsAndKeepsNothing) {
  TestDir dir("output");
  std::string error;
  // The target becomes a directory with something in it while the bytes are on their way.
  auto file = PendingFile::create(dir / "image.bin", error);
  ASSERT_TRUE(file) << error;
  std::filesystem::create_directories(dir / "image.bin" / "inside");
  EXPECT_FALSE(file->commit("data", error));
  EXPECT_FALSE(error.empty());
  file.reset();
  EXPECT_EQ(dir.names(), std::set<std::string>{"image.bin"});
}

TEST(PendingFile, ANameTooLongForTheFileSystemIsRefusedAtOnce) {
  TestDir dir("output");
  std::string error;
  EXPECT_FALSE(PendingFile::create(dir / std::string(300, 'n'), error));
  EXPECT_EQ(error, "File name too long");
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(PendingFile::create(dir / std::string(255, 'n'), error)) << error;
}

// A name the device suggests may lead through links only to a file inside the directory; where
// it goes with them followed decides, not how the link is spelt.
TEST(PendingFile, LinksThatMustStayInTheDirectory) {
  TestDir outside("output-outside");
  TestDir dir("output");
  fs::create_directories(dir / "sub");
  fs::create_symlink(outside.path(), dir / "away");  // a folder of the directory that leaves it
  struct Case {
    const char* name;
    std::string linksTo;  // empty: no link
    const char* written;  // what the commit writes, relative to the directory; or the error
    bool refused;
  } cases[] = {
      {"plain", "", "plain", false},
      {"same-folder", "kept.igc", "kept.igc", false},
      {"absolute-inside", (dir / "sub" / "abs.igc").string(), "sub/abs.igc", false},
      {"up-and-back", "../" + dir.path().filename().string() + "/back.igc", "back.igc", false},
      {"chain", "same-folder", "kept.igc", false},
      {"up", "../escaped.igc", "it is a symbolic link to ../escaped.igc, outside the directory",
       true},
      {"through-a-folder-link", "away/x.igc",
       "it is a symbolic link to away/x.igc, outside the directory", true},
      {"loop", "loop", "Too many levels of symbolic links", true},
  };
  for (const auto& c : cases) {
    if (!c.linksTo.empty()) fs::create_symlink(c.linksTo, dir / c.name);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto file = PendingFile::create(dir / c.name, error, PendingFile::Links::stayInDirectory);
    if (c.refused) {
      EXPECT_FALSE(file);
      EXPECT_EQ(error, std::string(c.written).starts_with("it is")
                           ? fmt::format("it is a symbolic link to {}/{}, outside the directory; "
                                         "not followed",
                                         dir.path().string(), c.linksTo)
                           : c.written);
      continue;
    }
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->commit(c.name, error)) << error;
    EXPECT_EQ(TestDir::read(dir / c.written), c.name);
    if (!c.linksTo.empty()) {
      EXPECT_TRUE(fs::is_symlink(dir / c.name));
    }
  }
  EXPECT_TRUE(outside.names().empty());
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped.igc"));
}

}  // namespace
}  // namespace base
