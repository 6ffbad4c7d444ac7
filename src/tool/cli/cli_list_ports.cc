#include <cstdio>

#include <CLI/CLI.hpp>

#include "serial/port_list.h"
#include "tool/base/log.h"
#include "tool/cli/cli_commands.h"
#include "tool/cli/port_hints.h"

namespace tool {

CommandActions setupListPorts(CLI::App&) {
  CommandActions actions;
  actions.opensPort = false;
  actions.run = [](Config&) {
    const auto ports = serial::listPorts();
    if (ports.empty()) {
      // Not an error: a computer without serial ports is a fact, and the line says it.
      log::info("No serial port found");
      return ExitCode::success;
    }
    for (const auto& port : ports) {
      const std::string line = describePort(port) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace tool
