#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "serial/buffered_port.h"
#include "serial/transport.h"

namespace serial {

// A Linux terminal device (a USB adapter, a pseudo-terminal): opened non-blocking and
// exclusively, raw 8N1 without flow control. Waits use poll() against the deadline it is given.
//
// Every failure throws SerialError with the operating system's text, e.g. "could not open port
// /dev/ttyUSB0: No such file or directory". A line that goes away (the adapter unplugged) makes
// the next read throw "...: device disconnected" at once; the next write or count throws too.
// Rates: every standard one from 50 to 4000000 bit/s and 28800; others throw. The settings the
// port had are restored when it is closed, after the output has gone out. Where the driver has
// a low-latency mode (most USB adapters), it is on while the port is open.
class LinuxTransport : public Transport {
 public:
  // Throws SerialError when the port cannot be opened (missing, busy: another program holds it)
  // or configured (no terminal, unsupported rate, a driver that does not take the settings).
  // Messages name the port `shownAs` when given: the name the user gave for a line the tool
  // made itself (the simulated device's pseudo-terminal is "sim://...").
  LinuxTransport(const std::string& path, const PortSettings& settings,
                 const std::string& shownAs = {});
  ~LinuxTransport() override;

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override;
  // Throws when the driver takes nothing for 10 seconds.
  void write(BytesView data) override;
  void drain() override;
  std::size_t available() override;
  void discardInput() override;
  void discardOutput() override;
  // Takes effect after everything written has gone out at the old rate.
  void setBaudrate(std::uint32_t baudrate) override;
  // Throw on a device without modem lines (a pseudo-terminal).
  void setRts(bool on) override;
  void setDtr(bool on) override;
  // As the driver reports them after opening (raised, on real hardware).
  ModemLines initialModemLines() const override { return initialLines_; }

 private:
  struct Saved;
  // Whether new settings wait until everything written has gone out at the old ones.
  enum class Apply { now, afterOutput };

  // Puts the port in raw 8N1 at `baudrate` and checks that the driver took every setting.
  void applySettings(std::uint32_t baudrate, Apply when);
  // Asks the driver to hand over each received byte at once, where it can (USB adapters);
  // leaves a debug line either way.
  void enableLowLatency();
  // Restores the settings the port had when it was opened and closes it; errors are ignored.
  void closePort() noexcept;
  void setModemLine(int line, std::string_view name, bool on);

  std::string path_;  // as messages name it
  int fd_ = -1;
  std::unique_ptr<Saved> saved_;  // settings to restore on close, once taken
  ModemLines initialLines_;
  bool restoreLowLatency_ = false;  // the driver's low-latency mode was off when opened
};

// A Linux terminal device behind the shared read buffer.
class LinuxSerialPort : public BufferedPort {
 public:
  LinuxSerialPort(const std::string& path, const PortSettings& settings)
      : BufferedPort(std::make_unique<LinuxTransport>(path, settings), settings) {}

  // The number of read() system calls made so far (for the benchmarks): one per fetch.
  [[nodiscard]] std::size_t readSyscalls() const { return transportReads(); }
};

}  // namespace serial
