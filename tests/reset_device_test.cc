// reset_device end to end: the command's own code against the simulated device on a
// pseudo-terminal, and the whole command line with "sim://" ports.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "link/binary_communication.h"
#include "sim/sim_port.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/sim_device_port.h"

namespace {

using device_link::BinaryCommunication;
using zorva::Bytes;

constexpr double SHORT_TIMEOUT = 0.05;  // seconds; a silent device costs one per attempt

// Runs the reset_device command on a SimPort around `device`.
cli::ExitCode resetDevice(const std::shared_ptr<sim::SimDevice>& device, double timeout) {
  CLI::App app;
  const cli::CommandActions actions = cli::setupResetDevice(*app.add_subcommand("reset_device"));
  cli::Config config;
  config.s = std::make_unique<sim::SimPort>(device, serial::PortSettings{57600, timeout});
  return actions.run(config);
}

Bytes binaryModeSentence() {
  return Bytes(protocol::BINARY_MODE_SENTENCE) + Bytes(protocol::ZORVA_EOL);
}

TEST(ResetDevice, PingsFiveTimesThenSendsTheExitFrame) {
  testsupport::LogCapture log(base::log::Level::info);
  const auto device = std::make_shared<sim::SimDevice>();
  EXPECT_EQ(resetDevice(device, serial::DEFAULT_READ_TIMEOUT), cli::ExitCode::success);

  Bytes expected = binaryModeSentence();
  for (std::uint16_t seq = 0x1234; seq <= 0x1238; ++seq) {
    expected += protocol::wireForm(protocol::createFramePing(seq));
  }
  expected += protocol::wireForm(protocol::createFrameExit(0x1239));
  EXPECT_EQ(zorva::bytesLiteral(device->rawReceived()), zorva::bytesLiteral(expected));
  EXPECT_EQ(device->textLines(), std::vector<Bytes>{"$PZRVX"});
  EXPECT_EQ(device->frames().size(), 6u);
  EXPECT_EQ(device->resets(), 1u);
  EXPECT_EQ(device->mode(), sim::Mode::text);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO:root:Resetting device"});
}

TEST(ResetDevice, SilentDeviceStillGetsTheExitFrame) {
  testsupport::LogCapture log(base::log::Level::info);
  sim::DeviceConfig config;
  config.faults.silence();
  const auto device = std::make_shared<sim::SimDevice>(config);
  EXPECT_EQ(resetDevice(device, SHORT_TIMEOUT), cli::ExitCode::failure);

  // The first ping fails its ten attempts and ends the synchronisation; the exit frame goes out
  // anyway, with the sequence number that was never acknowledged, in the few short attempts
  // for a device that fell silent.
  Bytes expected = binaryModeSentence();
  for (int attempt = 0; attempt < BinaryCommunication::MAX_RETRY; ++attempt) {
    expected += protocol::wireForm(protocol::createFramePing(0x1234));
  }
  for (int attempt = 0; attempt < BinaryCommunication::QUICK_EXIT_ATTEMPTS; ++attempt) {
    expected += protocol::wireForm(protocol::createFrameExit(0x1234));
  }
  EXPECT_EQ(zorva::bytesLiteral(device->rawReceived()), zorva::bytesLiteral(expected));
  EXPECT_EQ(device->resets(), 0u);
  std::vector<std::string> lines = log.lines();
  // The first silent read timeout of the synchronisation is said once (SilenceNotice).
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("INFO:root:The device does not answer on ")) << lines[0];
  lines.erase(lines.begin());
  // And the first silent attempt of the exit frame (RequestNotice).
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[3].starts_with("INFO:root:The device does not answer the exit frame on "))
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with("trying 2 more times, for at most 1 s (Ctrl+C stops)"))
      << lines[3];
  lines.erase(lines.begin() + 3);
  // Each request that went unacknowledged is named, with what the device did.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR:root:Maximum number of retries reached for sendFrame",
                       "INFO:root:No acknowledgement of the ping after 10 attempts: the device "
                       "left all 10 unanswered. Check that the device is powered and the cable "
                       "connected, and that --speed 57600 is the rate the device uses",
                       "INFO:root:Resetting device",
                       "ERROR:root:Maximum number of retries reached for sendFrame",
                       "INFO:root:No acknowledgement of the exit frame after 3 attempts: the "
                       "device left all 3 unanswered",
                       "ERROR:root:The device did not acknowledge the exit frame: it may stay in "
                       "binary mode until reset_device is run or it is powered off and on",
                   }));
}

