// Output files where POSIX permissions and error texts matter.

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "support/test_dir.h"
#include "tool/base/output_file.h"

namespace tool {
namespace {

namespace fs = std::filesystem;
using testsupport::TestDir;

// Each refusal comes from a different step of create: the temporary file in a missing folder, the
// directory check, the append probe of a read-only file, and the temporary file in a folder
// without write permission.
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
    // Write permission has to come back before the folder's contents can be removed.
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
  // create saw no target here, so only the rename in commit can notice the directory, and a file
  // cannot replace it.
  std::filesystem::create_directories(dir / "image.bin" / "inside");
  EXPECT_FALSE(file->commit("data", error));
  EXPECT_FALSE(error.empty());
  // The failed commit left the temporary file; the destructor removes it.
  file.reset();
  EXPECT_EQ(dir.names(), std::set<std::string>{"image.bin"});
}

TEST(PendingFile, ANameTooLongForTheFileSystemIsRefusedAtOnce) {
  TestDir dir("output");
  std::string error;
  EXPECT_FALSE(PendingFile::create(dir / std::string(300, 'n'), error));
  EXPECT_EQ(error, "File name too long");
  EXPECT_TRUE(dir.names().empty());
  // A name of exactly 255 still passes, as only a longer one is refused. The unnamed PendingFile
  // dies with this statement and takes its temporary file along.
  EXPECT_TRUE(PendingFile::create(dir / std::string(255, 'n'), error)) << error;
}

}  // namespace
}  // namespace tool
