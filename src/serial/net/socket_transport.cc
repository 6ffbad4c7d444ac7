/*
 * Carries a serial port over a plain TCP connection. Bytes pass through TcpSocket unchanged, while
 * LineTime estimates when the remote line will have sent them. The rate given at construction
 * feeds that estimate on each write, and draining waits on the result. A new rate or a modem line
 * cannot be passed on, so asking for one ends in SerialError.
 */
#include "serial/net/socket_transport.h"

#include <array>

#include <fmt/format.h>

#include "serial/poll_deadline.h"

namespace serial {
namespace {

constexpr std::chrono::seconds CONNECT_TIMEOUT{5};

}  // namespace

SocketTransport::SocketTransport(const std::string& address, const PortSettings& settings)
    : address_(address),
      socket_(parseHostPort(address, fmt::format("{}{}", SOCKET_SCHEME, address)),
              fmt::format("{}{}", SOCKET_SCHEME, address), CONNECT_TIMEOUT),
      baudrate_(settings.baudrate) {}

// Members are destroyed after this body, so the socket is still open while it drains.
SocketTransport::~SocketTransport() {
  drainBeforeClosing(*this);
}

void SocketTransport::write(BytesView data) {
  socket_.sendAll(data);
  // Counted only once sendAll() has returned; if that throws, the estimate stays as it was.
  line_.handedOver(data.size(), baudrate_);
}

std::size_t SocketTransport::readSome(std::span<char> buffer, Deadline deadline) {
  return socket_.readSome(buffer, deadline);
}

void SocketTransport::discardInput() {
  // At most 256 reads of 4096 bytes, so 1 MiB per call.
  std::array<char, 4096> scratch;
  // Bounded: a server that streams faster than we drop must not keep us here.
  for (int i = 0; i < 256 && socket_.available() > 0; ++i) {
    (void)socket_.readSome(scratch, PollClock::now());
  }
}

void SocketTransport::setBaudrate(std::uint32_t baudrate) {
  if (baudrate == baudrate_) return;
  throw SerialError(fmt::format(
      "{}{} cannot change the baud rate to {}: a raw TCP port runs at the rate its server was "
      "set up with ({} bit/s as given); use rfc2217://{} to let the tool set the rate",
      SOCKET_SCHEME, address_, baudrate, baudrate_, address_));
}

void SocketTransport::noModemLines(std::string_view line) const {
  throw SerialError(fmt::format(
      "{}{} cannot set {}: a raw TCP port has no modem lines; use rfc2217://{} where the server "
      "offers them",
      SOCKET_SCHEME, address_, line, address_));
}

void SocketTransport::setRts(bool) {
  noModemLines("RTS");
}

void SocketTransport::setDtr(bool) {
  noModemLines("DTR");
}

}  // namespace serial
