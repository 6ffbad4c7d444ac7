// The port an invocation opens: --port, ZORVA_PORT, COM1, and "auto" on the fixture port tree
// (two USB adapters) and on lists cut down from it (one, none).

#include "cli/port_choice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "serial/port_list/port_list_linux.h"
#include "support/log_capture.h"

namespace {

using cli::choosePort;
using cli::ExitCode;

// Reads the port tree at PORT_TREE instead of the computer's own ports, so the names and counts
// the tests expect stay fixed.
std::vector<serial::PortInfo> fixturePorts() {
  return serial::listPortsUnder(PORT_TREE);
}

// Works on its own copy of the list, so the caller's list keeps all its ports; a device that is
// not listed removes nothing.
std::vector<serial::PortInfo> without(std::vector<serial::PortInfo> ports, const char* device) {
  std::erase_if(ports, [device](const serial::PortInfo& p) { return p.device == device; });
  return ports;
}

TEST(PortChoice, OptionThenEnvironmentThenCom1) {
  testsupport::LogCapture log;
  // ADD_FAILURE marks the test as failed but lets it run on, so the callback still has to return a
  // list.
  const auto noList = []() -> std::vector<serial::PortInfo> {
    ADD_FAILURE() << "the ports are listed only for auto";
    return {};
  };
  EXPECT_EQ(choosePort("sim://", "/dev/ttyUSB3", noList).name, "sim://");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(choosePort(std::nullopt, std::nullopt, noList).name, "COM1");
  EXPECT_TRUE(log.lines().empty());
  const auto fromEnvironment = choosePort(std::nullopt, "/dev/ttyUSB3", noList);
  EXPECT_EQ(fromEnvironment.name, "/dev/ttyUSB3");
  EXPECT_FALSE(fromEnvironment.failure);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"INFO:root:Using port /dev/ttyUSB3 from ZORVA_PORT"});
  log.clear();

  // A variable that is set but empty is a usage error, where an unset one falls back to COM1 as
  // above.
  const auto empty = choosePort(std::nullopt, "", noList);
  EXPECT_EQ(empty.failure, ExitCode::usage);
  // ASSERT leaves the test here when the count is wrong, so that lines()[0] is not read from an
  // empty log.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("ERROR:root:ZORVA_PORT is set but empty"))
      << log.lines()[0];
}

TEST(PortChoice, AutoTakesTheOneUsbAdapterAndNamesIt) {
  testsupport::LogCapture log;
  // The tree holds ttyUSB0 (FTDI) and ttyACM0 (USB too); without ttyACM0 one adapter is left.
  const auto one = [] { return without(fixturePorts(), "/dev/ttyACM0"); };
  // The option and the variable must lead to the same port and the same wording, so both run
  // through one body.
  for (const auto& [option, environment] :
       {std::pair<std::optional<std::string>, std::optional<std::string>>{"auto", std::nullopt},
        {std::nullopt, "auto"}}) {
    const auto chosen = choosePort(option, environment, one);
    EXPECT_EQ(chosen.name, "/dev/ttyUSB0");
    EXPECT_FALSE(chosen.failure);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("INFO:root:Using /dev/ttyUSB0 driver=ftdi_sio"))
        << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with(", the one USB serial adapter found")) << log.lines()[0];
    // Without this the second round would find two lines and fail the size check.
    log.clear();
  }
}

TEST(PortChoice, AutoWithNoneOrSeveralAdaptersExitsThreeWithTheListAndHowToChoose) {
  testsupport::LogCapture log;
  const auto two = choosePort("auto", std::nullopt, fixturePorts);
  EXPECT_EQ(two.failure, ExitCode::port);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "ERROR:root:--port auto: 2 USB serial adapters found, choose one");
  EXPECT_TRUE(log.has("INFO:root:Serial ports found:"));
  // The example is a by-id path, which names one particular adapter whatever the order of plugging
  // in.
  EXPECT_TRUE(
      log.has("INFO:root:Give the port with --port or ZORVA_PORT, e.g. --port "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
  log.clear();

  // Takes away the USB ports only; what is left still has to be listed, as the heading checked
  // below shows.
  const auto noUsb = [] {
    auto ports = fixturePorts();
    std::erase_if(ports, [](const serial::PortInfo& p) { return p.usb; });
    return ports;
  };
  const auto none = choosePort("auto", std::nullopt, noUsb);
  EXPECT_EQ(none.failure, ExitCode::port);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "ERROR:root:--port auto: no USB serial adapter found");
  EXPECT_TRUE(log.has("INFO:root:Serial ports found:"));
  EXPECT_TRUE(log.lines().back().starts_with("INFO:root:Plug the adapter in, or give the port"))
      << log.lines().back();
  log.clear();

  const auto nothing =
      choosePort("auto", std::nullopt, [] { return std::vector<serial::PortInfo>{}; });
  EXPECT_EQ(nothing.failure, ExitCode::port);
  EXPECT_TRUE(log.has("INFO:root:No serial port found"));
  log.clear();

  // "auto" from the environment says where it came from.
  const auto fromEnvironment = choosePort(std::nullopt, "auto", noUsb);
  EXPECT_EQ(fromEnvironment.failure, ExitCode::port);
  // The flag has to be set on this failure too, not only when a port was chosen.
  EXPECT_TRUE(fromEnvironment.fromEnvironment);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "ERROR:root:ZORVA_PORT=auto: no USB serial adapter found");
}

}  // namespace
