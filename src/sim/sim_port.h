#pragma once

// The simulated device behind a real serial port: a SimDevice runs on a pseudo-terminal, and the
// tool talks to the other end through the same PosixSerialPort code it uses for hardware.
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

#include <memory>
#include <string>
#include <string_view>

#include "serial/port_table.h"
#include "serial/posix_serial_port.h"
#include "serial/pty.h"
#include "serial/serial_port.h"
#include "sim/sim_device.h"

namespace sim {

class SimPort : public serial::SerialPort {
 public:
  // Starts `device` on a new pseudo-terminal and opens its slave side with `settings`. Throws
  // serial::SerialError when either fails.
  SimPort(std::shared_ptr<SimDevice> device, const serial::PortSettings& settings);
  ~SimPort() override;

  Bytes read(std::size_t n = 1) override { return port_.read(n); }
  std::size_t write(BytesView data) override { return port_.write(data); }
  void flush() override { port_.flush(); }
  std::size_t inWaiting() override { return port_.inWaiting(); }
  void resetInputBuffer() override { port_.resetInputBuffer(); }
  void resetOutputBuffer() override { port_.resetOutputBuffer(); }
  void setBaudrate(std::uint32_t baudrate) override { port_.setBaudrate(baudrate); }
  std::uint32_t baudrate() const override { return port_.baudrate(); }
  void setTimeout(double seconds) override { port_.setTimeout(seconds); }
  double timeout() const override { return port_.timeout(); }
  // A pseudo-terminal has no modem lines: the state is kept here and handed to the device.
  void setRts(bool on) override;
  void setDtr(bool on) override;
  bool rts() const override { return rts_; }
  bool dtr() const override { return dtr_; }

  // The device, for tests to inspect; it outlives the port.
  [[nodiscard]] const std::shared_ptr<SimDevice>& device() const { return device_; }
  // Why the host stopped serving the device, or empty while it runs.
  [[nodiscard]] std::string hostError() const { return host_.error(); }

 private:
  std::shared_ptr<SimDevice> device_;
  serial::PtyDeviceHost host_;
  serial::PosixSerialPort port_;  // after host_: closed before the device stops
  bool rts_;
  bool dtr_;
};

// The device configuration that a "sim://" name's options (the text after the scheme) ask for.
// Throws serial::SerialError("unknown simulator option ...") for an option it does not know and
// serial::SerialError("bad value for simulator option ...") for a value it cannot use.
[[nodiscard]] DeviceConfig parseSimulatorOptions(std::string_view options);

// Makes serial::openPort open "sim://..." names as a SimPort.
void registerSimulator();

}  // namespace sim
