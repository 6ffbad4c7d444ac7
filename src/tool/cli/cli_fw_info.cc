#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/base/log.h"
#include "tool/cli/cli_commands.h"
#include "tool/workflow/firmware_info.h"

namespace tool {

CommandActions setupFwInfo(CLI::App& sub) {
  auto input = std::make_shared<InputFile>();
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  actions.opensPort = false;
  actions.run = [input](Config&) {
    const ContainerDescription description = describeContainer(input->content);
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
