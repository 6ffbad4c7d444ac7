#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_closing.h"
#include "cli/cli_commands.h"
#include "cli/cli_result.h"
#include "workflow/firmware_update.h"
#include "zorva/device_facts.h"

namespace cli {

using base::realClock;
using workflow::updateFirmwareSafe;
using workflow::updateFirmwareSafeDryRun;
using workflow::UpdateResult;

namespace json = base::json;

namespace {

struct Options {
  std::uint32_t binaryBaudrate = serial::DEFAULT_BAUDRATE;
  bool dryRun = false;
  bool json = false;
};

}  // namespace

CommandActions setupUpdateFwSafe(CLI::App& sub) {
  auto input = std::make_shared<InputFile>(FIRMWARE_CONTAINER);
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
  actions.run = [input, options](Config& config) {
    const auto update = std::make_shared<UpdateResult>();
    UpdateResult& result = *update;
    const auto committed = std::make_shared<bool>(false);
    // A dry run ends with the line that names the entry it would upload.
    if (!options->dryRun) {
      closeJobWith(config, [update, committed](double seconds) {
        return safeUpdateClosing(*committed, *update, seconds);
      });
    }
    const bool done =
        options->dryRun ? updateFirmwareSafeDryRun(*config.s, input->content,
                                                   zorva::SAFE_MODE_PLATFORM, realClock(), &result)
                        : updateFirmwareSafe(*config.s, input->content, zorva::SAFE_MODE_PLATFORM,
                                             options->binaryBaudrate, realClock(), &result);
    *committed = done && !options->dryRun;
    // Until the commit is acknowledged the old firmware keeps running: a failure changed nothing.
    if (done && options->json) {
      json::Writer out = resultHead(config, identityOf(result.device), result.changed, true);
      out.key("pages").number(result.pages);
      writeEntry(out, result);
      printResult(out);
    }
    return exitFor(done);
  };
  return actions;
}

}  // namespace cli
