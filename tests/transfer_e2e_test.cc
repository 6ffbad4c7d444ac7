// The transfer commands end to end: the command line, the workflows and the links against the
// simulated device on a pseudo-terminal, through the same POSIX port code as with hardware, and on
// a line in memory, as on platforms without pseudo-terminals.

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include <memory>

#include "cli/cli.h"
#include "link/binary_communication.h"
#include "protocol/text_sentence.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/sim_device_port.h"
#include "support/test_dir.h"

namespace sim {

// For the test names: gtest shows a parameter it cannot print as its bytes.
void PrintTo(Host host, std::ostream* out) {
  *out << (host == Host::memory ? "in memory" : "on the platform's line");
}

}  // namespace sim

namespace {

using testsupport::TestDir;
using zorva::Bytes;
using Names = std::set<std::string>;

class TransferE2E : public ::testing::TestWithParam<sim::Host> {
 protected:
  // The device that the next "sim://" port opens on.
  void start(sim::DeviceConfig config = {}, std::optional<double> readTimeout = std::nullopt) {
    device_ = std::make_shared<sim::SimDevice>(std::move(config));
    simPort_.emplace(device_, GetParam(), readTimeout);
  }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "sim://"});
    return testsupport::runTool(std::move(args));
  }

  testsupport::LogCapture log_{base::log::Level::info};
  TestDir dir_{"e2e"};
  std::shared_ptr<sim::SimDevice> device_;
  std::optional<testsupport::SimDevicePort> simPort_;
};

Bytes pattern(std::size_t size) {
  Bytes out(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

TEST_P(TransferE2E, IgcDownloadWritesTheDevicesFlightsByteForByte) {
  const auto flights = sim::defaultContent().flights;
  ASSERT_EQ(flights.size(), 3u);
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy);
    sim::DeviceConfig config;
    if (noisy) {
      // A device with a GPS streaming in text mode and line noise before every binary answer.
      config.unrelatedSentences.push_back(protocol::deviceLine(sim::DEMO_GPS_SENTENCE));
      config.faults.noiseBytes = 16;
    }
    start(config);
    TestDir out("e2e-igc");
    ASSERT_EQ(run({"igc_download", out.path().string(), "--binary_baudrate", "115200"}), 0);
    Names expected;
    for (const auto& f : flights) {
      expected.insert(f.suggestedFileName);
      EXPECT_EQ(TestDir::read(out / f.suggestedFileName), f.igc) << f.suggestedFileName;
    }
    EXPECT_EQ(out.names(), expected);
    EXPECT_EQ(device_->resets(), 1u);
    EXPECT_TRUE(log_.withPrefix("ERROR:").empty());
  }
}

TEST_P(TransferE2E, IgcDownloadWithAnUnusableNameFailsAndKeepsTheEarlierFlight) {
  sim::DeviceConfig config;
  config.faults.infoOverrides[1] = "../..|011226|101500|3600|Ann|ZR|Club";
  start(config);
  EXPECT_EQ(run({"igc_download", dir_.path().string()}), 1);
  EXPECT_EQ(dir_.names(), Names{sim::defaultContent().flights[0].suggestedFileName});
  EXPECT_EQ(device_->resets(), 1u);
  EXPECT_EQ(log_.withPrefix("ERROR:"),
            std::vector<std::string>{"ERROR:root:Flight record 1 has an unusable file name "
                                     "b'../..'"});
}

TEST_P(TransferE2E, ObstacleUploadReachesTheDeviceByteForByte) {
  const Bytes database = pattern(5000);
  TestDir::write(dir_ / "obstacles.db", database);
  start();
  ASSERT_EQ(run({"upload_obstacle_database", (dir_ / "obstacles.db").string(), "--binary_baudrate",
                 "921600"}),
            0);
  EXPECT_EQ(device_->lastObstacleDatabase(), database);
  EXPECT_EQ(device_->resets(), 1u);
}

