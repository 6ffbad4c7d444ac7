// The fault sweep's recovery update through a network serial server: ser2net (RFC 2217 and raw
// TCP) in front of the simulated device's bootloader on a pseudo-terminal, with a refused, an
// unanswered or a garbled reply at each page. Whenever the tool exits 0 the device holds every
// page and the end marker: no reply was taken for another frame's, and the last bytes were not
// lost when the tool hung up.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

TEST(FaultSweepOverSer2net, ARecoveryThatEndsWellLeftEveryPageAndTheEndMarker) {
  TestDir inputs("sweep-net-in");
  TestDir::write(inputs / "update.fw", testsupport::simulatedDeviceFirmware());
  // The IV page, then the pages from the entry's offset 0x8000 on, 512 bytes each.
  struct Fault {
    std::string options;
    bool fails;
  };
  std::vector<Fault> faults;
  for (const unsigned page : {65535u, 64u, 65u}) {
    for (const char* fault : {"refuse_page", "mute_page", "garble_page"})
      faults.push_back({fmt::format("{}={}", fault, page), false});
  }
  // Garbled at every write, and a refused last page after a garbled reply.
  faults.push_back({"garble_page=65:6", true});
  faults.push_back({"garble_page=64,refuse_page=65:6", true});

  for (const Ser2net::Kind kind : {Ser2net::Kind::rfc2217, Ser2net::Kind::raw}) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(kind == Ser2net::Kind::raw ? "socket" : "rfc2217") +
                   " sim://bootloader," + f.options);
      TestDir dir("sweep-net");
      auto device =
          std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions("bootloader," + f.options));
      serial::PtyDeviceHost host(device);
      Ser2net server(host.slavePath(), 57600, kind, dir.path());
      if (!server.ok()) GTEST_SKIP() << server.why();
      testsupport::LogCapture log(tool::log::Level::info);
      const int status = testsupport::runTool(
          {"--port", server.portName(), "update_fw_recovery", (inputs / "update.fw").string()});
      EXPECT_EQ(status, f.fails ? 1 : 0);
      const sim::FlashState flash = settled(*device);
      EXPECT_EQ(flash.complete, status == 0);
      if (status == 0) {
        EXPECT_TRUE(flash.ivPage.has_value());
        EXPECT_EQ(flash.read(0x8000, 2 * 512), tool::Bytes(2 * 512, 'k'));
      }
    }
  }
}

}  // namespace
