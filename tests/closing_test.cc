// How a job ends and shows its progress, through the built binary against sim:// as a user runs
// it: the closing line of every command, success and failure, and the progress as a bar on a
// terminal and as lines on a pipe, the log file keeping the lines either way.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/host/pty.h"
#include "support/shape.h"
#include "support/shell.h"
#include "support/test_dir.h"

namespace {

using testsupport::TestDir;

const std::string BINARY = ZORVA_SERIAL_BINARY;

// In `text`, every "{dir}" replaced by `dir`.
std::string in(std::string text, const std::string& dir) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
    text.replace(at, 5, dir);
  return text;
}

TEST(ClosingLine, EveryJobEndsWithWhatItDid) {
  const TestDir dir("closing");
  TestDir::write(dir / "obstacles.db", std::string(1300, 'o'));
  const std::string fw = ZORVA_SAMPLE_FIRMWARE;
  const std::string entry = "platform=b'zorva7', version=b'4.3.0', DeviceName=b'Kyrvalon'";
  // In order: the downloads share their folder.
  const struct {
    std::string args;
    int status;
    std::string closing;  // the last line, the job's time as "in T"
  } cases[] = {
      {"--port sim:// igc_download {dir}", 0,
       "3 flights: 3 new, 0 skipped, 0 failed; 5.9 KiB in T"},
      {"--port sim:// igc_download {dir} --new-only", 0,
       "3 flights: 0 new, 3 skipped, 0 failed; 0 B in T"},
      {"--port sim:// igc_download {dir}", 0,
       "3 flights: 0 new, 3 replaced, 0 skipped, 0 failed; 5.9 KiB in T"},
      // The info request of the second flight refused: the first one written, the second failed.
      {"--port sim://nack=21-60,flights=2 igc_download {dir}", 1,
       "2 flights: 0 new, 1 replaced, 0 skipped, 1 failed; 2.0 KiB in T"},
      {"--port sim://nack=all igc_download {dir}", 1,
       "0 flights: 0 new, 0 skipped, 0 failed; 0 B in T"},
      {"--port sim:// upload_obstacle_database {dir}/obstacles.db", 0,
       "Obstacle database uploaded: 3 pages, 1.3 KiB in T"},
      {"--port sim://nack=8-60 upload_obstacle_database {dir}/obstacles.db", 1,
       "Obstacle database not uploaded: 1 of 3 pages acknowledged (512 B) in T, no commit; the "
       "device keeps the database it had"},
      {"--port sim:// flash_download {dir}/flash.bin", 0,
       "Flash image written to {dir}/flash.bin: 4 pages of 512 bytes, 2.0 KiB in T"},
      {"--port sim://nack=9-60 flash_download {dir}/flash.bin", 1,
       "Flash image not written: 512 B of 2.0 KiB (4 pages of 512 bytes) received in T; "
       "{dir}/flash.bin left as it was"},
      {"--port sim:// update_fw_safe " + fw, 0,
       "Firmware entry 1 committed: " + entry +
           "; 4 pages, 1.8 KiB in T; the device installs it as it restarts"},
      {"--port sim://nack=8-60 update_fw_safe " + fw, 1,
       "Firmware not updated: entry 1 (" + entry +
           "), 1 page acknowledged, no commit, in T; the device keeps its firmware"},
      {"--port sim://bootloader update_fw_recovery " + fw, 0,
       "Firmware entry 1 written: " + entry + "; 3 pages"},
      {"--port sim://bootloader,refuse_page=64:6 update_fw_recovery " + fw, 1,
       "Firmware entry 1 not written whole: " + entry + "; 1 page accepted before the failure"},
      {"--port sim://bootloader,id=Z update_fw_recovery " + fw, 1,
       "Firmware not written: no entry chosen; the device's firmware is untouched"},
      {"--port sim:// reset_device", 0,
       "Device reset: it left binary mode and is back in text mode"},
      {"--port sim://nack=6-60 reset_device", 1,
       "Device not reset: it answered the pings but not the exit frame"},
      {"--port sim://unplug=3 reset_device", 3,
       "Device not reset: the port failed before the exit frame was acknowledged"},
  };
  for (const auto& c : cases) {
    const std::string args = in(c.args, dir.path().string());
    SCOPED_TRACE(args);
    const auto o = testsupport::shell(BINARY + " " + args + " </dev/null");
    EXPECT_EQ(o.status, c.status) << o.err;
    ASSERT_FALSE(o.errLines().empty());
    EXPECT_EQ(testsupport::withoutJobTime(o.errLines().back()),
              "INFO:root:" + in(c.closing, dir.path().string()))
        << o.err;
  }
}

// What the tool wrote to standard error on a terminal: the master side of a pseudo-terminal,
// read while the run lasts (a terminal that is not read stops its writer).
std::string onTerminal(const std::string& command) {
  serial::PtyMaster terminal;
  // Held open by the test as well, so that the terminal stays readable after the run ends.
  const int slave = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY);
  std::atomic<bool> done{false};
  std::thread run([&] {
    (void)testsupport::shell(command + " >/dev/null 2>" + terminal.slavePath());
    done = true;
  });
  std::string shown;
  while (!done)
    shown += terminal.read(0.05);
  run.join();
  for (std::string more = terminal.read(0.2); !more.empty(); more = terminal.read(0.2))
    shown += more;
  ::close(slave);
  return shown;
}

TEST(Progress, ABarOnATerminalLinesElsewhereAndTheLogFileKeepsTheLines) {
  const TestDir dir("progress");
  const std::string bar = "\r2026-12-01-ZRV-1234-01.IGC: done, 2.0 KiB in ";
  const std::string line = "INFO:root:Progress 100%\n";
  const struct {
    std::string option;  // the --progress given, if any
    bool terminal;
    bool barShown;
  } cases[] = {
      {"", true, true},
      {"--progress auto", true, true},
      {"--progress bar", true, true},
      {"--progress log", true, false},
      {"", false, false},
      {"--progress bar", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + (c.terminal ? " on a terminal" : " on a pipe"));
    const std::string log = (dir / "run.log").string();
    // The log file of the run, which the tests' environment turns off otherwise.
    const std::string command = "env -u ZORVA_NO_LOG_FILE " + BINARY + " --port sim:// " +
                                c.option + " --log-file " + log + " igc_download " +
                                dir.path().string() + " </dev/null";
    const std::string shown = c.terminal
                                  ? onTerminal(command)
                                  : testsupport::shell(command + " 2>&1 >/dev/null | cat").out;
    EXPECT_EQ(shown.find(bar) != std::string::npos, c.barShown) << shown;
    EXPECT_EQ(shown.find(line) == std::string::npos, c.barShown) << shown;
    // The lines around the bar are the same either way, the closing line last.
    EXPECT_NE(shown.find("INFO:root:Writing to b'2026-12-01-ZRV-1234-01.IGC'"), std::string::npos);
    EXPECT_NE(shown.find("INFO:root:3 flights: 3 new, 0 skipped"), std::string::npos);
    EXPECT_NE(TestDir::read(log).find(line), std::string::npos);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

}  // namespace
