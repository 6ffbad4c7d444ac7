// The log file of every run, through the built binary as a user runs it: where it goes, what it
// holds, how it is turned off, and that a folder that cannot be written never fails a command.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/shape.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShellOutcome;
using testsupport::TestDir;

// The tool with the environment of a user (no test switch), its state folder under `state`.
ShellOutcome runAsUser(const fs::path& state, const std::string& args,
                       const std::string& env = "") {
  return testsupport::shell("env -u ZORVA_NO_LOG_FILE XDG_STATE_HOME='" + state.string() + "' " +
                            env + " " ZORVA_SERIAL_BINARY " " + args + " </dev/null");
}

// The same run as a test sees it (no log file).
ShellOutcome runPlain(const std::string& args) {
  return testsupport::shell(ZORVA_SERIAL_BINARY " " + args + " </dev/null");
}

std::vector<fs::path> logsIn(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path());
  return out;
}

// The file's log lines without their time.
std::vector<std::string> logLines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(TestDir::read(file));
  constexpr std::string_view TIME = "##:##:##.### ";
  for (std::string line; std::getline(in, line);)
    if (line.size() >= TIME.size() && testsupport::matchesShape(line.substr(0, TIME.size()), TIME))
      out.push_back(line.substr(TIME.size()));
  return out;
}

TEST(LogFileRun, AFailedRunLeavesItsWholeLogAndNamesIt) {
  TestDir dir("logrun");
  const std::string args = "--port sim://nack=all reset_device";
  const ShellOutcome plain = runPlain(args);
  const ShellOutcome o = runAsUser(dir.path(), args);
  EXPECT_EQ(o.status, 1);
  const auto logs = logsIn(dir / "zorva-serial");
  ASSERT_EQ(logs.size(), 1u) << o.err;
  EXPECT_TRUE(testsupport::matchesShape(logs[0].filename().string(),
                                        "####-##-##_##-##-##_reset_device.log"))
      << logs[0];
  // The terminal shows what it shows without the file, then one line naming it.
  EXPECT_EQ(o.err, plain.err + "INFO:root:The log of this run is in " + logs[0].string() + "\n");
  const std::string text = TestDir::read(logs[0]);
  EXPECT_TRUE(text.starts_with("zorva-serial 1.4.5 run of ")) << text;
  EXPECT_NE(text.find("Command line: " ZORVA_SERIAL_BINARY " " + args + "\n"), std::string::npos)
      << text;
  // The wire trace is there although --verbose was not given.
  EXPECT_NE(text.find("DEBUG:root:Sent EXIT seq="), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG:root:Received NACK seq="), std::string::npos) << text;
}

TEST(LogFileRun, TheFileHoldsTheVerboseTerminalLinesEscapedTheSameWay) {
  TestDir dir("logrun");
  // Flight names and pilots come from the device: the trace holds its bytes in escaped form.
  const ShellOutcome o = runAsUser(dir.path(), "--verbose --port sim://flights=2 igc_list");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto logs = logsIn(dir / "zorva-serial");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logLines(logs[0]), o.errLines());
  const std::string text = TestDir::read(logs[0]);
  for (const char c : text) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  }
}

TEST(LogFileRun, OptionAndVariableChooseTheFileOrNone) {
  TestDir dir("logrun");
  const std::string args = "--port sim:// reset_device";
  EXPECT_EQ(runAsUser(dir.path(), "--no-log-file " + args).status, 0);
  EXPECT_EQ(runAsUser(dir.path(), args, "ZORVA_NO_LOG_FILE=1").status, 0);
  EXPECT_TRUE(logsIn(dir / "zorva-serial").empty());

  const fs::path chosen = dir / "chosen.log";
  const ShellOutcome o = runAsUser(dir.path(), "--log-file " + chosen.string() + " " + args);
  EXPECT_EQ(o.status, 0);
  const std::string resetLines =
      "INFO:root:Resetting device\n"
      "INFO:root:Device reset: it left binary mode and is back in text mode\n";
  EXPECT_EQ(o.err, resetLines);
  EXPECT_TRUE(logsIn(dir / "zorva-serial").empty());
  EXPECT_NE(TestDir::read(chosen).find("DEBUG:root:Sent EXIT"), std::string::npos);

  // A successful run in the folder says nothing of its file.
  const ShellOutcome quiet = runAsUser(dir.path(), args);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, resetLines);
  EXPECT_EQ(logsIn(dir / "zorva-serial").size(), 1u);
}

