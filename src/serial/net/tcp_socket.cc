// The platform-free part of TcpSocket: reading an address, and the line time of what was sent.

#include <algorithm>

#include <fmt/format.h>

#include "serial/net/tcp_socket.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {

// Called from a destructor, where an escaping exception would end the program, so a SerialError
// from drain() stops here.
void drainBeforeClosing(Transport& transport) noexcept {
  try {
    transport.drain();
  } catch (const SerialError&) {
    // The connection is gone or the user stops: nothing more reaches the device either way.
  }
}

void LineTime::handedOver(std::size_t bytes, std::uint32_t baudrate) {
  // A zero rate would make the division below infinite, which no duration can hold.
  if (bytes == 0 || baudrate == 0) return;
  constexpr double BITS_PER_BYTE = 10.0;  // start bit, 8 data bits, stop bit
  const auto onLine = std::chrono::duration_cast<Deadline::duration>(
      std::chrono::duration<double>(BITS_PER_BYTE * static_cast<double>(bytes) / baudrate));
  // Starts from whichever is later, now or the end of earlier bytes. At 115200 bit/s, 1152 bytes
  // take 0.1 s; two such writes in quick succession end 0.2 s after the first, not 0.1 s.
  idle_ = std::max(idle_, PollClock::now()) + onLine;
}

HostPort parseHostPort(std::string_view address, std::string_view name) {
  const auto bad = [&](std::string_view why) {
    return portError(fmt::format("could not open port {}", name), why);
  };
  HostPort out;
  std::string_view rest;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) throw bad("an IPv6 address needs its closing ']'");
    // For "[::1]:80", close is 4, the host becomes "::1" and rest is ":80".
    out.host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    if (!rest.starts_with(':')) throw bad("expected HOST:PORT or [IPv6]:PORT");
    rest.remove_prefix(1);
  } else {
    const std::size_t colon = address.rfind(':');
    // First and last colon must be the same one: a bare "::1:80" does not show where the host
    // ends.
    if (colon == std::string_view::npos || address.find(':') != colon) {
      throw bad("expected HOST:PORT or [IPv6]:PORT");
    }
    out.host = address.substr(0, colon);
    rest = address.substr(colon + 1);
  }
  if (out.host.empty()) throw bad("the host is missing (expected HOST:PORT)");
  unsigned long port = 0;
  for (const char c : rest) {
    // Testing port before it grows keeps it at 655359 or less, so a long run of digits cannot
    // overflow; the check after the loop catches an excess from the last digit.
    if (c < '0' || c > '9' || port > 65535) throw bad("the port must be a number from 1 to 65535");
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (rest.empty() || port == 0 || port > 65535) {
    throw bad("the port must be a number from 1 to 65535");
  }
  out.port = std::string(rest);
  return out;
}

}  // namespace serial
