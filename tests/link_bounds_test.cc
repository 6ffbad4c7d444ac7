// The built zorva-serial against the simulated device, on the bounds of the links: a rate that is
// none of the device's is refused before the port opens; --binary_baudrate auto steps down to
// what the device takes; --timeout ends every command's wait for a silent device with exit
// status 1 and the line that says what was waited for; --speed auto finds a device at another
// rate.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_dir.h"
#include "support/zorva_sim.h"

namespace {

using testsupport::ShellOutcome;
using testsupport::TestDir;

ShellOutcome runTool(const std::string& args) {
  return testsupport::shell(std::string(ZORVA_SERIAL_BINARY) + " " + args + " </dev/null");
}

bool hasLine(const ShellOutcome& o, const std::string& line) {
  for (const std::string& l : o.errLines())
    if (l == line) return true;
  return false;
}

bool hasLineStarting(const ShellOutcome& o, const std::string& start) {
  for (const std::string& l : o.errLines())
    if (l.starts_with(start)) return true;
  return false;
}

// A port that cannot be opened: a run that tried would exit 3 with "Unable to open serial".
constexpr const char* NO_PORT = "--port /dev/zorva-no-such-port ";

TEST(LinkBounds, RatesOutsideTheTableAreRefusedBeforeThePortOpens) {
  TestDir dir("bounds-rates");
  const std::string out = dir.path().string();
  const struct {
    std::string args;
    std::string line;  // the first line on standard error
  } cases[] = {
      {"--speed 115201 reset_device",
       "--speed: 115201 bit/s is not a rate of the device; use one of 115200, 230400, 57600, "
       "38400, 460800, 28800, 19200, 921600, 9600, 4800, or auto"},
      {"igc_download " + out + " --binary_baudrate 115201",
       "--binary_baudrate: 115201 bit/s is not a rate of the device; use one of 115200, 230400, "
       "57600, 38400, 460800, 28800, 19200, 921600, 9600, 4800, or auto"},
      {"flash_download " + out + "/flash.bin --binary-baudrate 96000",
       "--binary_baudrate: 96000 bit/s is not a rate of the device; use one of 115200, 57600, "
       "230400, 38400, 28800, 460800, 19200, 921600, 9600, 4800, or auto"},
      {"igc_list --speed 0",
       "--speed: 0 bit/s is no rate; use one of 4800, 9600, 19200, 28800, 38400, 57600, 115200, "
       "230400, 460800, 921600, or auto"},
      {"igc_list --binary_baudrate 0",
       "--binary_baudrate: 0 bit/s is no rate; use one of 4800, 9600, 19200, 28800, 38400, "
       "57600, 115200, 230400, 460800, 921600, or auto"},
      {"--speed fast device_info",
       "--speed: fast is not a number of bit/s; use one of 4800, 9600, 19200, 28800, 38400, "
       "57600, 115200, 230400, 460800, 921600, or auto"},
      {"--speed 99999999999999999999 reset_device",
       "--speed: 99999999999999999999 bit/s is not a rate of the device; use one of 921600, "
       "460800, 230400, 115200, 57600, 38400, 28800, 19200, 9600, 4800, or auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ShellOutcome o = runTool(NO_PORT + c.args);
    EXPECT_EQ(o.status, 2) << o.err;
    ASSERT_FALSE(o.errLines().empty());
    EXPECT_EQ(o.errLines()[0], c.line);
    EXPECT_TRUE(TestDir::contents(dir.path()).empty());
  }
}

// Each line of the rate change, and no ERROR line: the refusals are the search's own.
TEST(LinkBounds, AutoBinaryRateStepsDownToTheFastestTheDeviceTakes) {
  struct Case {
    std::string device;
    std::vector<std::string> lines;  // in order among the others
  };
  std::vector<Case> cases = {
      {"sim://",
       {"INFO:root:Changed baudrate to 921600",
        "INFO:root:--binary_baudrate auto: 921600 bit/s, the fastest rate the device takes"}},
      {"sim://max_rate=230400",
       {"INFO:root:The device does not take 921600 bit/s",
        "INFO:root:The device does not take 460800 bit/s", "INFO:root:Changed baudrate to 230400",
        "INFO:root:--binary_baudrate auto: 230400 bit/s, the fastest rate the device takes"}},
      {"sim://max_rate=57600",
       {"INFO:root:The device does not take 115200 bit/s",
        "INFO:root:--binary_baudrate auto: the link stays at 57600 bit/s, the fastest rate the "
        "device takes"}},
  };
  // A raw TCP port runs at the rate of its server's line: no rate is asked of the device.
  const testsupport::ZorvaSim server(ZORVA_SIM_BINARY, {"--tcp", "0"});
  ASSERT_TRUE(server.ok()) << server.err();
  cases.push_back({server.ports()[0],
                   {"INFO:root:--binary_baudrate auto: the link stays at 57600 bit/s, the fastest "
                    "rate the port takes"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    TestDir dir("bounds-auto");
    const ShellOutcome o = runTool("--port " + c.device + " igc_download " + dir.path().string() +
                                   " --binary_baudrate auto");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(TestDir::contents(dir.path()).size(), 3u);
    EXPECT_FALSE(hasLineStarting(o, "ERROR:")) << o.err;
    std::size_t next = 0;
    for (const std::string& line : o.errLines())
      if (next < c.lines.size() && line == c.lines[next]) ++next;
    EXPECT_EQ(next, c.lines.size()) << o.err;
  }
}

// A device silent from the start (text or binary link) or from a frame in the middle of a
// transfer: one ERROR line says what was waited for, the exit status is 1, and each run ends in
// seconds where the attempts alone would take minutes.
struct SilentCase {
  const char* name;
  std::string port;
  std::string command;  // {out} is the folder of the run, with obstacles.db and zorva7.fw
  std::string line;
};

const std::string NOT_ANSWERED =
    " at 57600 bit/s within 1 s (--timeout 1): check that it is powered and its cable "
    "connected, that --speed is the rate it uses, and that no earlier run left it in binary "
    "mode (reset_device brings it back)";

const SilentCase SILENT_CASES[] = {
    {"device_info", "sim://silent", "device_info",
     "ERROR:root:The device did not answer on sim://silent" + NOT_ANSWERED},
    {"igc_list", "sim://silent", "igc_list",
     "ERROR:root:The device did not answer on sim://silent" + NOT_ANSWERED},
    {"igc_download", "sim://silent", "igc_download {out}",
     "ERROR:root:The device did not answer on sim://silent" + NOT_ANSWERED},
    {"flash_download", "sim://silent", "flash_download {out}/flash.bin",
     "ERROR:root:The device did not answer on sim://silent" + NOT_ANSWERED},
    {"upload_obstacle_database", "sim://silent", "upload_obstacle_database {out}/obstacles.db",
     "ERROR:root:The device did not answer on sim://silent" + NOT_ANSWERED},
    {"update_fw_safe", "sim://silent", "update_fw_safe {out}/zorva7.fw",
     "ERROR:root:The device did not answer on sim://silent" + NOT_ANSWERED},
    {"reset_device", "sim://silent", "reset_device",
     "ERROR:root:The device did not answer on sim://silent at 57600 bit/s within 1 s "
     "(--timeout 1): check that it is powered and its cable connected, and that --speed is the "
     "rate it uses"},
    {"baud_rate_change", "sim://silent=6", "igc_download {out} --binary_baudrate auto",
     "ERROR:root:The device did not answer the baud-rate change on sim://silent=6 within 1 s "
     "(--timeout 1; 1 attempt)"},
    {"flash_page", "sim://silent=8", "flash_download {out}/flash.bin",
     "ERROR:root:The device did not answer flash page 0 on sim://silent=8 within 1 s "
     "(--timeout 1; 1 attempt)"},
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.port << " " << c.command;
}

class TimeoutEndsTheWait : public ::testing::TestWithParam<SilentCase> {};

TEST_P(TimeoutEndsTheWait, ForASilentDevice) {
  const SilentCase& c = GetParam();
  TestDir dir("bounds-timeout");
  TestDir::write(dir / "obstacles.db", std::string(3000, 'o'));
  TestDir::write(dir / "zorva7.fw", TestDir::read(ZORVA_SAMPLE_FIRMWARE));
  std::string command = c.command;
  if (const auto at = command.find("{out}"); at != std::string::npos)
    command.replace(at, 5, dir.path().string());
  const ShellOutcome o = runTool("--port " + c.port + " " + command + " --timeout 1");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(hasLine(o, c.line)) << o.err;
  // No attempt waited a whole read timeout.
  EXPECT_EQ(o.err.find("(15 s without a byte)"), std::string::npos) << o.err;
  // No flight, no image came.
  EXPECT_EQ(TestDir::contents(dir.path()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(LinkBounds, TimeoutEndsTheWait, ::testing::ValuesIn(SILENT_CASES),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LinkBounds, SpeedAutoFindsTheDeviceAtTheRateItAnswers) {
  const struct {
    std::string args;
    std::string line;
  } cases[] = {
      {"--port sim://speed=19200 --speed auto device_info",
       "INFO:root:The device answers at 19200 bit/s (--speed auto; no answer at 57600 bit/s)"},
      {"--port sim://speed=4800 igc_list --speed auto --binary_baudrate auto",
       "INFO:root:The device answers at 4800 bit/s (--speed auto; no answer at 57600 bit/s)"},
      // No text link: the binary ping goes out at each rate, after the binary-mode request.
      {"--port sim://speed=9600 --speed auto reset_device",
       "INFO:root:The device answers at 9600 bit/s (--speed auto; no answer at 57600 bit/s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ShellOutcome o = runTool(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(hasLine(o, c.line)) << o.err;
  }
}

}  // namespace
