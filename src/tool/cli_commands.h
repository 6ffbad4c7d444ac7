#pragma once

// The setup function of each command; cli.cc lists them in its command table.

#include "tool/cli.h"

namespace tool {

CommandActions setupResetDevice(CLI::App& sub);

}  // namespace tool
