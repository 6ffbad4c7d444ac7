#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_closing.h"
#include "cli/cli_commands.h"
#include "cli/cli_result.h"
#include "serial/serial_port.h"
#include "workflow/device_reset.h"

namespace cli {

using base::realClock;
using workflow::resetDevice;

namespace json = base::json;

CommandActions setupResetDevice(CLI::App& sub) {
  auto json = std::make_shared<bool>(false);
  addJsonFlag(sub, *json, "whether the device took the reset");
  CommandActions actions;
  addTimeout(sub, actions);
  actions.run = [json](Config& config) {
    const auto synchronised = std::make_shared<bool>(false);
    const auto done = std::make_shared<bool>(false);
    const auto portFailed = std::make_shared<bool>(false);
    closeJobWith(config, [synchronised, done, portFailed](double) {
      return resetClosing(*done, *synchronised, *portFailed);
    });
    try {
      *done = resetDevice(*config.s, realClock(), synchronised.get());
    } catch (const serial::SerialError&) {
      *portFailed = true;
      throw;
    }
    const bool reset = *done;
    // The device restarted once it acknowledged the exit frame; without that nothing is known.
    if (reset && *json) {
      json::Writer out = resultHead(config, std::nullopt, true, true);
      printResult(out);
    }
    return exitFor(reset);
  };
  return actions;
}

}  // namespace cli
