#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"
#include "tool/cli/cli_result.h"
#include "tool/workflow/device_reset.h"

namespace tool {

CommandActions setupResetDevice(CLI::App& sub) {
  auto json = std::make_shared<bool>(false);
  addJsonFlag(sub, *json, "whether the device took the reset");
  CommandActions actions;
  addTimeout(sub, actions);
  actions.run = [json](Config& config) {
    const bool reset = reset_device(*config.s);
    // The device restarted once it acknowledged the exit frame; without that nothing is known.
    if (reset && *json) {
      json::Writer out = resultHead(config, std::nullopt, true, true);
      printResult(out);
    }
    return exitFor(reset);
  };
  return actions;
}

}  // namespace tool
