#include "tool/base/log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/shape.h"
#include "support/test_dir.h"

namespace tool {
namespace {

using testsupport::TestDir;

TEST(LogFile, RunLogsAreNamedAfterTimeAndCommandAndNeverClobbered) {
  TestDir dir("logfile");
  const auto folder = dir.path() / "state" / "zorva-serial";  // made with its parents
  std::string error;
  auto first = LogFile::createInFolder(folder, "igc_download", error);
  auto second = LogFile::createInFolder(folder, "igc_download", error);
  ASSERT_TRUE(first && second) << error;
  // Both shapes are accepted for both files: the second gets "-2" only when it falls in the same
  // second as the first, and a clock tick between the calls gives it a plain name.
  const auto runLogName = [](const std::string& name) {
    return testsupport::matchesShape(name, "####-##-##_##-##-##_igc_download.log") ||
           testsupport::matchesShape(name, "####-##-##_##-##-##_igc_download-#.log");
  };
  EXPECT_TRUE(runLogName(first->path().filename().string())) << first->path();
  EXPECT_TRUE(runLogName(second->path().filename().string())) << second->path();
  EXPECT_NE(first->path(), second->path());

  first->writeLine("heading");
  first->write(log::Level::debug, "Sent: b'\\x02'");
  // Read while the log is still open, which works only because each line is written through at
  // once.
  const std::string text = TestDir::read(first->path());
  EXPECT_TRUE(testsupport::matchesShape(text, "heading\n##:##:##.### DEBUG:root:Sent: b'\\x02'\n"))
      << text;
}

TEST(LogFile, AFolderUnderARegularFileGivesTheReason) {
  TestDir dir("logfile");
  TestDir::write(dir / "file", "");
  std::string error;
  // The parent is a regular file, so the folder cannot be made.
  EXPECT_FALSE(LogFile::createInFolder(dir / "file" / "zorva-serial", "reset_device", error));
  EXPECT_NE(error.find("could not create"), std::string::npos) << error;
  EXPECT_FALSE(LogFile::create(dir / "file" / "x.log", error));
  EXPECT_NE(error.find("x.log"), std::string::npos) << error;
}

// The bound keeps the newest logs by count and by bytes, never removes the current run's file
// and never touches a file it did not name.
TEST(LogFile, PruningRemovesTheOldestPastTheBound) {
  const struct {
    std::size_t files;
    std::uintmax_t bytes;
    std::set<std::string> kept;
  } cases[] = {
      {10,
       1000,
       {"2026-01-01_00-00-01_a.log", "2026-01-02_00-00-00_b.log", "2026-01-03_00-00-00_c.log",
        "2026-01-04_00-00-00_d.log"}},
      {2, 1000, {"2026-01-03_00-00-00_c.log", "2026-01-04_00-00-00_d.log"}},
      // 100 bytes each: three fit in 300, and the current run's file counts.
      {10,
       300,
       {"2026-01-02_00-00-00_b.log", "2026-01-03_00-00-00_c.log", "2026-01-04_00-00-00_d.log"}},
      // The current run's file stays even when it alone passes the bound.
      {1, 10, {"2026-01-04_00-00-00_d.log"}},
  };
  for (const auto& c : cases) {
    TestDir dir("prune");
    for (const char* name : {"2026-01-01_00-00-01_a.log", "2026-01-02_00-00-00_b.log",
                             "2026-01-03_00-00-00_c.log", "2026-01-04_00-00-00_d.log"}) {
      TestDir::write(dir / name, std::string(100, 'x'));
    }
    for (const char* other : {"notes.txt", "2020-01-01_00-00-00_.log", "2020-01-01.log"})
      TestDir::write(dir / other, std::string(1000, 'y'));
    // A link named like the oldest run log is not one: it and its file stay.
    std::error_code noLinks;  // a system without symbolic links has nothing to show here
    std::filesystem::create_symlink("notes.txt", dir / "2019-01-01_00-00-00_link.log", noLinks);
    pruneLogFolder(dir.path(), dir / "2026-01-04_00-00-00_d.log", c.files, c.bytes);
    std::set<std::string> expected = c.kept;
    expected.insert({"notes.txt", "2020-01-01_00-00-00_.log", "2020-01-01.log"});
    if (!noLinks) expected.insert("2019-01-01_00-00-00_link.log");
    EXPECT_EQ(dir.names(), expected) << c.files << " files, " << c.bytes << " bytes";
  }
}

}  // namespace
}  // namespace tool
