#pragma once

// The simulated device behind a serial port: a SimDevice runs on a pseudo-terminal where the
// platform has one, and the tool talks to the other end through the same PosixTransport code it
// uses for hardware; elsewhere it runs on a line in memory (sim_host.h).
//
// "sim://" names take comma-separated options after the scheme ("sim://" alone is the default
// device; "sim://nack=3,noise=4" combines two):
//   silent           answers nothing at all, in text and binary mode
//   silent=N         answers binary frames up to N-1, and from frame N on none
//   nack=N           refuses binary frame N with FRAME_NACK (frames counted from 1, retries
//                    included); nack=N-M refuses frames N to M (at most 4096 of them); may be
//                    given more than once
//   nack=all         refuses every binary frame (fails fast where `silent` waits for timeouts)
//   corrupt=N        damages the CRC of the answer to binary frame N; corrupt=N-M as for nack
//   unplug=N         vanishes from the line at binary frame N, as an unplugged USB adapter
//   noise=N          sends N bytes of noise (never a frame start byte) before each binary answer
//   flights=N        holds N flights (0 to 256) instead of 3
//   block=N          sends flight data in blocks of N bytes instead of 200
//   speed=N          starts in text mode at N bit/s (4800 to 57600) instead of 57600
//   gps              streams a GPS sentence before each text answer
// The bootloader (a pulse on RTS restarts the device into it, as `update_fw_recovery
// --rts_dtr_reset` does):
//   bootloader       starts in the bootloader instead of the running firmware
//   id=C             the device id the bootloader reports (default K, platform zorva7)
//   page_size=L      the page-size letter it reports (Q, R, S, T or U; default U, 512 bytes)
//   old_bootloader   sends no extended information, as bootloaders before 1.13
//   sync_noise=N     answers the first N rounds of polls with three prompts and a noise byte
//   refuse_page=P:N  refuses the page frame with address P N times (":N" left out: once)
//   mute_page=P:N    leaves the page frame with address P unanswered N times
// And instead of all of these:
//   play=FILE        answers from a recording made with --record (play_port.h); the rest of
//                    the name is the file

#include <memory>
#include <string>
#include <string_view>

#include "serial/buffered_port.h"
#include "serial/peer_device.h"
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
  // Starts `device` on `host` and opens the tool's end of its line with `settings`. Throws
  // serial::SerialError when either fails.
  SimPort(std::shared_ptr<SimDevice> device, const serial::PortSettings& settings,
          Host host = Host::platform);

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

// The device configuration that a "sim://" name's options (the text after the scheme) ask for.
// Throws serial::SerialError("unknown simulator option ...") for an option it does not know and
// serial::SerialError("bad value for simulator option ...") for a value it cannot use.
[[nodiscard]] DeviceConfig parseSimulatorOptions(std::string_view options);

// Makes serial::openPort open "sim://..." names as a SimPort.
void registerSimulator();

}  // namespace sim
