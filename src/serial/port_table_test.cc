/*
 * Checks opening ports by name: the scheme decides which factory runs, the factory gets the rest
 * of the name along with the settings, and an override ends with its ScopedScheme. A
 * FakeSerialPort stands in for the opened port, so no hardware is needed. The cases count on this
 * test program having no simulator registered of its own.
 */
#include "serial/port_table.h"

#include <gtest/gtest.h>

#include "serial/host/fake_serial_port.h"

namespace serial {
namespace {

TEST(OpenPortTest, SimulatorNameWithoutARegisteredSimulatorIsAnError) {
  EXPECT_THROW((void)openPort("sim://", PortSettings{}), SerialError);
  // An entry with an empty factory has to fail just as the scheme did before it.
  const ScopedScheme unavailable{std::string(SIM_SCHEME), PortFactory()};
  EXPECT_THROW((void)openPort("sim://", PortSettings{}), SerialError);
}

TEST(OpenPortTest, SimulatorNameGoesToTheRegisteredFactory) {
  std::string seenOptions;
  PortSettings seenSettings;
  // Declared outside the block because the port is examined after the scheme that made it has
  // gone.
  std::unique_ptr<SerialPort> port;
  {
    const ScopedScheme scheme(std::string(SIM_SCHEME),
                              [&](const std::string& options, const PortSettings& settings) {
                                seenOptions = options;
                                seenSettings = settings;
                                return std::make_unique<FakeSerialPort>();
                              });
    port = openPort("sim://silent=1", PortSettings{115200, 2.5});
  }
  EXPECT_THROW((void)openPort("sim://", PortSettings{}), SerialError)
      << "the override outlived its scope";
  EXPECT_NE(dynamic_cast<FakeSerialPort*>(port.get()), nullptr);
  EXPECT_EQ(seenOptions, "silent=1");
  EXPECT_EQ(seenSettings.baudrate, 115200u);
  EXPECT_EQ(seenSettings.timeout, 2.5);
}

TEST(OpenPortTest, NewSchemeIsOpenedThroughTheTableUntilItsScopeEnds) {
  const std::string name = "zorva-test://somewhere:1";
  {
    const ScopedScheme scheme("zorva-test://", [](const std::string& address, const PortSettings&) {
      EXPECT_EQ(address, "somewhere:1");
      return std::make_unique<FakeSerialPort>();
    });
    EXPECT_NE(dynamic_cast<FakeSerialPort*>(openPort(name, PortSettings{}).get()), nullptr);
  }
  // Without the scheme the name is taken for a device path.
  EXPECT_THROW((void)openPort(name, PortSettings{}), SerialError);
}

}  // namespace
}  // namespace serial
