#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include <fmt/format.h>

#include "serial/net/tcp_socket.h"
#include "serial/os/win32_serial_port.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

constexpr std::chrono::seconds SEND_STALL_TIMEOUT{10};
constexpr std::chrono::seconds CLOSE_TIMEOUT{2};
constexpr std::string_view CLOSED = "connection closed by the server";

SOCKET socketOf(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

SerialError socketError(std::string_view what, int error) {
  return portError(what, systemMessage(static_cast<DWORD>(error)),
                   faultOfSystemError(static_cast<DWORD>(error)));
}

// Winsock wants WSAStartup once per process before the first call.
void startWinsock(std::string_view what) {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw socketError(what, started);
}

// Waits until `s` is ready for `events` or `deadline` passes; returns the poll flags (0 when
// the deadline passed). Throws on a poll failure.
short waitFor(SOCKET s, short events, PollClock::time_point deadline, std::string_view what) {
  short revents = 0;
  const bool ready = waitUntil(deadline, [&](int ms) {
    WSAPOLLFD p{s, events, 0};
    const int rc = ::WSAPoll(&p, 1, ms);
    if (rc < 0) throw socketError(what, ::WSAGetLastError());
    revents = rc > 0 ? p.revents : 0;
    return rc > 0;
  });
  return ready ? revents : 0;
}

// A non-blocking connect to one address within `deadline`; the socket, or INVALID_SOCKET with
// `error` set.
SOCKET connectOne(const addrinfo& a, PollClock::time_point deadline, int& error) {
  const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s == INVALID_SOCKET) {
    error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    error = ::WSAGetLastError();
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return s;
  if (const int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK) {
    error = e;
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  short ready = 0;
  try {
    ready = waitFor(s, POLLOUT, deadline, "connect");
  } catch (...) {
    ::closesocket(s);
    throw;
  }
  int soError = WSAETIMEDOUT;
  if (ready != 0) {
    int len = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
      soError = ::WSAGetLastError();
    }
  }
  if (soError == 0) return s;
  error = soError;
  ::closesocket(s);
  return INVALID_SOCKET;
}

}  // namespace

TcpSocket::TcpSocket(const HostPort& to, std::string name, std::chrono::milliseconds timeout)
    : name_(std::move(name)) {
  const std::string opening = "could not open port " + name_;
  startWinsock(opening);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(to.host.c_str(), to.port.c_str(), &hints, &found); rc != 0) {
    throw socketError(opening, rc);
  }
  const PollClock::time_point deadline = PollClock::now() + timeout;
  int error = WSAETIMEDOUT;
  SOCKET s = INVALID_SOCKET;
  for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    if (PollClock::now() >= deadline) break;
    s = connectOne(*a, deadline, error);
  }
  ::freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    if (error == WSAETIMEDOUT) {
      throw portError(opening, fmt::format("no answer from {} within {} s", to.host,
                                           std::chrono::duration<double>(timeout).count()));
    }
    throw socketError(opening, error);
  }
  // Frames are small and each waits for its answer: Nagle would hold every one back.
  const BOOL one = TRUE;
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) !=
      0) {
    const int e = ::WSAGetLastError();
    ::closesocket(s);
    throw socketError(opening, e);
  }
  handle_ = static_cast<std::intptr_t>(s);
}

TcpSocket::~TcpSocket() {
  if (handle_ < 0) return;
  const SOCKET s = socketOf(handle_);
  // A close with unread input resets the connection, and a server may drop what it has not yet
  // passed to the device. Say we are done instead, and give the server time to finish: it closes
  // its side once it has.
  if (::shutdown(s, SD_SEND) == 0) {
    const PollClock::time_point deadline = PollClock::now() + CLOSE_TIMEOUT;
    char scratch[4096];
    try {
      // Until the server's end of file; what it still sends is dropped.
      (void)waitUntil(deadline, [&](int ms) {
        WSAPOLLFD p{s, POLLIN, 0};
        if (::WSAPoll(&p, 1, ms) <= 0) return false;
        const int n = ::recv(s, scratch, sizeof scratch, 0);
        return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
      });
    } catch (const Interrupted&) {
      // The user does not wait for the server.
    }
  }
  ::closesocket(s);
}

std::size_t TcpSocket::readSome(std::span<char> buffer, Deadline deadline) {
  const std::string reading = "could not read from port " + name_;
  const SOCKET s = socketOf(handle_);
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20));
  for (;;) {
    if (waitFor(s, POLLIN, deadline, reading) == 0) return 0;
    const int got = ::recv(s, buffer.data(), size, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) throw portError(reading, CLOSED, PortFault::closed);
    const int e = ::WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAECONNABORTED) {
      throw portError(reading, CLOSED, PortFault::closed);
    }
    if (e != WSAEWOULDBLOCK && e != WSAEINTR) throw socketError(reading, e);
    if (PollClock::now() >= deadline) return 0;
  }
}

void TcpSocket::sendAll(BytesView data) {
  const std::string writing = "could not write to port " + name_;
  const SOCKET s = socketOf(handle_);
  PollClock::time_point stall = PollClock::now() + SEND_STALL_TIMEOUT;
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int n = ::send(s, data.data(), chunk, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      stall = PollClock::now() + SEND_STALL_TIMEOUT;
      continue;
    }
    const int e = ::WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) {
      throw portError(writing, CLOSED, PortFault::closed);
    }
    if (e != WSAEWOULDBLOCK && e != WSAEINTR) throw socketError(writing, e);
    // The server stopped reading and the send buffer is full: wait for room.
    if (waitFor(s, POLLOUT, stall, writing) == 0) {
      throw portError(writing, "the server took nothing for 10 s", PortFault::stalled);
    }
  }
}

void TcpSocket::drain(Deadline lineIdle) {
  // Winsock does not tell how much the server has acknowledged: the line time alone.
  (void)waitUntil(lineIdle, [](int ms) {
    ::Sleep(static_cast<DWORD>(ms));
    return false;
  });
}

std::size_t TcpSocket::available() {
  u_long waiting = 0;
  if (::ioctlsocket(socketOf(handle_), FIONREAD, &waiting) != 0) {
    throw socketError("could not count bytes waiting on port " + name_, ::WSAGetLastError());
  }
  return waiting;
}

}  // namespace serial
