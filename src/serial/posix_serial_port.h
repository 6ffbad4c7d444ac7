#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_port.h"

namespace serial {

// A serial port on a POSIX terminal device (a USB adapter, a pseudo-terminal): opened
// non-blocking and exclusively, raw 8N1 without flow control. Reads wait with poll() against a
// monotonic deadline and are buffered: one read() call fetches everything that is waiting.
//
// Every failure throws SerialError with the operating system's text, e.g. "could not open port
// /dev/ttyUSB0: No such file or directory". A line that goes away (the adapter unplugged) makes
// the next read throw "...: device disconnected" at once; the next write or count throws too.
// Rates: every standard one from 50 to 4000000 bit/s and 28800; others throw. The settings the
// port had are restored when it is closed, after the output has gone out.
class PosixSerialPort : public SerialPort {
 public:
  // Throws SerialError when the port cannot be opened (missing, busy: another program holds it)
  // or configured (no terminal, unsupported rate, a driver that does not take the settings).
  PosixSerialPort(const std::string& path, const PortSettings& settings);
  ~PosixSerialPort() override;

  Bytes read(std::size_t n = 1) override;
  // Writes every byte, waiting for room in the driver; returns data.size(). Throws when the
  // driver takes nothing for 10 seconds.
  std::size_t write(BytesView data) override;
  void flush() override;
  std::size_t inWaiting() override;
  void resetInputBuffer() override;
  void resetOutputBuffer() override;
  // Takes effect after everything written has gone out at the old rate.
  void setBaudrate(std::uint32_t baudrate) override;
  std::uint32_t baudrate() const override { return baudrate_; }
  void setTimeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }
  // Throw on a device without modem lines (a pseudo-terminal) and then keep the old state.
  void setRts(bool on) override;
  void setDtr(bool on) override;
  // The lines as last set; at first, as the driver reports them after opening (raised, on real
  // hardware).
  bool rts() const override { return rts_; }
  bool dtr() const override { return dtr_; }

  // The number of read() system calls made so far (for the benchmarks).
  [[nodiscard]] std::size_t readSyscalls() const { return readSyscalls_; }

 private:
  struct Saved;
  using Deadline = std::chrono::steady_clock::time_point;
  // Whether new settings wait until everything written has gone out at the old ones.
  enum class Apply { now, afterOutput };

  // Puts the port in raw 8N1 at `baudrate` and checks that the driver took every setting.
  void applySettings(std::uint32_t baudrate, Apply when);
  // Restores the settings the port had when it was opened and closes it; errors are ignored.
  void closePort() noexcept;
  // Fetches whatever is waiting into the empty buffer with one read() call, waiting until
  // `deadline` for the first byte but always looking once. Returns false when nothing came.
  bool fill(Deadline deadline);
  void setModemLine(int line, std::string_view name, bool on);
  [[nodiscard]] std::size_t buffered() const { return bufferEnd_ - bufferPos_; }

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<Saved> saved_;  // settings to restore on close, once taken
  std::vector<char> buffer_;      // bytes fetched from the driver and not yet read
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
  std::uint32_t baudrate_;
  double timeout_;
  bool rts_ = false;
  bool dtr_ = false;
  std::size_t readSyscalls_ = 0;
};

}  // namespace serial
