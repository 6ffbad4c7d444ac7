#pragma once

// A TCP connection to a serial server, as the network transports need it: a bounded connect,
// TCP_NODELAY, reads that wait until a deadline, and writes that hand a whole frame to the
// kernel in one call. The platform's file (tcp_socket_linux.cc) implements it; this header is
// the same everywhere.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "serial/serial_port.h"
#include "serial/transport.h"

namespace serial {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "192.0.2.1:port" or "[2001:db8::1]:port". Throws SerialError
// "could not open port <name>: ..." when `address` is not of that form.
[[nodiscard]] HostPort parseHostPort(std::string_view address, std::string_view name);

// When the data handed to a network serial server will have left its serial line, as nearly as
// the tool can reckon it: each byte takes ten bit times (8N1) at the line's rate, from when it was
// handed over or, when the line is still busy with earlier bytes, from when those are out.
class LineTime {
 public:
  void handedOver(std::size_t bytes, std::uint32_t baudrate);
  [[nodiscard]] Deadline idle() const { return idle_; }

 private:
  Deadline idle_{};
};

// For a network transport's destructor: drains it, so that the last bytes written reach the device
// before the connection ends. A failure, or a stop asked for, leaves it at that.
void drainBeforeClosing(Transport& transport) noexcept;

// Closing sends what is still queued, says that nothing more comes (a TCP half-close) and waits
// at most 2 seconds for the server to close its side, which it does once it is done with the
// data.
class TcpSocket {
 public:
  // Connects to the first address of `to` that answers, within `timeout` for all of them.
  // `name` (the port's name, e.g. "rfc2217://host:2217") goes into every error message. Throws
  // SerialError "could not open port <name>: ..." for a refused connection, an unknown host or
  // one that does not answer in time.
  TcpSocket(const HostPort& to, std::string name, std::chrono::milliseconds timeout);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Reads what is there, at most buffer.size() bytes; waits until `deadline` for the first one
  // but always looks once. Returns 0 when nothing came. Throws SerialError when the server
  // closed the connection or it failed.
  [[nodiscard]] std::size_t readSome(std::span<char> buffer, Deadline deadline);
  // Hands every byte to the kernel: one send() when the socket has room, as it has but for a
  // server that stopped reading. Throws SerialError when the connection is gone or no byte
  // could be sent for 10 seconds.
  void sendAll(BytesView data);
  // Bytes received and not yet read.
  [[nodiscard]] std::size_t available();
  // Waits until the server has taken every byte sent (where the system tells: Linux), then
  // until `lineIdle`, when they have left its serial line (LineTime). Throws SerialError when
  // the connection is gone or the server takes nothing for 10 seconds.
  void drain(Deadline lineIdle);

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::intptr_t handle_ = -1;  // a file descriptor here, a SOCKET under Winsock
  std::string name_;
};

}  // namespace serial
