// A run recorded with --record against the simulated device under each kind of fault plays back
// on sim://play=FILE with the same log lines, files and exit status; a recording that differs
// from what the tool sends stops where it differs; a recording that cannot be played is a usage
// error. In this process, as the command line runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "serial/interrupt.h"
#include "serial/port_recording.h"
#include "serial/port_table.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/shape.h"
#include "support/test_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogCapture;
using testsupport::runTool;
using testsupport::TestDir;

struct Outcome {
  int status = -1;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;  // in the output folder
};

// Runs the command with `port`; `{out}` in the arguments is the output folder.
Outcome run(const std::string& port, std::vector<std::string> args, const fs::path& out,
            const std::vector<std::string>& before = {}) {
  fs::create_directories(out);
  for (auto& a : args)
    if (const auto at = a.find("{out}"); at != std::string::npos) a.replace(at, 5, out.string());
  args.insert(args.begin(), {"--port", port});
  args.insert(args.begin(), before.begin(), before.end());
  Outcome o;
  {
    LogCapture capture(base::log::Level::info);
    o.status = runTool(args);
    o.lines = capture.lines();
  }
  // The closing line says where the output went and how long the job took: neither is the
  // recording's.
  for (std::string& line : o.lines) {
    line = testsupport::withoutJobTime(std::move(line));
    for (auto at = line.find(out.string()); at != std::string::npos; at = line.find(out.string()))
      line.replace(at, out.string().size(), "{out}");
  }
  o.files = TestDir::contents(out);
  return o;
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override { sim::registerSimulator(); }
  TestDir dir_{"recording"};
  // "quick://OPTIONS": the simulated device with a read timeout of 0.2 s instead of 15 s, so that
  // recording a silent device, or one whose damaged answers end in silence, takes seconds; the
  // playback waits for none of it.
  const serial::ScopedScheme quick_{
      "quick://", [](const std::string& options, const serial::PortSettings& settings) {
        serial::PortSettings shortened = settings;
        shortened.timeout = 0.2;
        return std::make_unique<sim::SimPort>(
            std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions(options)), shortened);
      }};
};

// The line said while a silent device is waited for names the port in use and its read
// timeout: the recording's own port and the test's shortened timeout differ from the playback's.
// The waiting lines name the port and its read timeout, which differ between the two runs.
std::vector<std::string> withoutWaitingDetails(std::vector<std::string> lines) {
  const std::string waiting = "INFO:root:The device does not answer ";
  for (std::string& line : lines)
    if (line.starts_with(waiting)) line = line.substr(0, line.find(" on ")) + " ...";
  return lines;
}

// One run to record: its port, its arguments ({db} and {fw} are the obstacle database and the
// firmware of the test, {out} its output folder) and the exit status it ends with.
struct RecordedCase {
  const char* name;
  std::string port;
  std::vector<std::string> args;
  int status;
};

const RecordedCase RECORDED_CASES[] = {
    {"igc_download", "sim://", {"igc_download", "{out}"}, 0},
    {"upload_refused_for_good", "sim://nack=6-60", {"upload_obstacle_database", "{db}"}, 1},
    {"upload_refused_once", "sim://nack=6", {"upload_obstacle_database", "{db}"}, 0},
    {"reset_refused", "sim://nack=all", {"reset_device"}, 1},
    {"igc_download_corrupt", "sim://corrupt=5-7", {"igc_download", "{out}"}, 0},
    {"flash_download_corrupt", "quick://corrupt=3-20", {"flash_download", "{out}/flash.bin"}, 1},
    {"upload_silent", "quick://silent=4", {"upload_obstacle_database", "{db}"}, 1},
    {"reset_silent", "quick://silent", {"reset_device"}, 1},
    {"upload_unplugged", "sim://unplug=4", {"upload_obstacle_database", "{db}"}, 3},
    {"igc_list_noise", "sim://noise=3,flights=5,block=64", {"igc_list"}, 0},
    {"update_fw_safe", "sim://", {"update_fw_safe", "{fw}"}, 0},
    {"update_fw_recovery",
     "sim://bootloader",
     {"update_fw_recovery", "{fw}", "--timeout", "10"},
     0},
    {"update_fw_recovery_refused",
     "sim://bootloader,refuse_page=64:6",
     {"update_fw_recovery", "{fw}", "--timeout", "10"},
     1},
    {"update_fw_recovery_rts_dtr",
     "sim://",
     {"update_fw_recovery", "{fw}", "--rts_dtr_reset", "--timeout", "10"},
     0},
    {"device_info_unknown", "sim://", {"device_info", "DeviceName", "NoSuchThing"}, 1},
};

