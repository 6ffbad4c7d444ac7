#include "sim/sim_port.h"

namespace sim {

// Until the simulated device has a host on this platform, "sim://" names are not available.
void registerSimulator() {}

}  // namespace sim
