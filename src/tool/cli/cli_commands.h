#pragma once

// The setup function of each command; cli.cc lists them in its command table.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tool/cli/cli.h"
#include "zorva/bytes.h"

namespace CLI {
class Validator;
}

namespace tool {

CommandActions setupUpdateFwRecovery(CLI::App& sub);
CommandActions setupUpdateFwSafe(CLI::App& sub);
CommandActions setupFwInfo(CLI::App& sub);
CommandActions setupResetDevice(CLI::App& sub);
CommandActions setupUploadObstacleDatabase(CLI::App& sub);
CommandActions setupIgcDownload(CLI::App& sub);
CommandActions setupIgcList(CLI::App& sub);
CommandActions setupFlashDownload(CLI::App& sub);
CommandActions setupReplayFileWithTiming(CLI::App& sub);
CommandActions setupDeviceInfo(CLI::App& sub);
CommandActions setupListPorts(CLI::App& sub);

// The whole file at `path` for a command's prepare(), or nothing after the error line
// "Unable to read <path>: <reason>".
[[nodiscard]] std::optional<zorva::Bytes> readInputFile(const std::string& path);

// A command's input file, read whole before the port is opened.
struct InputFile {
  std::string path;
  zorva::Bytes content;
};

// CLI11's ExistingFile and ExistingDirectory, with the same messages, for names in UTF-8 on every
// platform: CLI11's own would read them in the ANSI code page on Windows.
[[nodiscard]] CLI::Validator existingFile();
[[nodiscard]] CLI::Validator existingDirectory();

// Declares the positional argument `file` (an existing file) on `sub` and returns the prepare()
// step that reads it into `input`: exit status usage when it cannot be read.
[[nodiscard]] std::function<std::optional<ExitCode>()> addInputFile(
    CLI::App& sub, std::shared_ptr<InputFile> input);

}  // namespace tool
