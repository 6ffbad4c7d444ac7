#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_closing.h"
#include "cli/cli_commands.h"
#include "cli/cli_result.h"
#include "serial/interrupt.h"
#include "workflow/firmware_update.h"

namespace cli {

using base::realClock;
using workflow::resetWithRtsDtr;
using workflow::updateFirmwareRecovery;
using workflow::UpdateResult;

namespace json = base::json;

namespace {

struct RecoveryOptions {
  bool force = false;
  std::optional<int> timeout;
  bool rtsDtrReset = false;
  bool json = false;
};

// The result once flashing began: from then on the device was changed, whatever came after.
void printRecovery(const Config& config, const UpdateResult& result, bool complete) {
  if (!result.changed) return;
  json::Writer out = resultHead(config, identityOf(result.device), true, complete);
  out.key("pages").number(result.pages);
  writeEntry(out, result);
  printResult(out);
}

}  // namespace

CommandActions setupUpdateFwRecovery(CLI::App& sub) {
  auto input = std::make_shared<InputFile>(FIRMWARE_CONTAINER);
  auto options = std::make_shared<RecoveryOptions>();
  CommandActions actions;
  actions.prepare = addFirmwareFile(sub, input);
  describeArgument(sub, "file", "The .fw firmware container; the entry that fits is written.");
  sub.add_flag("--force", options->force,
               "Write the entry of a one-entry container whatever the bootloader reports; off by "
               "default.");
  sub.add_option("--timeout", options->timeout,
                 "Seconds to wait for the bootloader and for it to accept the start of "
                 "flashing, from the command's start, a whole number, 0 or more; by default "
                 "the tool waits until it is stopped.")
      ->check(wholeNumber("seconds", 0));
  sub.add_flag("--rts_dtr_reset,--rts-dtr-reset", options->rtsDtrReset,
               "Attempts to reset the device with RTS/DTR lines.Tested to work on ESP32 with "
               "proper circuitry so far. Off by default.");
  addJsonFlag(sub, options->json,
              "the bootloader's identity, the entry chosen and the pages written");
  actions.portNeeds = [options] { return PortNeeds{std::nullopt, options->rtsDtrReset}; };
  actions.run = [input, options](Config& config) {
    if (options->rtsDtrReset) resetWithRtsDtr(*config.s);
    const auto update = std::make_shared<UpdateResult>();
    UpdateResult& result = *update;
    const auto written = std::make_shared<bool>(false);
    closeJobWith(config,
                 [update, written](double) { return recoveryUpdateClosing(*written, *update); });
    std::optional<bool> uploaded;
    try {
      uploaded = updateFirmwareRecovery(*config.s, input->content, options->force, options->timeout,
                                        realClock(), &result);
    } catch (const serial::Interrupted&) {
      throw;  // a stop: standard output may be the reader that went away
    } catch (const serial::SerialError&) {
      // A port error after flashing began: the device has no working firmware now.
      if (options->json) printRecovery(config, result, false);
      throw;
    }
    *written = uploaded.value_or(false);
    // A wait for the bootloader that timed out has said what it waited for.
    if (!uploaded) config.closing = {};
    if (options->json) printRecovery(config, result, uploaded.value_or(false));
    return exitFor(uploaded.value_or(false));
  };
  return actions;
}

}  // namespace cli
