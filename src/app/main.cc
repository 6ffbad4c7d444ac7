#include <exception>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/cli.h"
#include "cli/stop_signals.h"
#include "sim/sim_port.h"

int main(int argc, char** argv) {
  // runCli catches what its command throws; this is for what comes before it.
  try {
    cli::installStopSignals();
    sim::registerSimulator(sim::Traffic::forgotten);
    const std::vector<std::string> arguments = cli::utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
      pointers.push_back(argument.c_str());
    return cli::runCli(static_cast<int>(pointers.size()), pointers.data());
  } catch (...) {
    return cli::unexpectedEnd(std::current_exception());
  }
}
