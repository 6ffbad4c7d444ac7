#include <fmt/format.h>

#include "serial/net/tcp_socket.h"

// A page may not open a TCP connection: socket:// and rfc2217:// say so when they are opened.

namespace serial {

TcpSocket::TcpSocket(const HostPort&, std::string name, std::chrono::milliseconds)
    : name_(std::move(name)) {
  throw SerialError(
      fmt::format("could not open port {}: network ports are not available in the browser", name_));
}

TcpSocket::~TcpSocket() {
  (void)handle_;  // never a connection here
}

std::size_t TcpSocket::readSome(std::span<char>, Deadline) {
  return 0;
}

void TcpSocket::sendAll(BytesView) {}

std::size_t TcpSocket::available() {
  return 0;
}

void TcpSocket::drain(Deadline) {}

}  // namespace serial