// An empty file would commit an empty database and take the device's obstacle warnings away:
// refused before the port opens unless asked for by name. The device holds a database first.
TEST_P(TransferE2E, AnEmptyObstacleDatabaseGoesOutOnlyWhenAskedFor) {
  TestDir::write(dir_ / "old.db", "the database the device holds");
  TestDir::write(dir_ / "empty.db", "");
  TestDir::write(dir_ / "one.db", "o");
  const std::string empty = (dir_ / "empty.db").string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::optional<Bytes> stored;  // what the device holds after the run
    std::string line;             // the line the run logs about the empty file, or none
  } cases[] = {
      {{empty},
       2,
       "the database the device holds",
       "ERROR:root:" + empty +
           " is empty: nothing to upload, and the device's database would be erased"},
      {{empty, "--allow-empty"},
       0,
       "",
       "WARNING:root:" + empty +
           " is empty: sent as asked (--allow-empty), which erases the device's database"},
      {{"--allow_empty", empty}, 0, "", ""},
      {{(dir_ / "one.db").string()}, 0, "o", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    start();
    ASSERT_EQ(run({"upload_obstacle_database", (dir_ / "old.db").string()}), 0);
    const std::size_t received = device_->rawReceived().size();
    log_.clear();
    std::vector<std::string> args = {"upload_obstacle_database"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args), c.status);
    EXPECT_EQ(device_->lastObstacleDatabase(), c.stored);
    if (!c.line.empty()) {
      EXPECT_TRUE(log_.has(c.line)) << c.line;
    }
    if (c.status == 2) {
      // Refused before the port opened: not a byte reached the device.
      EXPECT_EQ(device_->rawReceived().size(), received);
      EXPECT_EQ(log_.withPrefix("ERROR:"), std::vector<std::string>{c.line});
    } else {
      EXPECT_EQ(device_->resets(), 2u);
      EXPECT_TRUE(log_.withPrefix("ERROR:").empty());
    }
  }
}

TEST_P(TransferE2E, RefusedObstaclePageFailsWithoutCommit) {
  TestDir::write(dir_ / "obstacles.db", pattern(2000));
  sim::DeviceConfig config;
  // Frames 1-5 are the pings, 6 the baud-rate change, 7 page 0: page 1 is refused every time.
  config.faults.refuse(8, device_link::BinaryCommunication::MAX_RETRY);
  start(config);
  EXPECT_EQ(run({"upload_obstacle_database", (dir_ / "obstacles.db").string()}), 1);
  EXPECT_EQ(device_->lastObstacleDatabase(), std::nullopt);
  EXPECT_EQ(device_->resets(), 1u);
  EXPECT_TRUE(log_.has("ERROR:root:Error validating obstacle database"));
}

TEST_P(TransferE2E, FlashDownloadWritesTheDevicesImage) {
  start();
  const auto target = dir_ / "flash.bin";
  ASSERT_EQ(run({"flash_download", target.string(), "--binary_baudrate", "460800"}), 0);
  EXPECT_EQ(TestDir::read(target), sim::defaultContent().flashImage);
  EXPECT_EQ(dir_.names(), Names{"flash.bin"});
}

TEST_P(TransferE2E, RefusedFlashPageLeavesNoPartialFile) {
  TestDir::write(dir_ / "old.bin", "an earlier image");
  for (const auto& name : {"new.bin", "old.bin"}) {
    SCOPED_TRACE(name);
    sim::DeviceConfig config;
    // Frame 7 asks the geometry, 8 page 0: page 1 is refused every time.
    config.faults.refuse(9, device_link::BinaryCommunication::MAX_RETRY);
    start(config);
    EXPECT_EQ(run({"flash_download", (dir_ / name).string()}), 1);
    EXPECT_EQ(dir_.names(), Names{"old.bin"});
    EXPECT_EQ(TestDir::read(dir_ / "old.bin"), "an earlier image");
    EXPECT_EQ(device_->resets(), 1u);
    EXPECT_TRUE(log_.has("ERROR:root:Error downloading flash image"));
  }
}

