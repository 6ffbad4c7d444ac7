/*
 * Passes the caller's reference to the device into a serial::InlineLine, with the settings and
 * name as given, and returns that line.
 */
#include "serial/host/inline_line.h"
#include "sim/sim_host.h"

namespace sim {

std::unique_ptr<serial::DeviceLine> openSimulatedLine(std::shared_ptr<serial::PeerDevice> device,
                                                      const serial::PortSettings& settings,
                                                      const std::string& name) {
  return std::make_unique<serial::InlineLine>(std::move(device), settings, name);
}

}  // namespace sim
