#include "sim/sim_port.h"
#include "tool/cli/cli.h"

int main(int argc, char** argv) {
  sim::registerSimulator();
  return tool::runCli(argc, argv);
}