TEST(LogFileRun, AFolderThatCannotBeWrittenCostsOneWarningNotTheCommand) {
  TestDir dir("logrun");
  // Tests run as root, which may write anywhere: a folder under a regular file cannot be made by
  // anyone.
  TestDir::write(dir / "plain-file", "");
  const std::string args = "--port sim://nack=all reset_device";
  const ShellOutcome plain = runPlain(args);
  for (const std::string& how :
       {std::string(), "--log-file " + (dir / "plain-file" / "x.log").string()}) {
    const ShellOutcome o = runAsUser(dir / "plain-file", how + " " + args);
    EXPECT_EQ(o.status, 1) << how;
    ASSERT_FALSE(o.errLines().empty()) << how;
    EXPECT_TRUE(
        o.errLines()[0].starts_with("WARNING:root:No log file for this run: could not "
                                    "create " +
                                    (dir / "plain-file").string()))
        << o.err;
    EXPECT_EQ(o.err.substr(o.err.find('\n') + 1), plain.err) << how;
  }
}

// The last line of the file, whatever the outcome.
TEST(LogFileRun, EveryLogEndsWithTheExitStatusAndTheTimeTheRunTook) {
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"--port sim:// reset_device", 0},
      {"--port sim://nack=all reset_device", 1},
      {"--record /zorva-no-such-folder/run.rec --port sim:// reset_device", 2},
      {"--port /dev/zorva-no-such-port reset_device", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TestDir dir("logrun");
    const ShellOutcome o = runAsUser(dir.path(), c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    const auto logs = logsIn(dir / "zorva-serial");
    ASSERT_EQ(logs.size(), 1u);
    std::string text = TestDir::read(logs[0]);
    ASSERT_TRUE(text.ends_with("\n"));
    text.pop_back();
    const std::string last = text.substr(text.rfind('\n') + 1);
    EXPECT_TRUE(testsupport::matchesShape(
        last, "Exit status " + std::to_string(c.status) + " after #.### s"))
        << last;
  }
}

// A long upload's default log keeps the start and the end of the trace and every byte of the
// exchanges around a refused page; --verbose keeps every line.
TEST(LogFileRun, ALongTransferLeavesABoundedLogWithTheTroubleWhole) {
  TestDir dir("logrun");
  const auto database = dir / "obstacles.db";
  TestDir::write(database, std::string(1 << 20, 'o'));  // 2048 pages
  const std::string args = "--port sim://nack=1000 upload_obstacle_database " + database.string();
  const ShellOutcome o = runAsUser(dir.path(), args);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto logs = logsIn(dir / "zorva-serial");
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = TestDir::read(logs[0]);
  EXPECT_LT(text.size(), 150'000u);
  EXPECT_NE(text.find("DEBUG:root:Received NACK"), std::string::npos);
  // The page sent again, with every byte of it.
  const std::string page(512, 'o');
  const std::size_t resend = text.find("attempt=2/10");
  ASSERT_NE(resend, std::string::npos);
  const std::string resendLine = text.substr(resend, text.find('\n', resend) - resend);
  EXPECT_NE(resendLine.find(page), std::string::npos) << resendLine;
  EXPECT_NE(text.find(" lines left out in all"), std::string::npos);

  TestDir verbose("logrun");
  const ShellOutcome all = runAsUser(verbose.path(), "--verbose " + args + " 2>/dev/null");
  ASSERT_EQ(all.status, 0);
  const auto full = logsIn(verbose / "zorva-serial");
  ASSERT_EQ(full.size(), 1u);
  std::size_t sent = 0;
  for (const std::string& line : logLines(full[0]))
    sent += line.starts_with("DEBUG:root:Sent OBSTFILEUPLOAD") ? 1 : 0;
  EXPECT_EQ(sent, 2050u);  // every page, the refused one twice, and the commit
}

}  // namespace
