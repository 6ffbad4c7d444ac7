#pragma once

// The setup function of each command; cli.cc lists them in its command table.

#include <optional>
#include <string>

#include "tool/cli.h"
#include "zorva/bytes.h"

namespace tool {

CommandActions setupUpdateFwRecovery(CLI::App& sub);
CommandActions setupResetDevice(CLI::App& sub);
CommandActions setupUploadObstacleDatabase(CLI::App& sub);
CommandActions setupIgcDownload(CLI::App& sub);
CommandActions setupFlashDownload(CLI::App& sub);
CommandActions setupReplayFileWithTiming(CLI::App& sub);

// The whole file at `path` for a command's prepare(), or nothing after the error line
// "Unable to read <path>: <reason>".
[[nodiscard]] std::optional<zorva::Bytes> readInputFile(const std::string& path);

}  // namespace tool
