#pragma once

// What one kind of port implements: its raw primitives and nothing more. BufferedPort puts the
// read buffer and the timeout semantics on top, the same for every kind, so that a transport
// never buffers and never keeps a timeout of its own. A device path (Linux terminal or Windows
// COM port) has its transport in the platform's file, chosen by CMake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "serial/serial_port.h"

namespace serial {

using Deadline = std::chrono::steady_clock::time_point;

// One fetch takes everything waiting up to this much; a UART rarely holds more than 4 KiB.
inline constexpr std::size_t READ_CHUNK = 64 * 1024;

// The modem lines as a transport found them when it opened.
struct ModemLines {
  bool rts = false;
  bool dtr = false;
};

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // Reads what is waiting, at most buffer.size() bytes, with one system call when it can. Waits
  // until `deadline` for the first byte but always looks once; returns 0 when nothing came by
  // then. Throws SerialError when the line is gone.
  [[nodiscard]] virtual std::size_t readSome(std::span<char> buffer, Deadline deadline) = 0;
  // Hands every byte to the line, waiting for room as needed.
  virtual void write(BytesView data) = 0;
  // Waits until everything written has left.
  virtual void drain() = 0;
  // Bytes that arrived and were not read yet.
  [[nodiscard]] virtual std::size_t available() = 0;
  virtual void discardInput() = 0;
  virtual void discardOutput() = 0;
  // 8N1 without flow control at `baudrate`, once what was written has gone out at the old rate.
  virtual void setBaudrate(std::uint32_t baudrate) = 0;
  virtual void setRts(bool on) = 0;
  virtual void setDtr(bool on) = 0;
  [[nodiscard]] virtual ModemLines initialModemLines() const { return {}; }
};

// The platform's transport for a device path (/dev/ttyUSB0, COM3), opened 8N1 at
// settings.baudrate. Throws SerialError when it cannot be opened or configured.
[[nodiscard]] std::unique_ptr<Transport> openDeviceTransport(const std::string& name,
                                                             const PortSettings& settings);

}  // namespace serial
