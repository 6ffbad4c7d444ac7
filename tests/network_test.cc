// socket:// and rfc2217:// end to end against real servers on the loopback interface: ser2net in
// front of a pseudo-terminal that hosts the simulated device, and an independent RFC 2217 server
// (python3-serial's) that records the modem-line changes. The device on the pseudo-terminal
// listens at the rate the server set there and drops what comes at another, so a command that
// works after a rate change proves the change went through the network.

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "serial/host/pty.h"
#include "serial/port_table.h"
#include "sim/sim_device.h"
#include "support/log_capture.h"
#include "support/network_servers.h"
#include "support/run_tool.h"
#include "support/test_dir.h"
#include "zorva/firmware.h"

namespace {

using testsupport::Ser2net;
using testsupport::TestDir;
using zorva::Bytes;

// A simulated device on a pseudo-terminal behind ser2net.
class NetworkE2E : public ::testing::Test {
 protected:
  // Starts the device and ser2net in front of it, the pty set to `serverRate` at first.
  void start(Ser2net::Kind kind, std::uint32_t serverRate, sim::DeviceConfig config = {}) {
    device_ = std::make_shared<sim::SimDevice>(std::move(config));
    host_.emplace(device_);
    server_.emplace(host_->slavePath(), serverRate, kind, dir_.path());
    if (!server_->ok()) GTEST_SKIP() << server_->why();
  }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", server_->portName()});
    return testsupport::runTool(std::move(args));
  }

  std::string file(const std::string& name, const Bytes& content) {
    TestDir::write(dir_ / name, content);
    return (dir_ / name).string();
  }

  testsupport::LogCapture log_{base::log::Level::debug};
  TestDir dir_{"net"};
  std::shared_ptr<sim::SimDevice> device_;
  std::optional<serial::PtyDeviceHost> host_;
  std::optional<Ser2net> server_;
};

// Waits at most 5 s for what the device does after the tool has gone (the last bytes may still
// be in the server or the pseudo-terminal).
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

Bytes container(const char* platform) {
  zorva::StandardEntry e;
  e.deviceDescriptor = platform;
  e.versionDescriptor = "3.9.1";
  e.offset = 0x400;
  e.data = Bytes(1300, '\xFF');  // Telnet's IAC on every byte
  return *zorva::FirmwareWriter().generateFirmware({e});
}

