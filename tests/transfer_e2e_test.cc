// The transfer commands end to end: the command line, the workflows and the links against the
// simulated device on a pseudo-terminal, through the same POSIX port code as with hardware, and on
// a line in memory, as on platforms without pseudo-terminals.

#include <optional>

#include <gtest/gtest.h>

#include <memory>

#include "sim/sim_port.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/sim_device_port.h"
#include "support/test_dir.h"
#include "tool/cli/cli.h"
#include "tool/link/binary_communication.h"
#include "tool/protocol/text_sentence.h"

namespace sim {

// For the test names: gtest shows a parameter it cannot print as its bytes.
void PrintTo(Host host, std::ostream* out) {
  *out << (host == Host::memory ? "in memory" : "on the platform's line");
}

}  // namespace sim

namespace {

using testsupport::TestDir;
using tool::Bytes;
using Names = std::set<std::string>;

class TransferE2E : public ::testing::TestWithParam<sim::Host> {
 protected:
  // The device that the next "sim://" port opens on.
  void start(sim::DeviceConfig config = {}) {
    device_ = std::make_shared<sim::SimDevice>(std::move(config));
    simPort_.emplace(device_, GetParam());
  }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "sim://"});
    return testsupport::runTool(std::move(args));
  }

  testsupport::LogCapture log_{tool::log::Level::info};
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
      config.unrelatedSentences.push_back(tool::deviceLine(sim::DEMO_GPS_SENTENCE));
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

TEST_P(TransferE2E, RefusedObstaclePageFailsWithoutCommit) {
  TestDir::write(dir_ / "obstacles.db", pattern(2000));
  sim::DeviceConfig config;
  // Frames 1-5 are the pings, 6 the baud-rate change, 7 page 0: page 1 is refused every time.
  config.faults.refuse(8, tool::BinaryCommunication::MAX_RETRY);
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
    config.faults.refuse(9, tool::BinaryCommunication::MAX_RETRY);
    start(config);
    EXPECT_EQ(run({"flash_download", (dir_ / name).string()}), 1);
    EXPECT_EQ(dir_.names(), Names{"old.bin"});
    EXPECT_EQ(TestDir::read(dir_ / "old.bin"), "an earlier image");
    EXPECT_EQ(device_->resets(), 1u);
    EXPECT_TRUE(log_.has("ERROR:root:Error downloading flash image"));
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TransferE2E,
                         ::testing::Values(sim::Host::platform, sim::Host::memory),
                         [](const ::testing::TestParamInfo<sim::Host>& info) {
                           return info.param == sim::Host::memory ? "InMemory" : "OnPlatform";
                         });

}  // namespace
