/*
 * Sets up the command that resets the device and returns the outcome as exit status.
 */
#include "tool/cli/cli_commands.h"
#include "tool/workflow/device_reset.h"

namespace tool {

CommandActions setupResetDevice(CLI::App&) {
  CommandActions actions;
  actions.run = [](Config& config) { return exitFor(reset_device(*config.s)); };
  return actions;
}

}  // namespace tool
