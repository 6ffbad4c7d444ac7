#pragma once

// The Linux port lister, with the file-system root as a parameter so that tests can give a small
// tree that stands in for /sys, /dev and /proc.

#include <filesystem>
#include <string>
#include <vector>

#include "serial/port_list/port_list.h"

namespace serial {

// listPorts() with `root` standing for "/": the ttys of <root>/sys/class/tty that have a device
// behind them and a node in <root>/dev. Reported paths are without `root` ("/dev/ttyUSB0").
[[nodiscard]] std::vector<PortInfo> listPortsUnder(const std::filesystem::path& root);

// portHolders() with `root` standing for "/": processes of <root>/proc with a descriptor that
// links to `path` exactly.
[[nodiscard]] std::vector<PortHolder> portHoldersUnder(const std::string& path,
                                                       const std::filesystem::path& root);

}  // namespace serial
