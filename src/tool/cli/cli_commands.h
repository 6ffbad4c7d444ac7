#pragma once

// The setup function of each command; cli.cc lists them in its command table.

#include <cstdint>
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

// Input files are read whole into memory, and none may be larger than this: 1 GiB, the largest
// flash the tool accepts from a device (a flash download refuses more), so nothing larger can land
// in one. The frame formats themselves would allow more (README, "Input files").
inline constexpr std::uint64_t MAX_INPUT_SIZE = std::uint64_t{1} << 30;

// The whole file at `path` for a command's prepare(), or nothing after the error line
// "Unable to read <path>: <reason>". A regular file larger than `limit` is refused before a byte
// is read, and so is a device (/dev/zero, a terminal); a pipe is read up to `limit` and refused
// when it goes on.
[[nodiscard]] std::optional<zorva::Bytes> readInputFile(const std::string& path,
                                                        std::uint64_t limit = MAX_INPUT_SIZE);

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
