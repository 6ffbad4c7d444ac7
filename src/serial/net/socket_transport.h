#pragma once

// "socket://HOST:PORT": a serial server's raw TCP port, bytes passed unchanged both ways. The
// line settings belong to the server: the rate is the one the server was set up with (the tool
// takes --speed for it), and there are no modem lines.

#include <memory>
#include <string>

#include "serial/net/tcp_socket.h"
#include "serial/transport.h"

namespace serial {

inline constexpr std::string_view SOCKET_SCHEME = "socket://";

class SocketTransport : public Transport {
 public:
  // `address` is the name without its scheme. Throws SerialError "could not open port
  // socket://...: ..." when the server cannot be reached.
  SocketTransport(const std::string& address, const PortSettings& settings);
  // Drains first, so that the last bytes reach the device before the connection ends.
  ~SocketTransport() override;

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override;
  void write(BytesView data) override;
  // Waits until the server has taken what was written and its line has had the time to send it
  // at the rate in use (TcpSocket::drain).
  void drain() override { socket_.drain(line_.idle()); }
  std::size_t available() override { return socket_.available(); }
  // Drops what has arrived; what is still on its way cannot be told apart from later bytes.
  void discardInput() override;
  // Bytes handed to the kernel cannot be called back.
  void discardOutput() override {}
  // Throws SerialError for any rate but the one in use, suggesting rfc2217://.
  void setBaudrate(std::uint32_t baudrate) override;
  // Throw SerialError: a raw TCP port has no modem lines.
  void setRts(bool on) override;
  void setDtr(bool on) override;

 private:
  [[noreturn]] void noModemLines(std::string_view line) const;

  std::string address_;
  TcpSocket socket_;
  std::uint32_t baudrate_;
  LineTime line_;
};

}  // namespace serial
