#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"
#include "tool/workflow/obstacle_upload.h"

namespace tool {

CommandActions setupUploadObstacleDatabase(CLI::App& sub) {
  auto input = std::make_shared<InputFile>();
  auto binaryBaudrate = std::make_shared<std::uint32_t>(serial::DEFAULT_BAUDRATE);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  describeArgument(sub, "file", "The obstacle database, sent as it is.");
  addBinaryBaudrate(sub, *binaryBaudrate);
  actions.portNeeds = [binaryBaudrate] { return PortNeeds{*binaryBaudrate, false}; };
  actions.run = [input, binaryBaudrate](Config& config) {
    return exitFor(uploadObstacleDatabase(*config.s, input->content, *binaryBaudrate));
  };
  return actions;
}

}  // namespace tool
