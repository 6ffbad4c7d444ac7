#pragma once

// The setup function of each command; cli.cc lists them in its command table.

#include "tool/cli.h"

namespace tool {

CommandActions setupResetDevice(CLI::App& sub);
CommandActions setupUploadObstacleDatabase(CLI::App& sub);
CommandActions setupIgcDownload(CLI::App& sub);
CommandActions setupFlashDownload(CLI::App& sub);

}  // namespace tool
