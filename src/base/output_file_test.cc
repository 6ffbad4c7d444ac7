#include "base/output_file.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "support/test_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using testsupport::TestDir;

TEST(PendingFile, AppearsOnlyWhenCommittedAndReplacesAnExistingFile) {
  TestDir dir("output");
  TestDir::write(dir / "image.bin", "old");
  std::string error;
  auto file = PendingFile::create(dir / "image.bin", error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->temporary().parent_path(), dir.path());
  EXPECT_LE(file->temporary().filename().string().size(), 20u);
  EXPECT_EQ(TestDir::read(dir / "image.bin"), "old");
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
  EXPECT_NE(fresh->temporary(), replacing->temporary());
  fresh.reset();
  replacing.reset();
  EXPECT_EQ(dir.names(), std::set<std::string>{"old.igc"});
  EXPECT_EQ(TestDir::read(dir / "old.igc"), "keep me");
}

// The room on the file system of the temporary file, asked before a long download: a size no
// disk has is refused with both figures; a small one, and a file written in place, are not.
TEST(PendingFile, TellsWhetherTheDiskHasRoomForIt) {
  TestDir dir("output");
  std::string error;
  auto file = PendingFile::create(dir / "image.bin", error);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(file->hasRoomFor(512, error)) << error;
  EXPECT_FALSE(file->hasRoomFor(std::uint64_t{1} << 50, error));
  EXPECT_TRUE(error.starts_with("No space left on device: ")) << error;
  EXPECT_TRUE(error.ends_with(" free, 1073741824.00 MiB needed")) << error;
#ifndef _WIN32
  auto device = PendingFile::create("/dev/null", error);
  ASSERT_TRUE(device) << error;
  EXPECT_TRUE(device->hasRoomFor(std::uint64_t{1} << 62, error));
#endif
}

TEST(PendingFile, WritesUtf8NamesAsTheyAre) {
  TestDir dir("output");
  // A name as a device may suggest it: accents, CJK and an emoji (a surrogate pair on Windows).
  const std::string name = "Fl\xC3\xBCge-\xE9\xA3\x9B\xE8\xA1\x8C-\xF0\x9F\x9B\xA9.igc";
  const fs::path target = dir.path() / fs::path(std::u8string(name.begin(), name.end()));
  std::string error;
  auto file = PendingFile::create(target, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->commit("B1234", error)) << error;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    names.push_back(pathText(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_EQ(TestDir::read(target), "B1234");
}

}  // namespace
}  // namespace base
