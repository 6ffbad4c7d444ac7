#pragma once

// Test helper: while it lives, every "sim://" port opens on one given simulated device, on `host`,
// so that a test can set the device up and look at what it recorded after the command ran. With
// `readTimeout`, the port waits that long instead of the command line's read timeout, so that a
// test of a silent or late device costs fractions of a second per wait.

#include <memory>
#include <optional>

#include "serial/port_table.h"
#include "sim/sim_port.h"

namespace testsupport {

class SimDevicePort {
 public:
  explicit SimDevicePort(std::shared_ptr<sim::SimDevice> device,
                         sim::Host host = sim::Host::platform,
                         std::optional<double> readTimeout = std::nullopt)
      : scheme_(std::string(serial::SIM_SCHEME),
                [device = std::move(device), host, readTimeout](
                    const std::string&, const serial::PortSettings& settings) {
                  serial::PortSettings chosen = settings;
                  if (readTimeout) chosen.timeout = *readTimeout;
                  return std::make_unique<sim::SimPort>(device, chosen, host);
                }) {}
  SimDevicePort(const SimDevicePort&) = delete;
  SimDevicePort& operator=(const SimDevicePort&) = delete;

 private:
  serial::ScopedScheme scheme_;
};

}  // namespace testsupport
