#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "base/native_file.h"
#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/serial_replay.h"

namespace cli {

using base::InputBound;
using workflow::MAX_CAPTURE_SIZE;
using workflow::replayFile;

namespace native = base::native;

CommandActions setupReplayFileWithTiming(CLI::App& sub) {
  auto input = std::make_shared<InputFile>(InputBound{"a capture", MAX_CAPTURE_SIZE});
  auto loop = std::make_shared<bool>(false);
  auto json = std::make_shared<bool>(false);
  CommandActions actions;
  actions.prepare = addInputFile(sub, input);
  describeArgument(sub, "file", "The capture: lines of <milliseconds> <text>, read as UTF-8.");
  sub.add_flag("--loop", *loop,
               "if set the replay file is repeatedly played until the tool is forced to stop.");
  addJsonFlag(sub, *json, "the lines replayed, instead of echoing them,");
  actions.run = [input, loop, json](Config& config) {
    if (*json) {
      // Standard output carries the document alone; a --loop replay only ends when stopped.
      std::ostream nowhere(nullptr);  // no buffer: every write is dropped
      return endJob(config, replayFile(*config.s, input->content, *loop, nowhere), true);
    }
    // The echo shows the lines as they went to the port, each with its own CR LF.
    native::setBinaryMode(stdout);
    return endJob(config, replayFile(*config.s, input->content, *loop, std::cout), false);
  };
  return actions;
}

}  // namespace cli
