// The fault sweep's recovery update through a network serial server: ser2net (RFC 2217 and raw
// TCP) in front of the simulated device's bootloader on a pseudo-terminal, with a refused, an
// unanswered or a garbled reply at each page. Whenever the tool exits 0 the device holds every
// page and the end marker: no reply was taken for another frame's, and the last bytes were not
// lost when the tool hung up.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "serial/host/pty.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/log_capture.h"
#include "support/network_servers.h"
#include "support/run_tool.h"
#include "support/test_dir.h"

namespace {

using testsupport::Ser2net;
using testsupport::TestDir;

// The device once it is done with what the tool sent (the last bytes may still be in the server
// or the pseudo-terminal when the tool has gone), or after 5 s.
sim::FlashState settled(const sim::SimDevice& device) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!device.bootloaderFlash().complete && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return device.bootloaderFlash();
}

// One run: the server's kind, the bootloader's faults, and whether the update must fail.
struct Case {
  Ser2net::Kind kind;
  std::string options;
  bool fails;
};

std::string kindName(Ser2net::Kind kind) {
  return kind == Ser2net::Kind::raw ? "socket" : "rfc2217";
}

// The IV page, then the pages from the entry's offset 0x8000 on, 512 bytes each, under each
// fault; then garbled at every write, and a refused last page after a garbled reply. Each run
// waits for the tool's timeouts, so each is a test of its own and CTest runs them side by side.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Ser2net::Kind kind : {Ser2net::Kind::rfc2217, Ser2net::Kind::raw}) {
    for (const unsigned page : {65535u, 64u, 65u}) {
      for (const char* fault : {"refuse_page", "mute_page", "garble_page"})
        out.push_back({kind, fmt::format("{}={}", fault, page), false});
    }
    out.push_back({kind, "garble_page=65:6", true});
    out.push_back({kind, "garble_page=64,refuse_page=65:6", true});
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << kindName(c.kind) << " " << c.options;
}

class FaultSweepOverSer2net : public ::testing::TestWithParam<Case> {};

TEST_P(FaultSweepOverSer2net, ARecoveryThatEndsWellLeftEveryPageAndTheEndMarker) {
  const Case& c = GetParam();
  SCOPED_TRACE(kindName(c.kind) + " sim://bootloader," + c.options);
  TestDir inputs("sweep-net-in");
  TestDir::write(inputs / "update.fw", testsupport::simulatedDeviceFirmware());
  TestDir dir("sweep-net");
  auto device =
      std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions("bootloader," + c.options));
  serial::PtyDeviceHost host(device);
  Ser2net server(host.slavePath(), 57600, c.kind, dir.path());
  if (!server.ok()) GTEST_SKIP() << server.why();
  testsupport::LogCapture log(base::log::Level::info);
  const int status = testsupport::runTool(
      {"--port", server.portName(), "update_fw_recovery", (inputs / "update.fw").string()});
  EXPECT_EQ(status, c.fails ? 1 : 0);
  const sim::FlashState flash = settled(*device);
  EXPECT_EQ(flash.complete, status == 0);
  if (status == 0) {
    EXPECT_TRUE(flash.ivPage.has_value());
    EXPECT_EQ(flash.read(0x8000, 2 * 512), zorva::Bytes(2 * 512, 'k'));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPageFault, FaultSweepOverSer2net, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = kindName(info.param.kind) + "_" + info.param.options;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
