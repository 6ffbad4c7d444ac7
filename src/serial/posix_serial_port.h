#pragma once

#include <string>

#include "serial/serial_port.h"

namespace serial {

// A serial port on a POSIX terminal device (a USB adapter, a pseudo-terminal): opened
// non-blocking and exclusively, raw 8N1 without flow control. Reads wait with poll() against a
// monotonic deadline and are buffered: one read() call fetches everything that is waiting.
class PosixSerialPort : public SerialPort {
 public:
  // Throws SerialError with the operating system's text when the port cannot be opened or
  // configured.
  PosixSerialPort(const std::string& path, const PortSettings& settings);
  ~PosixSerialPort() override;

  Bytes read(std::size_t n = 1) override;
  std::size_t write(BytesView data) override;
  void flush() override;
  std::size_t inWaiting() override;
  void resetInputBuffer() override;
  void resetOutputBuffer() override;
  void setBaudrate(std::uint32_t baudrate) override;
  std::uint32_t baudrate() const override { return baudrate_; }
  void setTimeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  bool rts() const override { return rts_; }
  bool dtr() const override { return dtr_; }

  // The number of read() system calls made so far (for the benchmarks).
  [[nodiscard]] std::size_t readSyscalls() const { return readSyscalls_; }

 private:
  void applySettings(std::uint32_t baudrate);
  // Fetches whatever is waiting into the buffer, waiting at most until `deadline` (seconds on
  // the monotonic clock) for the first byte. Returns false when the deadline passed.
  bool fill(double deadline);

  std::string path_;
  int fd_ = -1;
  bool haveSaved_ = false;
  struct Saved;
  Saved* saved_ = nullptr;
  Bytes buffer_;
  std::size_t bufferPos_ = 0;
  std::uint32_t baudrate_;
  double timeout_;
  bool rts_ = false;
  bool dtr_ = false;
  std::size_t readSyscalls_ = 0;
};

}  // namespace serial