// A flash page answer is the page or nothing: one of another length is damaged and asked for
// again; a page that never comes whole fails the download, with the page and both lengths said,
// and leaves an earlier image as it was.
TEST_P(TransferE2E, FlashAnswersOfAnotherLengthAreNoPages) {
  const struct {
    const char* options;
    std::optional<std::size_t> length;  // of every answer, when page 0 never comes whole
  } cases[] = {
      {"flash_answer=100", 100},
      {"flash_answer=0", 0},
      {"flash_answer=513", 513},
      {"flash_answer=100:9", std::nullopt},  // whole at the tenth attempt
      {"flash_answer=0:2,ownseq", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TestDir::write(dir_ / "flash.bin", "an earlier image");
    start(sim::parseSimulatorOptions(c.options));
    const int status = run({"flash_download", (dir_ / "flash.bin").string()});
    const auto errors = log_.withPrefix("ERROR:");
    if (c.length) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(TestDir::read(dir_ / "flash.bin"), "an earlier image");
      EXPECT_TRUE(log_.has("ERROR:root:Flash page 0 came with " + std::to_string(*c.length) +
                           " bytes, not the page size of 512 bytes"));
      EXPECT_EQ(errors.back(), "ERROR:root:Error downloading flash image");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(TestDir::read(dir_ / "flash.bin"), sim::defaultContent().flashImage);
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(dir_.names(), Names{"flash.bin"});
    EXPECT_EQ(device_->mode(), sim::Mode::text);
    log_.clear();
  }
}

// A device that answers one request late, after the read timeout (with the resend), alone and
// with a refusal after it, on every command that moves data, also one whose answers carry
// numbers of its own: each answer is kept with its own request, so the files are the device's
// and the device holds what was sent.
TEST_P(TransferE2E, LateAnswersAreKeptWithTheirOwnRequests) {
  const Bytes database = pattern(3000);
  TestDir::write(dir_ / "obstacles.db", database);
  TestDir::write(dir_ / "update.fw", testsupport::simulatedDeviceFirmware());
  const auto flights = sim::defaultContent().flights;
  // Binary frames 1-5 are the pings and 6 the baud-rate change; the late frame's resend is the
  // frame after it.
  const struct {
    std::string command;
    std::vector<std::string> faults;
  } cases[] = {
      {"flash_download", {"late=6", "late=9", "late=9,nack=10", "late=9,nack=11", "ownseq,late=9"}},
      {"igc_download", {"late=7", "late=8", "late=10", "late=10,nack=12"}},
      {"upload_obstacle_database", {"late=8", "late=8,nack=9", "late=8,nack=10"}},
      {"update_fw_safe", {"late=8", "late=8,nack=10", "ownseq,late=8,nack=12"}},
  };
  for (const auto& c : cases) {
    for (const auto& faults : c.faults) {
      SCOPED_TRACE(c.command + " sim://" + faults);
      start(sim::parseSimulatorOptions(faults), 0.2);
      TestDir out("e2e-late");
      std::vector<std::string> args = {c.command};
      if (c.command == "flash_download") args.push_back((out / "flash.bin").string());
      if (c.command == "igc_download") args.push_back(out.path().string());
      if (c.command == "upload_obstacle_database") args.push_back((dir_ / "obstacles.db").string());
      if (c.command == "update_fw_safe") args.push_back((dir_ / "update.fw").string());
      ASSERT_EQ(run(args), 0);
      EXPECT_TRUE(log_.withPrefix("ERROR:").empty());
      log_.clear();
      if (c.command == "flash_download") {
        EXPECT_EQ(TestDir::read(out / "flash.bin"), sim::defaultContent().flashImage);
      } else if (c.command == "igc_download") {
        ASSERT_EQ(out.names().size(), flights.size());
        for (const auto& f : flights)
          EXPECT_EQ(TestDir::read(out / f.suggestedFileName), f.igc);
      } else if (c.command == "upload_obstacle_database") {
        EXPECT_EQ(device_->lastObstacleDatabase(), database);
      } else {
        EXPECT_TRUE(device_->lastFirmwareContainer().has_value());
      }
      EXPECT_EQ(device_->mode(), sim::Mode::text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TransferE2E,
                         ::testing::Values(sim::Host::platform, sim::Host::memory),
                         [](const ::testing::TestParamInfo<sim::Host>& info) {
                           return info.param == sim::Host::memory ? "InMemory" : "OnPlatform";
                         });

// A device that stops answering at the select of its second flight: with the exit frame
// unanswered too it has stopped (exit 1, what was done is kept and said); with the exit frame
// answered it ended its list by silence (exit 0 and a warning).
TEST(SilentSelect, ADeviceThatStopsIsNotTakenForTheEndOfItsFlights) {
  const auto flights = sim::defaultContent().flights;
  const auto withDir = [](const std::vector<std::string>& args, const TestDir& out) {
    std::vector<std::string> full = {"--port", "sim://"};
    for (const auto& a : args)
      full.push_back(a == "{dir}" ? out.path().string() : a);
    return full;
  };
  // "silent=N" with N the frame that selects flight record 1, from a run without faults.
  const auto stopped = [&](const std::vector<std::string>& args) {
    auto device = std::make_shared<sim::SimDevice>();
    const testsupport::SimDevicePort port(device);
    TestDir out("e2e-select");
    EXPECT_EQ(testsupport::runTool(withDir(args, out)), 0);
    const auto frames = device->frames();
    for (std::size_t i = 0, selects = 0; i < frames.size(); ++i)
      if (frames[i].type == protocol::FRAME_SELECTRECORD && ++selects == 2)
        return "silent=" + std::to_string(i + 1);
    ADD_FAILURE() << "no second select";
    return std::string();
  };
  const struct {
    std::vector<std::string> args;  // {dir} for the output folder
    std::string faults;
    int status;
    std::vector<std::string> errors;
    bool warned;
  } cases[] = {
      {{"igc_download", "{dir}"},
       stopped({"igc_download", "{dir}"}),
       1,
       {"ERROR:root:Maximum number of retries reached for sendFrame",
        "ERROR:root:The device did not acknowledge the exit frame: it may stay in binary mode "
        "until reset_device is run or it is powered off and on",
        "ERROR:root:The device stopped answering: neither the select of flight record 1 nor the "
        "exit frame was answered, so its flights from record 1 on are unknown",
        "ERROR:root:1 flight downloaded before the device stopped, each file complete; run "
        "igc_download again once the device answers"},
       false},
      {{"igc_download", "{dir}", "--new-only"},
       stopped({"igc_download", "{dir}", "--new-only"}),
       1,
       {},
       false},
      {{"igc_list"},
       stopped({"igc_list"}),
       1,
       {"ERROR:root:Maximum number of retries reached for sendFrame",
        "ERROR:root:The device did not acknowledge the exit frame: it may stay in binary mode "
        "until reset_device is run or it is powered off and on",
        "ERROR:root:The device stopped answering: neither the select of flight record 1 nor the "
        "exit frame was answered, so its flights from record 1 on are unknown",
        "ERROR:root:1 flight listed before the device stopped; run igc_list again once the "
        "device answers"},
       false},
      {{"igc_list", "--json"}, stopped({"igc_list"}), 1, {}, false},
      {{"igc_download", "{dir}"}, "mute_select=1", 0, {}, true},
      {{"igc_list", "--json"}, "mute_select=1", 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " sim://" + c.faults);
    testsupport::LogCapture log(base::log::Level::info);
    auto device = std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions(c.faults));
    const testsupport::SimDevicePort port(device, sim::Host::platform, 0.1);
    TestDir out("e2e-select");
    const bool json = c.args.back() == "--json";
    if (json) ::testing::internal::CaptureStdout();
    EXPECT_EQ(testsupport::runTool(withDir(c.args, out)), c.status);
    if (json) {
      const std::string document = ::testing::internal::GetCapturedStdout();
      EXPECT_NE(document.find(c.status == 0 ? "\"complete\":true" : "\"complete\":false"),
                std::string::npos)
          << document;
    }
    const auto errors = log.withPrefix("ERROR:");
    if (!c.errors.empty()) {
      EXPECT_EQ(errors, c.errors);
    } else if (c.status != 0) {
      EXPECT_FALSE(errors.empty());
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(log.has("WARNING:root:The device did not answer the select of flight record 1: "
                      "taken for the end of its flights"),
              c.warned);
    if (c.args[0] == "igc_download") {
      // The first flight, whole; nothing else.
      EXPECT_EQ(out.names(), Names{flights[0].suggestedFileName});
      EXPECT_EQ(TestDir::read(out / flights[0].suggestedFileName), flights[0].igc);
    }
    EXPECT_EQ(device->mode(), c.status == 0 ? sim::Mode::text : sim::Mode::binary);
  }
}

// A request that no attempt got acknowledged is named after "Maximum number of retries reached
// for sendFrame", with what the device did with the attempts and what to try: a device silent
// from the start (the rate or the cable), one that falls silent after the link moved to another
// rate, and one whose answers to a flash page are lost, refused and damaged by turns. Binary
// frames count from 1: five pings, the rate change, the flash information, then the pages.
TEST(UnansweredRequest, TheLineAfterTheRetriesSaysWhatTheDeviceDidAndWhatToTry) {
  const struct {
    std::vector<std::string> args;  // {dir} for a folder of the run
    std::string faults;
    std::string next;  // the line after the first "Maximum number of retries ..."
  } cases[] = {
      {{"reset_device"},
       "silent",
       "INFO:root:No acknowledgement of the ping after 10 attempts: the device left all 10 "
       "unanswered. Check that the device is powered and the cable connected, and that --speed "
       "57600 is the rate the device uses"},
      {{"flash_download", "{dir}/flash.bin", "--binary_baudrate", "115200"},
       "silent=8",
       "INFO:root:No acknowledgement of flash page 0 after 10 attempts: the device left all 10 "
       "unanswered. The device stopped answering at 115200 bit/s: check its power and the cable, "
       "or give a lower --binary_baudrate than 115200, then power it off and on and run the "
       "command again"},
      {{"flash_download", "{dir}/flash.bin"},
       "lose=9-10,nack=11-13,corrupt=14-18",
       "INFO:root:No acknowledgement of flash page 1 after 10 attempts: the device refused 3, "
       "answered 5 with damaged, cut-off or late frames and left 2 unanswered. Check the cable "
       "and its plugs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " sim://" + c.faults);
    TestDir dir("e2e-unanswered");
    std::vector<std::string> args = {"--port", "sim://"};
    for (const auto& a : c.args)
      args.push_back(a.starts_with("{dir}") ? dir.path().string() + a.substr(5) : a);
    testsupport::LogCapture log(base::log::Level::info);
    const testsupport::SimDevicePort port(
        std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions(c.faults)), sim::Host::platform,
        0.05);
    EXPECT_EQ(testsupport::runTool(args), 1);
    const auto& lines = log.lines();
    const auto retries = std::find(lines.begin(), lines.end(),
                                   "ERROR:root:Maximum number of retries reached for sendFrame");
    ASSERT_NE(retries, lines.end());
    ASSERT_NE(retries + 1, lines.end());
    EXPECT_EQ(retries[1], c.next);
  }
}

}  // namespace
