/*
 * Describes a firmware container as text or JSON without opening a port, and builds a prepare()
 * step that reads a container and refuses one with a problem. Both ways read the file through
 * addInputFile() and report an unreadable container with the same error line.
 */
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/base/log.h"
#include "tool/cli/cli_commands.h"
#include "tool/cli/cli_support.h"
#include "tool/workflow/firmware_info.h"

namespace tool {

void logUnreadableContainer(const std::string& path, const std::string& reason) {
  log::error("Cannot read firmware container {}: {}", path, reason);
}

std::function<std::optional<ExitCode>()> addFirmwareFile(CLI::App& sub,
                                                         std::shared_ptr<InputFile> input) {
  // The capture calls addInputFile() at once, so the positional argument is declared before
  // parsing, while the file is read only when the returned step runs. The container is checked
  // only if that read gave no exit code.
  return [read = addInputFile(sub, input), input]() -> std::optional<ExitCode> {
    if (auto code = read()) return code;
    if (const auto problem = containerProblem(input->content)) {
      logUnreadableContainer(input->path, *problem);
      return ExitCode::usage;
    }
    return std::nullopt;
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
    // When `readable` is false, `text` holds the reason instead of the description, so it goes to
    // the log and not to standard output.
    if (!description.readable) {
      logUnreadableContainer(input->path, description.text);
      return ExitCode::failure;
    }
    printOut(description.text);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace tool
