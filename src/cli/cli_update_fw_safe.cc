/*
 * Declares the command that uploads a firmware container to a running device, or with --dry-run
 * only says which entry it would send. Parsing fills the shared options, the prepare action reads
 * the file, and the port and run actions both look at the dry-run flag, so they have to agree on
 * what it means.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/firmware_update.h"
#include "zorva/device_facts.h"

namespace cli {

using base::realClock;
using workflow::updateFirmwareSafe;
using workflow::updateFirmwareSafeDryRun;

namespace {

struct Options {
  std::uint32_t binaryBaudrate = serial::DEFAULT_BAUDRATE;
  bool dryRun = false;
  bool json = false;
};

}  // namespace

CommandActions setupUpdateFwSafe(CLI::App& sub) {
  auto input = std::make_shared<InputFile>(FIRMWARE_CONTAINER);
  // Shared with the actions, which outlive this function; the parser also writes into it later.
  auto options = std::make_shared<Options>();
  CommandActions actions;
  actions.prepare = addFirmwareFile(sub, input);
  describeArgument(sub, "file", "The .fw firmware container; the entry that fits is uploaded.");
  addBinaryBaudrate(sub, options->binaryBaudrate);
  sub.add_flag("--dry-run,--dry_run", options->dryRun,
               "Identify the device and say which entry would be uploaded, then stop before "
               "binary mode.");
  addJsonFlag(sub, options->json, "the entry chosen and the pages sent");
  addTimeout(sub, actions);
  // A dry run never leaves text mode.
  actions.portNeeds = [options] {
    return options->dryRun ? PortNeeds{} : PortNeeds{options->binaryBaudrate, false};
  };
  // Both ways pass the same platform constant and file content, so the dry run judges the same
  // input as the upload. Only the real upload is given the baud rate.
  actions.run = [input, options](Config& config) {
    return options->dryRun
               ? endJob(config,
                        updateFirmwareSafeDryRun(*config.s, input->content,
                                                 zorva::SAFE_MODE_PLATFORM, realClock()),
                        options->json)
               : endJob(config,
                        updateFirmwareSafe(*config.s, input->content, zorva::SAFE_MODE_PLATFORM,
                                           options->binaryBaudrate, realClock()),
                        options->json);
  };
  return actions;
}

}  // namespace cli
