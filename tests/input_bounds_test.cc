// Every input file has its bound, and nothing ends the program in an abort: the built programs
// given inputs without end (a sparse file of 1 TiB, /dev/zero, a pipe that never ends) refuse
// each at once, and an exception nothing below caught (out of memory in binary mode) still ends
// in one ERROR line, no temporary file and the exit frame.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_dir.h"
#include "support/zorva_sim.h"

// AddressSanitizer maps terabytes of shadow memory, which no data limit lets it have.
#if defined(__SANITIZE_ADDRESS__)
#define ZORVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVA_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using testsupport::TestDir;

const std::string TOOL = ZORVA_SERIAL_BINARY;
const std::string SIM = ZORVA_SIM_BINARY;

// `text` with every "FILE" replaced by `file`.
std::string withFile(std::string text, const std::string& file) {
  for (std::size_t at; (at = text.find("FILE")) != std::string::npos;)
    text.replace(at, 4, file);
  return text;
}

TEST(InputBounds, EveryInputWithoutEndIsRefusedAtOnce) {
  TestDir dir("input-bounds");
  // A file of 1 TiB that takes no room: the file system keeps no blocks for the hole.
  const std::string huge = (dir / "huge").string();
  TestDir::write(huge, "");
  std::filesystem::resize_file(huge, std::uint64_t{1} << 40);
  // A flight that goes on for ever, each fix a sound B record.
  const std::string flight =
      "(printf 'AZRV1234 ZORVA ZR7\\r\\nHFDTEDATE:011226,01\\r\\nI013638FXA\\r\\n'; "
      "yes \"$(printf 'B0900004652123N00712345EA0060000635012\\r')\")";
  const struct {
    const char* what;   // as the line names it
    const char* bound;  // as the line gives it
    const char* command;
    std::string stream;  // what never ends, for a pipe
    const char* line;    // the one line, before the reason
  } kinds[] = {
      {"an obstacle database", "268435456 bytes (256 MiB)",
       "--port sim:// upload_obstacle_database FILE", "cat /dev/zero",
       "ERROR:root:Unable to read FILE"},
      {"a firmware container", "67108864 bytes (64 MiB)", "--port sim:// update_fw_safe FILE",
       "cat /dev/zero", "ERROR:root:Unable to read FILE"},
      {"a capture", "268435456 bytes (256 MiB)", "--port sim:// replay_file_with_timing FILE",
       "yes '100 $GPGGA'", "ERROR:root:Unable to read FILE"},
      {"an IGC file", "67108864 bytes (64 MiB)", "igc_check FILE", flight,
       "ERROR:root:Unable to read FILE"},
      {"a recording", "268435456 bytes (256 MiB)", "--port sim://play=FILE reset_device",
       "cat /dev/zero", "ERROR:root:Unable to play the recording FILE"},
      {"a recording", "268435456 bytes (256 MiB)", "zorva-sim play=FILE", "cat /dev/zero",
       "zorva-sim: Unable to play the recording FILE"},
  };
  const std::string meant = "; check that it is the file meant";
  for (const auto& kind : kinds) {
    const std::string limit = std::string(kind.bound) + " " + kind.what + " may have" + meant;
    const struct {
      std::string file;
      std::string before;  // what feeds standard input
      std::string reason;
    } sources[] = {
        {huge, "</dev/null", "it is 1099511627776 bytes (1 TiB), more than the " + limit},
        {"/dev/zero", "</dev/null", "it is a device, not a file"},
        {"/dev/stdin", kind.stream + " |",
         "it is not a regular file and gives more than the " + limit},
    };
    for (const auto& source : sources) {
      std::string command = withFile(kind.command, source.file);
      command = command.starts_with("zorva-sim ") ? SIM + command.substr(9) : TOOL + " " + command;
      SCOPED_TRACE(command + " with " + source.before);
      // Refused at once, with memory held at most to the bound: no run comes near 20 s.
      const std::string line = source.before.ends_with("|")
                                   ? source.before + " timeout 20 " + command
                                   : "timeout 20 " + command + " " + source.before;
      const auto o = testsupport::shell(line);
      EXPECT_EQ(o.status, 2) << o.err;
      EXPECT_EQ(o.errLines(),
                std::vector<std::string>{withFile(kind.line, source.file) + ": " + source.reason});
    }
  }
}

TEST(InputBounds, OutOfMemoryInBinaryModeEndsWithOneLineAndTheExitFrame) {
#ifdef ZORVA_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer cannot run within a data limit";
#endif
  // The device on a pseudo-terminal of its own process, with 16 MiB of flash: the download makes
  // room for the image once the device has told its size, and the data limit refuses it then.
  testsupport::ZorvaSim sim(SIM, {"flash=32768"});
  ASSERT_TRUE(sim.ok()) << sim.err();
  const std::string port = sim.ports()[0];
  TestDir dir("out-of-memory");
  const auto o =
      testsupport::shell("ulimit -d 8192 && timeout 60 " + TOOL + " --port " + port +
                         " flash_download " + (dir / "flash.bin").string() + " </dev/null");
  EXPECT_EQ(o.status, 1) << o.err;
  std::vector<std::string> errors;
  for (const std::string& line : o.errLines())
    if (line.starts_with("ERROR:")) errors.push_back(line);
  EXPECT_EQ(errors,
            std::vector<std::string>{
                "ERROR:root:Out of memory: the command ended there; run it again with "
                "more memory free, and report it with the log file if it comes again"})
      << o.err;
  EXPECT_NE(o.err.find("INFO:root:Resetting device"), std::string::npos) << o.err;
  EXPECT_EQ(dir.names(), std::set<std::string>{}) << "a temporary file stayed";
  // The exit frame reached the device: it answers in text mode again.
  const auto after =
      testsupport::shell("timeout 20 " + TOOL + " --port " + port + " device_info </dev/null");
  EXPECT_EQ(after.status, 0) << after.err;
}

}  // namespace
