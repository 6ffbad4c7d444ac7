#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "base/log.h"
#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "workflow/firmware_info.h"

namespace cli {

using workflow::ContainerDescription;
using workflow::ContainerFit;
using workflow::containerFit;
using workflow::describeContainer;
using workflow::describeContainerJson;

namespace log = base::log;

namespace {

// The entries left out that a refused update names one by one; fw_info lists every one.
constexpr std::size_t MAX_ENTRIES_NAMED = 10;

// "none of its 2 entries can be used", "it lists no entry".
std::string noUsableEntry(std::size_t listed) {
  if (listed == 0) return "it lists no entry";
  if (listed == 1) return "its one entry cannot be used";
  return fmt::format("none of its {} entries can be used", listed);
}

}  // namespace

void logUnreadableContainer(const std::string& path, const std::string& reason) {
  log::error("Cannot read firmware container {}: {}", path, reason);
}

std::function<std::optional<ExitCode>()> addFirmwareFile(CLI::App& sub,
                                                         std::shared_ptr<InputFile> input) {
  return [read = addInputFile(sub, input), input]() -> std::optional<ExitCode> {
    if (auto code = read()) return code;
    const ContainerFit fit = containerFit(input->content);
    if (fit.problem) {
      logUnreadableContainer(input->path, *fit.problem);
      return ExitCode::usage;
    }
    if (fit.fitsSomeDevice()) return std::nullopt;
    // No entry passes the reader: whatever the device, nothing would be written. Said before the
    // port opens, so that no one restarts a device or waits for its bootloader for nothing.
    log::error("Firmware container {} fits no device: {}", input->path, noUsableEntry(fit.listed));
    const std::size_t named = std::min(fit.leftOut.size(), MAX_ENTRIES_NAMED);
    for (std::size_t i = 0; i < named; ++i)
      log::error("{}", fit.leftOut[i]);
    if (fit.leftOut.size() > named) {
      log::error("... and {} more entries left out (fw_info {} lists every one)",
                 fit.leftOut.size() - named, input->path);
    }
    if (fit.listed == 0) {
      log::info(
          "The port was not opened: the device is as it was. The file holds no firmware: check "
          "that it is the .fw file meant for the device");
    } else {
      log::info(
          "The port was not opened: the device is as it was. Get the firmware file again (a copy "
          "cut short or changed on its way fails its CRC); run fw_info {} to see each entry",
          input->path);
    }
    return ExitCode::usage;
  };
}

CommandActions setupFwInfo(CLI::App& sub) {
  auto input = std::make_shared<InputFile>(FIRMWARE_CONTAINER);
  auto json = std::make_shared<bool>(false);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  describeArgument(sub, "file", "The .fw firmware container to describe.");
  addJsonFlag(sub, *json, "the entries");
  actions.opensPort = false;
  actions.run = [input, json](Config&) {
    const ContainerDescription description =
        *json ? describeContainerJson(input->content) : describeContainer(input->content);
    if (!description.readable) {
      logUnreadableContainer(input->path, description.text);
      return ExitCode::failure;
    }
    printOut(description.text);
    // Each entry's block says why it is left out; the exit status tells a script that no update
    // could use the file.
    if (description.usable == 0) {
      log::error("Firmware container {} fits no device: no entry can be used", input->path);
      return ExitCode::failure;
    }
    return ExitCode::success;
  };
  return actions;
}

}  // namespace cli
