#include <memory>

#include <CLI/CLI.hpp>

#include "base/log.h"
#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/obstacle_upload.h"

namespace cli {

using base::InputBound;
using base::realClock;
using workflow::MAX_OBSTACLE_DATABASE_SIZE;
using workflow::uploadObstacleDatabase;

namespace log = base::log;

CommandActions setupUploadObstacleDatabase(CLI::App& sub) {
  auto input =
      std::make_shared<InputFile>(InputBound{"an obstacle database", MAX_OBSTACLE_DATABASE_SIZE});
  auto binaryBaudrate = std::make_shared<std::uint32_t>(serial::DEFAULT_BAUDRATE);
  auto json = std::make_shared<bool>(false);
  auto allowEmpty = std::make_shared<bool>(false);
  CommandActions actions;
  const auto read = addInputFile(sub, input);
  describeArgument(sub, "file", "The obstacle database, sent as it is.");
  addBinaryBaudrate(sub, *binaryBaudrate);
  addJsonFlag(sub, *json, "the pages sent");
  addTimeout(sub, actions);
  sub.add_flag("--allow-empty,--allow_empty", *allowEmpty,
               "Upload an empty file too, which erases the device's obstacle database.");
  // The help's column of names is one too narrow for that flag: its text would follow a single
  // blank.
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->column_width(32);
  sub.formatter(formatter);
  // An empty file commits an empty database: the device's obstacle warnings would be gone, so
  // it goes out only when asked for by name.
  actions.prepare = [read, input, allowEmpty]() -> std::optional<ExitCode> {
    if (const auto failed = read()) return failed;
    if (!input->content.empty()) return std::nullopt;
    if (*allowEmpty) {
      log::warning("{} is empty: sent as asked (--allow-empty), which erases the device's database",
                   input->path);
      return std::nullopt;
    }
    log::error("{} is empty: nothing to upload, and the device's database would be erased",
               input->path);
    return ExitCode::usage;
  };
  actions.portNeeds = [binaryBaudrate] { return PortNeeds{*binaryBaudrate, false}; };
  actions.run = [input, binaryBaudrate, json](Config& config) {
    return endJob(config,
                  uploadObstacleDatabase(*config.s, input->content, *binaryBaudrate, realClock()),
                  *json);
  };
  return actions;
}

}  // namespace cli
