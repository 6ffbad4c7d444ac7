#include "base/log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/shape.h"
#include "support/test_dir.h"

namespace base {
namespace {

using testsupport::TestDir;

TEST(LogFile, RunLogsAreNamedAfterTimeAndCommandAndNeverClobbered) {
  TestDir dir("logfile");
  const auto folder = dir.path() / "state" / "zorva-serial";  // made with its parents
  std::string error;
  auto first = LogFile::createInFolder(folder, "igc_download", error);
  auto second = LogFile::createInFolder(folder, "igc_download", error);
  ASSERT_TRUE(first && second) << error;
  const auto runLogName = [](const std::string& name) {
    return testsupport::matchesShape(name, "####-##-##_##-##-##_igc_download.log") ||
           testsupport::matchesShape(name, "####-##-##_##-##-##_igc_download-#.log");
  };
  EXPECT_TRUE(runLogName(first->path().filename().string())) << first->path();
  EXPECT_TRUE(runLogName(second->path().filename().string())) << second->path();
  EXPECT_NE(first->path(), second->path());

  first->writeLine("heading");
  first->write(log::Level::debug, "Sent: b'\\x02'");
  const std::string text = TestDir::read(first->path());
  EXPECT_TRUE(testsupport::matchesShape(text, "heading\n##:##:##.### DEBUG:root:Sent: b'\\x02'\n"))
      << text;
}

TEST(LogFile, AFolderUnderARegularFileGivesTheReason) {
  TestDir dir("logfile");
  TestDir::write(dir / "file", "");
  std::string error;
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
}  // namespace base

namespace base {
namespace {

// Past the bound the logs of runs that succeeded go first, however new: the logs of failures
// are the ones asked for. A log whose run is still going (its file open) is never removed.
TEST(LogFile, PruningRemovesSuccessfulRunsFirstAndNeverARunInProgress) {
  TestDir dir("prune-status");
  const auto log = [&](const char* name, const char* lastLine) {
    TestDir::write(dir / name, fmt::format("zorva-serial 1.4.5 run of ...\n{}\n", lastLine));
  };
  log("2026-01-01_00-00-00_a.log", "Exit status 1 after 2.000 s");
  log("2026-01-02_00-00-00_b.log", "Exit status 0 after 2.000 s");
  log("2026-01-03_00-00-00_c.log", "00:00:00.000 ERROR:root:killed before its end");
  log("2026-01-04_00-00-00_d.log", "Exit status 3 after 2.000 s");
  log("2026-01-05_00-00-00_e.log", "Exit status 0 after 2.000 s");
  std::string error;
  // Another run, still writing: the oldest of all, and without an exit line yet.
  const auto running = LogFile::create(dir / "2025-12-31_00-00-00_running.log", error);
  ASSERT_TRUE(running) << error;
  running->writeLine("zorva-serial 1.4.5 run of ...");
  log("2026-01-06_00-00-00_f.log", "Exit status 0 after 2.000 s");

  pruneLogFolder(dir.path(), dir / "2026-01-06_00-00-00_f.log", 5, 1 << 20);
  EXPECT_EQ(dir.names(),
            (std::set<std::string>{"2025-12-31_00-00-00_running.log", "2026-01-01_00-00-00_a.log",
                                   "2026-01-03_00-00-00_c.log", "2026-01-04_00-00-00_d.log",
                                   "2026-01-06_00-00-00_f.log"}));
  // Fewer still: the failures go too, oldest first; the killed run counts as one.
  pruneLogFolder(dir.path(), dir / "2026-01-06_00-00-00_f.log", 3, 1 << 20);
  EXPECT_EQ(dir.names(),
            (std::set<std::string>{"2025-12-31_00-00-00_running.log", "2026-01-04_00-00-00_d.log",
                                   "2026-01-06_00-00-00_f.log"}));
}

TEST(LogFile, TheExitLineGivesTheStatusBack) {
  TestDir dir("exit-line");
  const struct {
    std::string text;
    std::optional<int> status;
  } cases[] = {
      {"heading\n" + exitLine(0, 1.5) + "\n", 0},
      {"heading\n" + exitLine(130, 0.25), 130},
      {"heading\n" + exitLine(3, 2) + "\n" + std::string(1000, 'x') + "\n", std::nullopt},
      {std::string(1000, 'x') + "\n" + exitLine(1, 700) + "\n", 1},
      {"", std::nullopt},
      {"Exit status x after 1 s\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TestDir::write(dir / "run.log", c.text);
    EXPECT_EQ(loggedExitStatus(dir / "run.log"), c.status) << c.text;
  }
  EXPECT_EQ(exitLine(1, 0.0625), "Exit status 1 after 0.062 s");
}

}  // namespace
}  // namespace base
