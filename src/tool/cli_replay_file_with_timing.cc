/*
 * Plays a recorded file to the serial port, once or in a loop. The file is loaded in prepare, so
 * an unreadable one yields the usage exit code there and run works from memory alone.
 */
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli_commands.h"
#include "tool/serial_replay.h"

namespace tool {
namespace {

struct ReplayOptions {
  std::string file;
  bool loop = false;
  zorva::Bytes content;
};

}  // namespace

CommandActions setupReplayFileWithTiming(CLI::App& sub) {
  // The parser fills these fields only after this function has returned; the pointer copies in
  // both lambdas keep them alive until then.
  auto options = std::make_shared<ReplayOptions>();
  sub.add_option("file", options->file)->required()->check(CLI::ExistingFile);
  sub.add_flag("--loop", options->loop,
               "if set the replay file is repeatedly played until the tool is forced to stop.");
  CommandActions actions;
  actions.prepare = [options]() -> std::optional<ExitCode> {
    auto content = readInputFile(options->file);
    if (!content) return ExitCode::usage;
    options->content = std::move(*content);
    return std::nullopt;
  };
  actions.run = [options](Config& config) {
    replay_file(*config.s, options->content, options->loop, std::cout);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace tool
