/*
 * Follows a PendingFile from create to its end: committed, dropped or refused. The folder listing
 * after each run shows whether a temporary file was left behind, and reading the target shows
 * whether its old bytes survived until the commit.
 */
#include "tool/base/output_file.h"

#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace tool {
namespace {

namespace fs = std::filesystem;
using testsupport::TestDir;

TEST(PendingFile, AppearsOnlyWhenCommittedAndReplacesAnExistingFile) {
  TestDir dir("output");
  TestDir::write(dir / "image.bin", "old");
  std::string error;
  auto file = PendingFile::create(dir / "image.bin", error);
  ASSERT_TRUE(file) << error;
  // The temporary file must share the target's folder so that the rename stays within one file
  // system.
  EXPECT_EQ(file->temporary().parent_path(), dir.path());
  // ".zorva-", eight hex digits and ".tmp" make 19 characters.
  EXPECT_LE(file->temporary().filename().string().size(), 20u);
  EXPECT_EQ(TestDir::read(dir / "image.bin"), "old");
  // The length is given because the data starts with a NUL, which would otherwise end the string
  // at once.
  const std::string data("\x00\x01zorva\xff", 8);
  ASSERT_TRUE(file->commit(data, error)) << error;
  EXPECT_EQ(TestDir::read(dir / "image.bin"), data);
  file.reset();
  EXPECT_EQ(dir.names(), std::set<std::string>{"image.bin"});
}

TEST(PendingFile, DroppedWithoutCommitLeavesNoFileAndTheOldOneUntouched) {
  TestDir dir("output");
  std::string error;
  auto fresh = PendingFile::create(dir / "new.igc", error);
  ASSERT_TRUE(fresh) << error;
  TestDir::write(dir / "old.igc", "keep me");
  auto replacing = PendingFile::create(dir / "old.igc", error);
  ASSERT_TRUE(replacing) << error;
  // Both are alive in one folder, so a shared name would mix their contents.
  EXPECT_NE(fresh->temporary(), replacing->temporary());
  fresh.reset();
  replacing.reset();
  EXPECT_EQ(dir.names(), std::set<std::string>{"old.igc"});
  EXPECT_EQ(TestDir::read(dir / "old.igc"), "keep me");
}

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
    // The folder can still be searched but not written, so the target's status is read and
    // creating the temporary file fails.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(PendingFile::create(dir / "y.bin", error));
    EXPECT_EQ(error, "Permission denied");
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
  // No refused create left a temporary file, and the missing folder was not made.
  EXPECT_EQ(dir.names(), std::set<std::string>{"locked"});
}

TEST(PendingFile, ReportsARenameThatFailsAndKeepsNothing) {
  TestDir dir("output");
  std::string error;
  auto file = PendingFile::create(dir / std::string(300, 'n'), error);
  ASSERT_TRUE(file) << error;
  EXPECT_FALSE(file->commit("data", error));
  EXPECT_EQ(error, "File name too long");
  file.reset();
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace tool
