/*
 * Describes a firmware container from the file alone: prepare reads it whole, run renders it as
 * text or JSON.
 */
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/base/log.h"
#include "tool/cli/cli_commands.h"
#include "tool/workflow/firmware_info.h"

namespace tool {

CommandActions setupFwInfo(CLI::App& sub) {
  auto input = std::make_shared<InputFile>();
  auto json = std::make_shared<bool>(false);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  // Must follow addInputFile, which declares `file`.
  describeArgument(sub, "file", "The .fw firmware container to describe.");
  addJsonFlag(sub, *json, "the entries");
  // Leaves Config without a port, so run takes it unnamed and unused.
  actions.opensPort = false;
  actions.run = [input, json](Config&) {
    const ContainerDescription description =
        *json ? describeContainerJson(input->content) : describeContainer(input->content);
    // When the container is unreadable, `text` holds the reason, so it goes to the log and not to
    // standard output.
    if (!description.readable) {
      log::error("Cannot read firmware container {}: {}", input->path, description.text);
      return ExitCode::failure;
    }
    std::fwrite(description.text.data(), 1, description.text.size(), stdout);
    std::fflush(stdout);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace tool
