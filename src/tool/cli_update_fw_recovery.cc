/*
 * Writes a firmware file to a device through its bootloader. The file is loaded in prepare, before
 * run touches the port; both steps share one options object.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli_commands.h"
#include "tool/firmware_update.h"

namespace tool {
namespace {

struct RecoveryOptions {
  std::string file;
  bool force = false;
  // Stays empty without --timeout, and the wait for the bootloader then has no limit.
  std::optional<int> timeout;
  bool rtsDtrReset = false;
  zorva::Bytes content;
};

}  // namespace

CommandActions setupUpdateFwRecovery(CLI::App& sub) {
  auto options = std::make_shared<RecoveryOptions>();
  sub.add_option("file", options->file)->required()->check(CLI::ExistingFile);
  sub.add_flag("--force", options->force);
  sub.add_option("--timeout", options->timeout);
  sub.add_flag("--rts_dtr_reset", options->rtsDtrReset,
               "Attempts to reset the device with RTS/DTR lines.Tested to work on ESP32 with "
               "proper circuitry so far.");
  CommandActions actions;
  actions.prepare = [options]() -> std::optional<ExitCode> {
    auto content = readInputFile(options->file);
    if (!content) return ExitCode::usage;
    options->content = std::move(*content);
    return std::nullopt;
  };
  actions.run = [options](Config& config) {
    // The pulse comes first because the update begins by waiting for the bootloader that this
    // restart brings up.
    if (options->rtsDtrReset) resetWithRtsDtr(*config.s);
    const auto uploaded =
        update_fw_recovery(*config.s, options->content, options->force, options->timeout);
    // A wait that timed out gives nothing and counts as a failure, just as false does.
    return exitFor(uploaded.value_or(false));
  };
  return actions;
}

}  // namespace tool
