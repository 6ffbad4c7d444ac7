#pragma once

// Test helper: while it lives, every "sim://" port opens on one given simulated device, on `host`,
// so that a test can set the device up and look at what it recorded after the command ran.

#include <memory>

#include "serial/port_table.h"
#include "sim/sim_port.h"

namespace testsupport {

class SimDevicePort {
 public:
  explicit SimDevicePort(std::shared_ptr<sim::SimDevice> device,
                         sim::Host host = sim::Host::platform)
      : scheme_(std::string(serial::SIM_SCHEME),
                [device = std::move(device), host](const std::string&,
                                                   const serial::PortSettings& settings) {
                  return std::make_unique<sim::SimPort>(device, settings, host);
                }) {}
  SimDevicePort(const SimDevicePort&) = delete;
  SimDevicePort& operator=(const SimDevicePort&) = delete;

 private:
  serial::ScopedScheme scheme_;
};

}  // namespace testsupport
