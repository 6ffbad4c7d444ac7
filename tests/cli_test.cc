// Runs the built zorva-serial binary as a user would and checks its output and exit status.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Outcome runTool(const std::string& args) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zorva-cli-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  const std::string cmd = std::string(ZORVA_SERIAL_BINARY) + " " + args + " >" +
                          (dir / "out").string() + " 2>" + (dir / "err").string() + " </dev/null";
  const int raw = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = slurp(dir / "out");
  o.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return o;
}

TEST(Cli, HelpAndVersion) {
  const Outcome help = runTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("ZORVA Serial Utility 1.4.5."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Baud rate, bits per second, defaults to 57600"), std::string::npos);
  EXPECT_NE(
      help.out.find("COM port. Typically COMX on Window, /dev/ttyUSB0 on Unix. Default COM1."),
      std::string::npos);
  EXPECT_NE(help.out.find("reset_device"), std::string::npos);
  EXPECT_NE(help.out.find("Resets the device."), std::string::npos);

  const Outcome version = runTool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.4.5"), std::string::npos);
}

TEST(Cli, UsageErrorsExitTwo) {
  for (const char* args : {"", "no_such_command", "--speed fast reset_device",
                           "--no-such-option reset_device", "reset_device extra"}) {
    const Outcome o = runTool(args);
    EXPECT_EQ(o.status, 2) << args << "\n" << o.err;
    EXPECT_EQ(o.err.find("Unable to open serial"), std::string::npos) << args;
  }
}

TEST(Cli, PortThatCannotBeOpenedGivesOneLineAndExitThree) {
  const Outcome o = runTool("--port /dev/zorva-no-such-port reset_device");
  EXPECT_EQ(o.status, 3);
  ASSERT_EQ(o.errLines().size(), 1u) << o.err;
  EXPECT_TRUE(o.errLines()[0].starts_with("ERROR:root:Unable to open serial: ")) << o.err;
  EXPECT_NE(o.err.find("No such file or directory"), std::string::npos) << o.err;
}

TEST(Cli, DefaultsAreCom1At57600) {
  const Outcome o = runTool("--verbose reset_device");
  EXPECT_EQ(o.status, 3);
  ASSERT_FALSE(o.errLines().empty());
  EXPECT_EQ(o.errLines()[0], "DEBUG:root:Opening port COM1 at 57600 bit/s");
  EXPECT_NE(o.err.find("ERROR:root:Unable to open serial: "), std::string::npos);
}

TEST(Cli, ResetDeviceAgainstTheSimulatedDevice) {
  const Outcome ok = runTool("--port sim:// reset_device");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("INFO:root:Resetting device"), std::string::npos) << ok.err;
}

TEST(Cli, SerialErrorInTheMiddleOfACommandExitsThree) {
  // The simulated adapter vanishes at the third ping.
  const Outcome o = runTool("--port sim://unplug=3 reset_device");
  EXPECT_EQ(o.status, 3) << o.err;
  ASSERT_FALSE(o.errLines().empty());
  EXPECT_TRUE(o.errLines().back().starts_with("ERROR:root:Exception ")) << o.err;
}

}  // namespace