TEST(ResetDevice, DeviceThatAnswersLateInTheRetries) {
  testsupport::LogCapture log(base::log::Level::info);
  // The third ping is refused nine times and acknowledged at its tenth attempt.
  sim::DeviceConfig config;
  config.faults.refuse(3, 9);
  const auto device = std::make_shared<sim::SimDevice>(config);
  EXPECT_EQ(resetDevice(device, serial::DEFAULT_READ_TIMEOUT), cli::ExitCode::success);
  const std::vector<protocol::Frame> frames = device->frames();
  ASSERT_EQ(frames.size(), 5u + 9u + 1u);
  for (std::size_t i = 2; i < 12; ++i)
    EXPECT_EQ(frames[i].seq, 0x1236) << i;
  EXPECT_EQ(frames.back().type, protocol::FRAME_EXIT);
  EXPECT_EQ(frames.back().seq, 0x1239);
  EXPECT_EQ(device->resets(), 1u);
}

int runCli(std::vector<std::string> args) {
  sim::registerSimulator();
  return testsupport::runTool(std::move(args));
}

TEST(ResetDeviceCli, ExitStatusFromTheSimulatedDevice) {
  struct Case {
    const char* port;
    cli::ExitCode code;
    const char* lastLine;
  };
  const Case cases[] = {
      {"sim://", cli::ExitCode::success,
       "INFO:root:Device reset: it left binary mode and is back in text mode"},
      {"sim://nack=all", cli::ExitCode::failure,
       "INFO:root:Device not reset: it answered neither the pings nor the exit frame"},
      {"sim://nack=6-20", cli::ExitCode::failure,
       "INFO:root:Device not reset: it answered the pings but not the exit frame"},
      {"sim://bogus", cli::ExitCode::port,
       "ERROR:root:Unable to open serial: unknown simulator option bogus"},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log(base::log::Level::info);
    EXPECT_EQ(runCli({"--port", c.port, "reset_device"}), static_cast<int>(c.code)) << c.port;
    ASSERT_FALSE(log.lines().empty()) << c.port;
    EXPECT_EQ(log.lines().back(), c.lastLine) << c.port;
  }
}

TEST(ResetDeviceCli, DeviceUnpluggedInTheMiddleEndsTheCommandWithAPortError) {
  for (const sim::Host host : {sim::Host::platform, sim::Host::memory}) {
    SCOPED_TRACE(host == sim::Host::memory ? "in memory" : "on the platform's line");
    testsupport::LogCapture log(base::log::Level::info);
    sim::DeviceConfig config;
    config.faults.unplugAtFrame = 3;
    const testsupport::SimDevicePort port(std::make_shared<sim::SimDevice>(config), host);
    EXPECT_EQ(testsupport::runTool({"--port", "sim://", "reset_device"}),
              static_cast<int>(cli::ExitCode::port));
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    const std::string error = lines[lines.size() - 3];
    EXPECT_TRUE(error.starts_with("ERROR:root:Exception ")) << error;
    EXPECT_TRUE(error.ends_with(": device disconnected")) << error;
    // The binary-mode request had gone out: the user learns what became of the port and where
    // the device may stay.
    EXPECT_EQ(lines[lines.size() - 2],
              "INFO:root:The port closed: the adapter was unplugged or lost its power. Plug it in "
              "again; the device was in binary mode and may still be: once the port is back, run "
              "reset_device, or power the device off and on, before another command");
    EXPECT_EQ(lines.back(),
              "INFO:root:Device not reset: the port failed before the exit frame was "
              "acknowledged");
  }
}

}  // namespace
