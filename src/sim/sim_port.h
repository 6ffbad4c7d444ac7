#pragma once

// The simulated device behind a serial port: a SimDevice runs on a pseudo-terminal where the
// platform has one, and the tool talks to the other end through the same LinuxTransport code it
// uses for hardware; elsewhere it runs on a line in memory (sim_host.h).
//
// "sim://" names take comma-separated options after the scheme ("sim://" alone is the default
// device; "sim://nack=3,noise=4" combines two). The options, with their help, are one table in
// sim_port.cc: simulatorOptionsHelp() prints it, and "sim://help" shows it in place of a port.
// Instead of all of these, "sim://play=FILE" answers from a recording made with --record
// (play_port.h); the rest of the name is the file.

#include <memory>
#include <string>
#include <string_view>

#include "serial/buffered_port.h"
#include "serial/host/peer_device.h"
#include "serial/port_table.h"
#include "serial/serial_port.h"
#include "sim/sim_device.h"

namespace sim {

// Where a SimPort's device runs.
enum class Host {
  platform,  // as "sim://" opens: a pseudo-terminal where there is one, else memory
  memory,    // a line in memory, on every platform
};

class SimPort : public serial::BufferedPort {
 public:
  // Starts `device` on `host` and opens the tool's end of its line with `settings`; messages
  // name the line `name`, as the user gave it. Throws serial::SerialError when either fails.
  SimPort(std::shared_ptr<SimDevice> device, const serial::PortSettings& settings,
          Host host = Host::platform, const std::string& name = std::string(serial::SIM_SCHEME));

  // The device, for tests to inspect; it outlives the port.
  [[nodiscard]] const std::shared_ptr<SimDevice>& device() const { return device_; }
  // Why the host stopped serving the device, or empty while it runs.
  [[nodiscard]] std::string hostError() const { return line_.hostError(); }

 private:
  SimPort(std::shared_ptr<SimDevice> device, std::unique_ptr<serial::DeviceLine> line,
          const serial::PortSettings& settings);

  std::shared_ptr<SimDevice> device_;
  const serial::DeviceLine& line_;  // the transport, owned by the buffered port
};

// One line per option of the table, "  syntax  what it does", each ending in a newline.
[[nodiscard]] std::string simulatorOptionsHelp();

// The device configuration that a "sim://" name's options (the text after the scheme) ask for.
// Throws serial::SerialError("unknown simulator option ...") for an option it does not know and
// serial::SerialError("bad value for simulator option ...") for a value it cannot use; for
// serial::HELP_ADDRESS, serial::SerialError("simulator options:" and simulatorOptionsHelp() on new
// lines).
[[nodiscard]] DeviceConfig parseSimulatorOptions(std::string_view options);

// Makes serial::openPort open "sim://..." names as a SimPort, each device keeping `traffic`
// (the program forgets it: only tests read it), and "sim://help" show the options.
void registerSimulator(Traffic traffic = Traffic::kept);

}  // namespace sim