void PrintTo(const RecordedCase& c, std::ostream* os) {
  *os << c.port << " " << c.args[0];
}

class EveryFault : public Recording, public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(EveryFault, PlaysBackWithTheSameLinesFilesAndStatus) {
  TestDir::write(dir_ / "obstacles.db", std::string(3000, 'o'));
  TestDir::write(dir_ / "zorva7.fw", testsupport::simulatedDeviceFirmware());
  const RecordedCase& c = GetParam();
  std::vector<std::string> args = c.args;
  for (auto& a : args) {
    if (a == "{db}") a = (dir_ / "obstacles.db").string();
    if (a == "{fw}") a = (dir_ / "zorva7.fw").string();
  }
  const fs::path recording = dir_ / "run.rec";
  const Outcome recorded = run(c.port, args, dir_ / "recorded", {"--record", recording.string()});
  EXPECT_EQ(recorded.status, c.status) << c.port << " " << args[0];
  const Outcome played = run("sim://play=" + recording.string(), args, dir_ / "played");
  EXPECT_EQ(played.status, recorded.status) << c.port << " " << args[0];
  EXPECT_EQ(withoutWaitingDetails(played.lines), withoutWaitingDetails(recorded.lines))
      << c.port << " " << args[0];
  EXPECT_EQ(played.files, recorded.files) << c.port << " " << args[0];
}

INSTANTIATE_TEST_SUITE_P(Recording, EveryFault, ::testing::ValuesIn(RECORDED_CASES),
                         [](const ::testing::TestParamInfo<RecordedCase>& info) {
                           return std::string(info.param.name);
                         });

// A stop while a recovery update flashes does not cut it (the image is finished, then 130): the
// recording shows where the stop came, and the playback hears it there, with the same lines and
// status. The stop is asked for as the progress line of the sixth page is logged.
TEST_F(Recording, AStopHeldOffByTheFlashingPlaysBackWhereItCame) {
  zorva::ExtendedEntry entry = testsupport::simulatedDeviceEntry();
  entry.data = std::string(12 * 512, 'k');
  TestDir::write(dir_ / "twelve.fw", *zorva::FirmwareWriter().generateFirmware({entry}));
  const std::string fw = (dir_ / "twelve.fw").string();
  const std::string recording = (dir_ / "held.rec").string();
  const auto runStopped = [&](std::vector<std::string> args) {
    Outcome o;
    base::log::setThreshold(base::log::Level::info);
    base::log::setSink([&](const std::string& line) {
      o.lines.push_back(line);
      if (line == "INFO:root:Transmitting: 45.45%") serial::requestInterruption();
    });
    o.status = runTool(std::move(args));
    base::log::setSink({});
    serial::clearInterruption();
    return o;
  };
  const Outcome recorded =
      runStopped({"--record", recording, "--port", "sim://bootloader", "update_fw_recovery", fw});
  EXPECT_EQ(recorded.status, 130);
  ASSERT_TRUE(std::find(recorded.lines.begin(), recorded.lines.end(),
                        "INFO:root:The firmware image is complete: 12 pages and the end marker "
                        "written; stopping as asked") != recorded.lines.end());
  // The playback hears of the stop at the same page, from the recording alone.
  const Outcome played = run("sim://play=" + recording, {"update_fw_recovery", fw}, dir_ / "out");
  EXPECT_EQ(played.status, 130);
  // The time left is reckoned from each run's own pace.
  const auto withoutTime = [](std::vector<std::string> lines) {
    for (std::string& line : lines)
      if (const auto at = line.find(" (about "); at != std::string::npos)
        line.erase(at, line.find(')', at) - at + 1);
    return lines;
  };
  EXPECT_EQ(withoutTime(played.lines), withoutTime(recorded.lines));
}

// The simulated device cannot be told a hostile name on the command line: a device of the test's
// own sends one, and its recording plays back without a file outside the output folder.
TEST_F(Recording, AHostileFlightNamePlaysBackInsideTheOutputFolder) {
  sim::DeviceConfig config;
  config.faults.infoOverrides[1] = "../../escaped.IGC|2026-01-01|10:00:00|01:00:00|P|C|K";
  const serial::ScopedScheme hostile(
      "hostile://", [&](const std::string&, const serial::PortSettings& settings) {
        return std::make_unique<sim::SimPort>(std::make_shared<sim::SimDevice>(config), settings);
      });
  const fs::path recording = dir_ / "hostile.rec";
  const Outcome recorded = run("hostile://", {"igc_download", "{out}"}, dir_ / "a" / "recorded",
                               {"--record", recording.string()});
  const Outcome played =
      run("sim://play=" + recording.string(), {"igc_download", "{out}"}, dir_ / "b" / "played");
  EXPECT_EQ(played.status, recorded.status);
  EXPECT_EQ(played.lines, recorded.lines);
  EXPECT_EQ(played.files, recorded.files);
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"a", "b", "hostile.rec"}));
  EXPECT_EQ(dir_.names(dir_ / "b"), (std::set<std::string>{"played"}));
}

