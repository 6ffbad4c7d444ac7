#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/base/native_file.h"
#include "tool/cli/cli_commands.h"
#include "tool/workflow/serial_replay.h"

namespace tool {

CommandActions setupReplayFileWithTiming(CLI::App& sub) {
  auto input = std::make_shared<InputFile>();
  auto loop = std::make_shared<bool>(false);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  describeArgument(sub, "file", "The capture: lines of <milliseconds> <text>, read as UTF-8.");
  sub.add_flag("--loop", *loop,
               "if set the replay file is repeatedly played until the tool is forced to stop.");
  actions.run = [input, loop](Config& config) {
    // The echo shows the lines as they went to the port, each with its own CR LF.
    native::setBinaryMode(stdout);
    replay_file(*config.s, input->content, *loop, std::cout);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace tool
