/*
 * Sets up the safe mode firmware update, which sends a file read beforehand to the device for one
 * fixed platform.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"
#include "tool/workflow/firmware_update.h"

namespace tool {
namespace {

// The platform every device updated in safe mode runs.
constexpr zorva::BytesView SAFE_MODE_PLATFORM = "zorva7";

}  // namespace

CommandActions setupUpdateFwSafe(CLI::App& sub) {
  // Shared with the lambdas because CLI11 fills these while parsing and `run` reads them, both
  // after this function has returned.
  auto input = std::make_shared<InputFile>();
  auto binaryBaudrate = std::make_shared<std::uint32_t>(DEFAULT_BAUDRATE);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  sub.add_option("--binary_baudrate", *binaryBaudrate);
  actions.run = [input, binaryBaudrate](Config& config) {
    return exitFor(update_fw_safe(*config.s, input->content, SAFE_MODE_PLATFORM, *binaryBaudrate));
  };
  return actions;
}

}  // namespace tool
