/*
 * Asks the device for a reset over the port in Config and lets endJob() turn the outcome into the
 * exit status, with --json choosing the form of the result.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/device_reset.h"

namespace cli {

using base::realClock;
using workflow::resetDevice;

CommandActions setupResetDevice(CLI::App& sub) {
  auto json = std::make_shared<bool>(false);
  addJsonFlag(sub, *json, "whether the device took the reset");
  CommandActions actions;
  addTimeout(sub, actions);
  actions.run = [json](Config& config) {
    return endJob(config, resetDevice(*config.s, realClock()), *json);
  };
  return actions;
}

}  // namespace cli
