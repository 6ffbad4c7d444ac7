// device_info against the simulated device on a pseudo-terminal: what reaches standard output,
// what the device is asked, and the exit status.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "protocol/text_sentence.h"
#include "sim/sim_port.h"
#include "support/log_capture.h"

namespace {

using zorva::Bytes;
using Lines = std::vector<std::string>;

struct Outcome {
  cli::ExitCode code;
  std::string out;
};

// CLI11 takes a vector of arguments last one first, so the subcommand name goes in front and the
// whole list is then reversed: {"Odd", "Empty"} is parsed from {"Empty", "Odd", "device_info"}.
// Parsing only fills in the options; the command itself runs through the returned actions, on a
// port that leads to the given device.
Outcome deviceInfo(const std::shared_ptr<sim::SimDevice>& device, std::vector<std::string> args) {
  CLI::App app;
  const cli::CommandActions actions = cli::setupDeviceInfo(*app.add_subcommand("device_info"));
  args.insert(args.begin(), "device_info");
  std::reverse(args.begin(), args.end());
  app.parse(args);
  cli::Config config;
  config.s = std::make_unique<sim::SimPort>(
      device, serial::PortSettings{serial::DEFAULT_BAUDRATE, serial::DEFAULT_READ_TIMEOUT});
  ::testing::internal::CaptureStdout();
  // Standard output is captured around this call alone, so the text compared is what the command
  // itself prints.
  const cli::ExitCode code = actions.run(config);
  return {code, ::testing::internal::GetCapturedStdout()};
}

// The property names the device was asked for, in order and with repeats kept. Other sentences are
// skipped, and the first nine bytes of a matching line are cut off so that the bare name remains.
Lines asked(const sim::SimDevice& device) {
  Lines out;
  for (const Bytes& line : device.textLines()) {
    if (line.starts_with(protocol::READ_PROPERTY)) out.push_back(line.substr(9));
  }
  return out;
}

TEST(DeviceInfo, DefaultPropertiesAndTheDeviceStaysInTextMode) {
  testsupport::LogCapture log(base::log::Level::info);
  const auto device = std::make_shared<sim::SimDevice>();
  const Outcome o = deviceInfo(device, {});

  EXPECT_EQ(o.code, cli::ExitCode::success);
  EXPECT_EQ(o.out, "DeviceName=Kyrvalon\nPartNumber=ZR7-100\n");
  EXPECT_EQ(asked(*device), (Lines{"DeviceName", "PartNumber"}));
  EXPECT_EQ(device->mode(), sim::Mode::text);
  EXPECT_TRUE(device->frames().empty());
  // The comparison is exact, so one more line at info level or above fails the test.
  EXPECT_EQ(log.lines(), Lines{"INFO:root:Text communication synchronized"});
}

TEST(DeviceInfo, MissingUnaskableAndOddProperties) {
  testsupport::LogCapture log(base::log::Level::info);
  sim::DeviceConfig config;
  // The quote inside the value makes the expected output switch to double quotes, b"...", where
  // the name with a line break below gets single ones.
  config.content.properties.push_back({"Odd", "a\x01\xff'b"});
  // An empty value still counts as an answer: it prints as "Empty=", while a missing property
  // prints its name without the equals sign.
  config.content.properties.push_back({"Empty", ""});
  const auto device = std::make_shared<sim::SimDevice>(config);
  const Outcome o = deviceInfo(device, {"fwversion", "NoSuchThing", "ADSBFwVer", "adsbFWver", "Odd",
                                        "Empty", "Bad,Name", "Two\r\n$PZRVX"});

  // Three of the eight names have values and are printed, yet the exit status is still failure.
  EXPECT_EQ(o.code, cli::ExitCode::failure);
  EXPECT_EQ(o.out,
            "fwversion=4.2.0\n"
            "NoSuchThing\n"
            "ADSBFwVer\n"
            "adsbFWver\n"
            "Odd=b\"a\\x01\\xff'b\"\n"
            "Empty=\n"
            "Bad,Name\n"
            "b'Two\\r\\n$PZRVX'\n");
  // Neither the ADS-B key in any spelling nor a name that would break the sentence goes out.
  EXPECT_EQ(asked(*device), (Lines{"fwversion", "NoSuchThing", "Odd", "Empty"}));
  EXPECT_EQ(device->mode(), sim::Mode::text);
  EXPECT_EQ(log.withPrefix("WARNING:"),
            (Lines{"WARNING:root:The device gave no property b'NoSuchThing'",
                   "WARNING:root:Property b'ADSBFwVer' is never asked of the device",
                   "WARNING:root:Property b'adsbFWver' is never asked of the device",
                   "WARNING:root:Property b'Bad,Name' cannot be sent to the device",
                   "WARNING:root:Property b'Two\\r\\n$PZRVX' cannot be sent to the device"}));
}

}  // namespace
