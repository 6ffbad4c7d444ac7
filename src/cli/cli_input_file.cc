#include <filesystem>

#include <CLI/CLI.hpp>

#include "base/input_file.h"
#include "base/log.h"
#include "base/utf8.h"
#include "cli/cli_commands.h"
#include "serial/interrupt.h"

namespace cli {

using base::InputBound;
using base::InputRead;
using base::readBoundedFile;
using base::utf8Path;
using zorva::Bytes;

namespace log = base::log;

std::optional<Bytes> readInputFile(const std::string& path, const InputBound& bound) {
  InputRead read = readBoundedFile(utf8Path(path), bound);
  if (read.content) return std::move(read.content);
  // None after a stop (a pipe that waited for its writer, say), which is no fault of the file:
  // the caller ends as stopped.
  if (!read.systemError || !serial::interruptionRequested())
    log::error("Unable to read {}: {}", path, read.reason);
  return std::nullopt;
}

namespace {

// Whether `name` is a directory; nothing when it does not exist. Anything else that exists counts
// as a file, as for CLI11.
std::optional<bool> isDirectory(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(utf8Path(name), error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  return std::filesystem::is_directory(status);
}

// A check that `name` exists and is a directory (`directory`) or not, in CLI11's words.
CLI::Validator existing(bool directory) {
  return CLI::Validator(
      [directory](std::string& name) -> std::string {
        const std::string what = directory ? "Directory" : "File";
        const std::optional<bool> found = isDirectory(name);
        if (!found) return what + " does not exist: " + name;
        if (*found != directory)
          return what + " is actually a " + (directory ? "file" : "directory") + ": " + name;
        return {};
      },
      directory ? "DIR" : "FILE");
}

}  // namespace

CLI::Validator existingFile() {
  return existing(false);
}

CLI::Validator existingDirectory() {
  return existing(true);
}

std::function<std::optional<ExitCode>()> addInputFile(CLI::App& sub,
                                                      std::shared_ptr<InputFile> input) {
  sub.add_option("file", input->path)->required()->check(existingFile());
  return [input]() -> std::optional<ExitCode> {
    auto content = readInputFile(input->path, input->bound);
    if (!content) return ExitCode::usage;
    input->content = std::move(*content);
    return std::nullopt;
  };
}

}  // namespace cli
