#pragma once

// The platform layer's view of a serial port. Every failure of the port raises SerialError with
// the operating system's text; nothing else in the tool throws it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "zorva/bytes.h"

namespace serial {

using zorva::Bytes;
using zorva::BytesView;

// What became of a port whose operation failed, as far as the port's own layer can tell (only it
// sees the descriptors and the system's errors): what the user can do next depends on it.
enum class PortFault {
  other,    // the system's text is all there is
  closed,   // the line is gone: an adapter unplugged, a pseudo-terminal closed, a connection lost
  stalled,  // the line takes nothing any more: a hung adapter or driver, a server that stopped
};

class SerialError : public std::runtime_error {
 public:
  explicit SerialError(const std::string& what, PortFault fault = PortFault::other)
      : std::runtime_error(what), fault_(fault) {}
  // `code` is the system's error, so that the caller can tell a missing port from a busy one.
  SerialError(const std::string& what, std::error_code code, PortFault fault = PortFault::other)
      : std::runtime_error(what), code_(code), fault_(fault) {}
  // Empty for failures that have no system error.
  [[nodiscard]] std::error_code code() const { return code_; }
  [[nodiscard]] PortFault fault() const { return fault_; }

 private:
  std::error_code code_;
  PortFault fault_;
};

// The port's name names an input file that cannot be used (a recording that cannot be played):
// a usage error of the command line rather than a failure of a port.
class PortInputError : public SerialError {
 public:
  using SerialError::SerialError;
};

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  virtual ~SerialPort() = default;

  // Waits until `n` bytes have arrived or the read timeout expires; returns what arrived, which
  // is empty when nothing came in time.
  [[nodiscard]] virtual Bytes read(std::size_t n = 1) = 0;
  // Returns the number of bytes written.
  virtual std::size_t write(BytesView data) = 0;
  // Waits until everything written has left the port.
  virtual void flush() = 0;
  // Bytes received and not yet read.
  [[nodiscard]] virtual std::size_t inWaiting() = 0;
  virtual void resetInputBuffer() = 0;
  virtual void resetOutputBuffer() = 0;
  virtual void setBaudrate(std::uint32_t baudrate) = 0;
  [[nodiscard]] virtual std::uint32_t baudrate() const = 0;
  // The longest a single read waits, in seconds.
  virtual void setTimeout(double seconds) = 0;
  [[nodiscard]] virtual double timeout() const = 0;
  virtual void setRts(bool on) = 0;
  virtual void setDtr(bool on) = 0;
  [[nodiscard]] virtual bool rts() const = 0;
  [[nodiscard]] virtual bool dtr() const = 0;

  // The name the port was opened by ("/dev/ttyUSB0", "socket://host:2000"), for messages; empty
  // for a port made otherwise (tests).
  [[nodiscard]] const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

class PortRecorder;  // port_recording.h

// How a port opens unless told otherwise: at the rate a device of the family starts at (also the
// command line's --speed and --binary_baudrate), and with the longest a single read waits.
inline constexpr std::uint32_t DEFAULT_BAUDRATE = 57600;  // bit/s
inline constexpr double DEFAULT_READ_TIMEOUT = 15.0;      // seconds

// 8N1 at `baudrate` with a read timeout of `timeout` seconds.
struct PortSettings {
  std::uint32_t baudrate = DEFAULT_BAUDRATE;
  double timeout = DEFAULT_READ_TIMEOUT;
  // When set, the port records everything the tool does with it (--record); it outlives the
  // port.
  PortRecorder* recorder = nullptr;
};

}  // namespace serial
