/*
 * Chooses the implementation for a port name: SIM_SCHEME names go to the replaceable simulator
 * factory without their scheme, others open as POSIX devices.
 */
#include "serial/serial_port.h"

#include "serial/posix_serial_port.h"

namespace serial {
namespace {

// Built on the first call, so it is ready even during static initialisation.
SimulatorFactory& simulatorFactory() {
  static SimulatorFactory factory;
  return factory;
}

}  // namespace

void setSimulatorFactory(SimulatorFactory factory) {
  simulatorFactory() = std::move(factory);
}

std::unique_ptr<SerialPort> openPort(const std::string& name, const PortSettings& settings) {
  if (name.starts_with(SIM_SCHEME)) {
    if (!simulatorFactory()) throw SerialError("the simulated device is not available");
    return simulatorFactory()(name.substr(SIM_SCHEME.size()), settings);
  }
  return std::make_unique<PosixSerialPort>(name, settings);
}

}  // namespace serial
