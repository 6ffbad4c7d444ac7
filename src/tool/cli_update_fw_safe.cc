/*
 * Updates a device in safe mode from a firmware file that prepare loads into the shared options
 * before run uses the port. The platform name handed to the update is a constant.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli_commands.h"
#include "tool/firmware_update.h"

namespace tool {
namespace {

// The platform every device updated in safe mode runs.
constexpr zorva::BytesView SAFE_MODE_PLATFORM = "zorva7";

struct SafeOptions {
  std::string file;
  // Without --binary_baudrate the update gets DEFAULT_BAUDRATE; the value is passed on as given,
  // with no range check here.
  std::uint32_t binaryBaudrate = DEFAULT_BAUDRATE;
  zorva::Bytes content;
};

}  // namespace

CommandActions setupUpdateFwSafe(CLI::App& sub) {
  auto options = std::make_shared<SafeOptions>();
  sub.add_option("file", options->file)->required()->check(CLI::ExistingFile);
  sub.add_option("--binary_baudrate", options->binaryBaudrate);
  CommandActions actions;
  actions.prepare = [options]() -> std::optional<ExitCode> {
    auto content = readInputFile(options->file);
    if (!content) return ExitCode::usage;
    options->content = std::move(*content);
    return std::nullopt;
  };
  actions.run = [options](Config& config) {
    return exitFor(
        update_fw_safe(*config.s, options->content, SAFE_MODE_PLATFORM, options->binaryBaudrate));
  };
  return actions;
}

}  // namespace tool
