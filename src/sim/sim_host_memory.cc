/*
 * Serves the simulated device on a line in memory, named by the simulator's scheme, and hands the
 * device over to that line.
 */
#include "sim/sim_host.h"

#include "serial/host/memory_line.h"
#include "serial/port_table.h"

namespace sim {

std::unique_ptr<serial::DeviceLine> openSimulatedLine(std::shared_ptr<serial::PeerDevice> device,
                                                      const serial::PortSettings& settings) {
  return std::make_unique<serial::MemoryLine>(std::move(device), settings,
                                              std::string(serial::SIM_SCHEME));
}

}  // namespace sim
