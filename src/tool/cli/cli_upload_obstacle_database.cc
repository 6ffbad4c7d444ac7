/*
 * Sets up the upload of an obstacle database: the file is read first, then sent at the chosen
 * binary rate, and a JSON result is printed on request, only after success.
 */
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"
#include "tool/cli/cli_result.h"
#include "tool/link/binary_communication.h"
#include "tool/workflow/obstacle_upload.h"

namespace tool {

CommandActions setupUploadObstacleDatabase(CLI::App& sub) {
  auto input = std::make_shared<InputFile>();
  auto binaryBaudrate = std::make_shared<std::uint32_t>(serial::DEFAULT_BAUDRATE);
  auto json = std::make_shared<bool>(false);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  describeArgument(sub, "file", "The obstacle database, sent as it is.");
  addBinaryBaudrate(sub, *binaryBaudrate);
  addJsonFlag(sub, *json, "the pages sent");
  addTimeout(sub, actions);
  // A function and not a value, because the rate is known only after parsing; read here, it would
  // still be the default.
  actions.portNeeds = [binaryBaudrate] { return PortNeeds{*binaryBaudrate, false}; };
  actions.run = [input, binaryBaudrate, json](Config& config) {
    const bool uploaded = uploadObstacleDatabase(*config.s, input->content, *binaryBaudrate);
    // Without the commit the device keeps the database it had: a failure changed nothing.
    if (uploaded && *json) {
      json::Writer out = resultHead(config, std::nullopt, true, true);
      const std::uint64_t size = input->content.size();
      // Division rounded up, so a last partly filled page counts: CHUNK_SIZE bytes give 1, one
      // byte more gives 2, and an empty file gives 0.
      out.key("pages").number((size + Fileupload::CHUNK_SIZE - 1) / Fileupload::CHUNK_SIZE);
      printResult(out);
    }
    return exitFor(uploaded);
  };
  return actions;
}

}  // namespace tool