TEST_F(NetworkE2E, EveryCommandOverRfc2217WithRateChangesThroughTheServer) {
  // ser2net sets the pty to 9600 until the tool asks for 57600: without that nothing would work.
  start(Ser2net::Kind::rfc2217, 9600);
  const Bytes obstacles(3000, '\xFF');
  const Bytes fw = container("zorva7");
  struct Case {
    std::vector<std::string> args;
    std::function<void()> check;
  };
  TestDir igc("net-igc");
  const Case cases[] = {
      {{"reset_device"}, [&] { EXPECT_EQ(device_->resets(), 1u); }},
      {{"igc_download", igc.path().string(), "--binary_baudrate", "115200"},
       [&] {
         for (const auto& f : sim::defaultContent().flights)
           EXPECT_EQ(TestDir::read(igc / f.suggestedFileName), f.igc);
       }},
      {{"flash_download", (dir_ / "flash.bin").string(), "--binary_baudrate", "230400"},
       [&] { EXPECT_EQ(TestDir::read(dir_ / "flash.bin"), sim::defaultContent().flashImage); }},
      {{"upload_obstacle_database", file("obstacles.db", obstacles), "--binary_baudrate", "460800"},
       [&] { EXPECT_EQ(device_->lastObstacleDatabase(), obstacles); }},
      {{"update_fw_safe", file("std.fw", fw), "--binary_baudrate", "115200"},
       [&] { EXPECT_TRUE(device_->lastFirmwareContainer()); }},
      // A last line later on: the server may drop what is in flight when the tool hangs up.
      {{"replay_file_with_timing", file("capture.txt", "1 $PZRVP\n200 $PZRVP\n")},
       [&] { EXPECT_TRUE(eventually([&] { return device_->textLines().back() == "$PZRVP"; })); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(c.args), 0);
    (void)testing::internal::GetCapturedStdout();
    c.check();
    EXPECT_EQ(device_->droppedBytes(), 0u);
    EXPECT_TRUE(log_.withPrefix("ERROR:").empty()) << log_.withPrefix("ERROR:")[0];
  }
  EXPECT_TRUE(log_.has("INFO:root:Changed baudrate to 460800"));
}

TEST_F(NetworkE2E, RecoveryOverRfc2217GoesOnWhenTheServerLeavesModemLinesUnanswered) {
  sim::DeviceConfig config;
  config.startMode = sim::Mode::bootloader;  // ser2net cannot pulse a pty's lines
  start(Ser2net::Kind::rfc2217, 57600, config);
  zorva::ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.extendedInfo = "DeviceName=Kyrvalon";
  e.offset = 0x8000;
  e.data = Bytes(1024, '\xFF');
  const std::string fw = file("rec.fw", *zorva::FirmwareWriter().generateFirmware({e}));
  EXPECT_EQ(run({"--verbose", "update_fw_recovery", fw, "--rts_dtr_reset", "--timeout", "10"}), 0);
  // Every page and the end marker, the last bytes before the tool hangs up, reached the device:
  // the port is drained before it closes.
  EXPECT_TRUE(eventually([&] { return device_->bootloaderFlash().complete; }));
  EXPECT_EQ(device_->bootloaderFlash().pages.size(), 2u);
  std::size_t noAnswer = 0;
  for (const auto& line : log_.withPrefix("DEBUG:"))
    noAnswer += line.find("no answer from the server to lowering DTR") != std::string::npos;
  EXPECT_EQ(noAnswer, 1u);
}

TEST_F(NetworkE2E, RawSocketRunsCommandsAtTheServersRateAndRefusesAChange) {
  start(Ser2net::Kind::raw, 57600);
  TestDir igc("net-igc");
  EXPECT_EQ(run({"reset_device"}), 0);
  EXPECT_EQ(run({"igc_download", igc.path().string()}), 0);
  EXPECT_EQ(igc.names().size(), sim::DEFAULT_FLIGHTS);
  EXPECT_EQ(run({"flash_download", (dir_ / "flash.bin").string()}), 0);
  EXPECT_EQ(TestDir::read(dir_ / "flash.bin"), sim::defaultContent().flashImage);
  EXPECT_EQ(device_->droppedBytes(), 0u);
  EXPECT_TRUE(log_.withPrefix("ERROR:").empty());

  // Refused before the port opens: the device never hears of a rate the server cannot follow.
  const std::size_t received = device_->rawReceived().size();
  EXPECT_EQ(run({"flash_download", (dir_ / "f2.bin").string(), "--binary_baudrate", "115200"}), 2);
  const auto errors = log_.withPrefix("ERROR:");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot follow --binary_baudrate 115200"), std::string::npos);
  EXPECT_NE(errors[0].find("use rfc2217://127.0.0.1:"), std::string::npos);
  log_.clear();
  EXPECT_EQ(run({"update_fw_recovery", file("x.fw", container("zorva7")), "--rts_dtr_reset"}), 2);
  EXPECT_NE(log_.withPrefix("ERROR:").at(0).find("has no modem lines"), std::string::npos);
  EXPECT_EQ(device_->rawReceived().size(), received);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f2.bin"));
}

TEST_F(NetworkE2E, DeviceDropsWhatComesAtAnotherRate) {
  // The control for the tests above: raw TCP leaves the pty at ser2net's 9600, the device
  // listens at 57600 and hears nothing. The port stays open until the bytes are there: a server
  // may drop what is in flight when the tool hangs up.
  start(Ser2net::Kind::raw, 9600);
  const auto port = serial::openPort(server_->portName(), {57600, 1.0});
  port->write("$PZRVP\r\n");
  EXPECT_TRUE(eventually([&] { return device_->rawReceived() == "$PZRVP\r\n"; }));
  EXPECT_EQ(device_->droppedBytes(), 8u);
  EXPECT_TRUE(device_->textLines().empty());
}

TEST(NetworkOpen, UnreachableServerIsUnableToOpenWithExitThree) {
  testsupport::LogCapture log(base::log::Level::info);
  EXPECT_EQ(testsupport::runTool({"--port", "rfc2217://nohost.invalid:2217", "reset_device"}), 3);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(
      "ERROR:root:Unable to open serial: could not open port rfc2217://nohost.invalid:2217: "))
      << log.lines()[0];
}

// The recovery reset through an independent RFC 2217 server, over IPv4 and IPv6: the lines in
// the order of the pulse, all before the first byte of the workflow.
TEST(RtsDtrOverRfc2217, ResetPulseReachesTheServerInOrderBeforeAnyData) {
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    TestDir dir("net-lines");
    testsupport::LineRecordingServer server(RFC2217_LINE_SERVER, host, dir / "record.txt",
                                            dir.path());
    if (!server.ok()) GTEST_SKIP() << server.why();
    testsupport::LogCapture log(base::log::Level::debug);
    TestDir::write(dir / "x.fw", container("zorva7"));
    // Nobody answers the bootloader polls: the synchronisation times out after a second.
    EXPECT_EQ(testsupport::runTool({"--port", server.portName(), "update_fw_recovery",
                                    (dir / "x.fw").string(), "--rts_dtr_reset", "--timeout", "1"}),
              1);
    std::ifstream in(dir / "record.txt");
    std::vector<std::string> record;
    for (std::string line; std::getline(in, line);)
      record.push_back(line);
    ASSERT_GE(record.size(), 6u);
    const std::vector<std::string> pulse(record.begin(), record.begin() + 5);
    EXPECT_EQ(pulse, (std::vector<std::string>{"dtr 0", "rts 1", "dtr 0", "rts 0", "dtr 0"}));
    EXPECT_TRUE(record[5].starts_with("data ")) << record[5];
    // The server answers every line change: no wait, no debug line about it.
    EXPECT_FALSE(log.lines().empty());
    for (const auto& line : log.lines())
      EXPECT_EQ(line.find("no answer from the server"), std::string::npos) << line;
  }
}

}  // namespace