TEST_F(Recording, OneByteChangedInTheToolsDirectionStopsThereOnce) {
  const fs::path recording = dir_ / "reset.rec";
  ASSERT_EQ(run("sim://", {"reset_device"}, dir_ / "r", {"--record", recording.string()}).status,
            0);
  std::string text = TestDir::read(recording);
  std::string error;
  const auto parsed = serial::parseRecording(text, error);
  ASSERT_TRUE(parsed) << error;
  // The first text sentence the tool sent: its offset counts every byte the tool sent before.
  std::size_t offset = 0;
  int sent = 0;
  std::string original;
  zorva::Bytes bytes;
  for (const auto& e : parsed->events) {
    if (e.kind != serial::PortEvent::Kind::sent) continue;
    if (e.bytes.starts_with("$P") && ++sent == 1) {
      original = zorva::bytesLiteral(e.bytes);
      bytes = e.bytes;
      break;
    }
    offset += e.bytes.size();
  }
  ASSERT_EQ(original.substr(0, 4), "b'$P") << original;
  std::string changed = original;
  changed[3] = '#';  // the sentence's second byte
  text.replace(text.find(original), original.size(), changed);
  TestDir::write(recording, text);
  zorva::Bytes expected = bytes;
  expected[1] = '#';

  const Outcome played = run("sim://play=" + recording.string(), {"reset_device"}, dir_ / "p");
  EXPECT_EQ(played.status, 1);
  std::size_t warnings = 0;
  for (const auto& line : played.lines) {
    if (!line.starts_with("WARNING:root:Playback:")) continue;
    ++warnings;
    EXPECT_EQ(line, "WARNING:root:Playback: the tool differs from the recording at offset " +
                        std::to_string(offset + 1) + " of what the tool sent: expected " +
                        zorva::bytesLiteral(expected.substr(1, 16)) + ", got " +
                        zorva::bytesLiteral(bytes.substr(1, 16)) +
                        "; the recorded device answers no more");
  }
  EXPECT_EQ(warnings, 1u);
}

TEST_F(Recording, ARecordingThatCannotBePlayedIsAUsageError) {
  const std::string start = "zorva-serial recording 1\nversion 1.4.5\n";
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"",
       "line 1: not a recording: a recording begins with the line \"zorva-serial recording 1\""},
      {"hello\n",
       "line 1: not a recording: a recording begins with the line \"zorva-serial recording 1\""},
      {"zorva-serial recording 2\nend\n", "line 1: a recording of format 2"},
      {start + "0.000 open rate=57600 rts=1 dtr=1\n1.0 sent b'\\x0", "line 4: the file ends"},
      {start + "0.000 open rate=57600 rts=1 dtr=1\n", "line 4: no end line"},
      {start + "0.000 open rate=57600 rts=1 dtr=1\n1.0 sent b'\\q'\nend\n",
       "line 4: a malformed event"},
      {start + "0.000 opened\nend\n", "line 3: a malformed event"},
      {start + "soon sent b'x'\nend\n", "line 3: not an event"},
      {start + "end\n", "the recording holds no port that opened"},
  };
  for (const auto& c : cases) {
    TestDir::write(dir_ / "bad.rec", c.text);
    const Outcome o =
        run("sim://play=" + (dir_ / "bad.rec").string(), {"reset_device"}, dir_ / "out");
    EXPECT_EQ(o.status, 2) << c.text;
    ASSERT_EQ(o.lines.size(), 1u) << c.text;
    EXPECT_TRUE(o.lines[0].starts_with("ERROR:root:Unable to play the recording " +
                                       (dir_ / "bad.rec").string() + ": " + c.why))
        << o.lines[0];
  }
  const Outcome missing =
      run("sim://play=" + (dir_ / "none.rec").string(), {"reset_device"}, dir_ / "out");
  EXPECT_EQ(missing.status, 2);
}

}  // namespace
