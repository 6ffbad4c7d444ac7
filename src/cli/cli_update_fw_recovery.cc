/*
 * Declares the command that writes a firmware container through the bootloader, and returns the
 * actions that carry it out. The input file and the options are shared by those actions: parsing
 * fills the options, the prepare action reads the file, and the run action uses both.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/firmware_update.h"

namespace cli {

using base::realClock;
using workflow::resetWithRtsDtr;
using workflow::updateFirmwareRecovery;

namespace {

struct RecoveryOptions {
  bool force = false;
  // Empty means waiting without limit, which differs from 0, a limit that is accepted too.
  std::optional<int> timeout;
  bool rtsDtrReset = false;
  bool json = false;
};

}  // namespace

CommandActions setupUpdateFwRecovery(CLI::App& sub) {
  auto input = std::make_shared<InputFile>(FIRMWARE_CONTAINER);
  // On the heap because the parser writes into these fields, and the actions read them, after this
  // function has returned.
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
  // Asks for no binary baud rate; the second value passes on whether the RTS/DTR lines will be
  // used.
  actions.portNeeds = [options] { return PortNeeds{std::nullopt, options->rtsDtrReset}; };
  actions.run = [input, options](Config& config) {
    // The reset comes first, so that the update then waits for a device that is restarting.
    if (options->rtsDtrReset) resetWithRtsDtr(*config.s);
    return endJob(config,
                  updateFirmwareRecovery(*config.s, input->content, options->force,
                                         options->timeout, realClock()),
                  options->json);
  };
  return actions;
}

}  // namespace cli
