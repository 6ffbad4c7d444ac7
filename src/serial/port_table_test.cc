#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include "serial/fake_serial_port.h"

namespace serial {
namespace {

TEST(OpenPortTest, SimulatorNameWithoutARegisteredSimulatorIsAnError) {
  setSimulatorFactory(nullptr);
  EXPECT_THROW((void)openPort("sim://", PortSettings{}), SerialError);
}

TEST(OpenPortTest, SimulatorNameGoesToTheRegisteredFactory) {
  std::string seenOptions;
  PortSettings seenSettings;
  setSimulatorFactory([&](const std::string& options, const PortSettings& settings) {
    seenOptions = options;
    seenSettings = settings;
    return std::make_unique<FakeSerialPort>();
  });
  auto port = openPort("sim://silent=1", PortSettings{115200, 2.5});
  setSimulatorFactory(nullptr);
  EXPECT_NE(dynamic_cast<FakeSerialPort*>(port.get()), nullptr);
  EXPECT_EQ(seenOptions, "silent=1");
  EXPECT_EQ(seenSettings.baudrate, 115200u);
  EXPECT_EQ(seenSettings.timeout, 2.5);
}

TEST(OpenPortTest, MissingDeviceIsASerialErrorWithTheSystemText) {
  try {
    (void)openPort("/dev/nonexistent", PortSettings{});
    ADD_FAILURE() << "opened";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not open port /dev/nonexistent: No such file or directory");
  }
}

}  // namespace
}  // namespace serial
