/*
 * Reads a firmware container in prepare and prints its description in run, with no serial port
 * opened. One shared options object joins the steps: the parser writes the path into it, prepare
 * adds the bytes, and the lambdas keep it alive after setup returns.
 */
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "tool/cli_commands.h"
#include "tool/firmware_info.h"
#include "tool/log.h"

namespace tool {
namespace {

struct FwInfoOptions {
  std::string file;
  zorva::Bytes content;
};

}  // namespace

CommandActions setupFwInfo(CLI::App& sub) {
  auto options = std::make_shared<FwInfoOptions>();
  sub.add_option("file", options->file)->required()->check(CLI::ExistingFile);
  CommandActions actions;
  actions.opensPort = false;
  actions.prepare = [options]() -> std::optional<ExitCode> {
    auto content = readInputFile(options->file);
    if (!content) return ExitCode::usage;
    options->content = std::move(*content);
    return std::nullopt;
  };
  actions.run = [options](Config&) {
    const ContainerDescription description = describeContainer(options->content);
    // For an unreadable container the text carries the reason instead of the description, so it
    // goes to the log and nothing to standard output.
    if (!description.readable) {
      log::error("Cannot read firmware container {}: {}", options->file, description.text);
      return ExitCode::failure;
    }
    std::fwrite(description.text.data(), 1, description.text.size(), stdout);
    std::fflush(stdout);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace tool
