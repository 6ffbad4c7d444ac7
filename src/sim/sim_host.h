#pragma once

// Where "sim://" runs the simulated device. CMake picks one file: sim_host_pty.cc puts it on a
// pseudo-terminal, so that sim:// goes through the same serial code as hardware;
// sim_host_memory.cc puts it on a line in memory, for platforms without pseudo-terminals;
// sim_host_inline.cc on a line in memory served on the tool's own thread, for the browser, which
// has no threads.

#include <memory>
#include <string>

#include "serial/host/peer_device.h"
#include "serial/serial_port.h"

namespace sim {

// Starts serving `device` and returns the tool's end of its line, set to `settings`; its messages
// name it `name` (the "sim://..." the user gave). Throws serial::SerialError when the line cannot
// be had.
[[nodiscard]] std::unique_ptr<serial::DeviceLine> openSimulatedLine(
    std::shared_ptr<serial::PeerDevice> device, const serial::PortSettings& settings,
    const std::string& name);

}  // namespace sim
