/*
 * Installs the stop handlers and registers the simulator before the command line runs.
 */
#include "sim/sim_port.h"
#include "tool/cli/cli.h"
#include "tool/cli/stop_signals.h"

int main(int argc, char** argv) {
  tool::installStopSignals();
  sim::registerSimulator();
  return tool::runCli(argc, argv);
}
