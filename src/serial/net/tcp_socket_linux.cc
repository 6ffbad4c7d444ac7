#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "serial/net/tcp_socket.h"
#include "serial/os/posix_io.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

constexpr std::chrono::seconds SEND_STALL_TIMEOUT{10};
constexpr std::chrono::seconds CLOSE_TIMEOUT{2};
// How often the send queue is looked at while it empties.
constexpr int SEND_QUEUE_CHECK_MS = 5;
constexpr std::string_view CLOSED = "connection closed by the server";

int fdOf(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// A non-blocking connect to one address within `deadline`; the socket, or -1 with `error` set.
int connectOne(const addrinfo& a, PollClock::time_point deadline, int& error) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    error = errno;
    ::close(fd);
    return -1;
  }
  short ready = 0;
  try {
    ready = pollUntil(fd, POLLOUT, deadline, "connect");
  } catch (...) {
    ::close(fd);
    throw;
  }
  int soError = ETIMEDOUT;
  if (ready != 0) {
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  }
  if (soError == 0) return fd;
  error = soError;
  ::close(fd);
  return -1;
}

}  // namespace

TcpSocket::TcpSocket(const HostPort& to, std::string name, std::chrono::milliseconds timeout)
    : name_(std::move(name)) {
  const std::string opening = "could not open port " + name_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(to.host.c_str(), to.port.c_str(), &hints, &found); rc != 0) {
    throw portError(opening, rc == EAI_SYSTEM ? std::system_category().message(errno)
                                              : std::string(::gai_strerror(rc)));
  }
  const PollClock::time_point deadline = PollClock::now() + timeout;
  int error = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    if (PollClock::now() >= deadline) break;
    fd = connectOne(*a, deadline, error);
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    if (error == ETIMEDOUT) {
      throw portError(opening, fmt::format("no answer from {} within {} s", to.host,
                                           std::chrono::duration<double>(timeout).count()));
    }
    throw osError(opening, error);
  }
  // Frames are small and each waits for its answer: Nagle would hold every one back.
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    const int e = errno;
    ::close(fd);
    throw osError(opening, e);
  }
  handle_ = fd;
}

TcpSocket::~TcpSocket() {
  if (handle_ < 0) return;
  const int fd = fdOf(handle_);
  // A close with unread input resets the connection, and a server may drop what it has not yet
  // passed to the device. Say we are done instead, and give the server time to finish: it closes
  // its side once it has.
  if (::shutdown(fd, SHUT_WR) == 0) {
    const PollClock::time_point deadline = PollClock::now() + CLOSE_TIMEOUT;
    char scratch[4096];
    try {
      // Until the server's end of file; what it still sends is dropped.
      (void)waitUntil(deadline, [&](int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
      });
    } catch (const Interrupted&) {
      // The user does not wait for the server.
    }
  }
  ::close(fd);
}

std::size_t TcpSocket::readSome(std::span<char> buffer, Deadline deadline) {
  const std::string reading = "could not read from port " + name_;
  const int fd = fdOf(handle_);
  for (;;) {
    // poll() first: an answer is rarely there yet when the tool asks, and this way a read costs
    // two system calls whether it waits or not.
    if (pollUntil(fd, POLLIN, deadline, reading) == 0) return 0;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) throw portError(reading, CLOSED, PortFault::closed);
    if (errno == ECONNRESET) throw portError(reading, CLOSED, PortFault::closed);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) throw osError(reading, errno);
    if (PollClock::now() >= deadline) return 0;
  }
}

void TcpSocket::sendAll(BytesView data) {
  const std::string writing = "could not write to port " + name_;
  const int fd = fdOf(handle_);
  PollClock::time_point stall = PollClock::now() + SEND_STALL_TIMEOUT;
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      stall = PollClock::now() + SEND_STALL_TIMEOUT;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      throw portError(writing, CLOSED, PortFault::closed);
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw osError(writing, errno);
    // The server stopped reading and the kernel's buffer is full: wait for room.
    if (pollUntil(fd, POLLOUT, stall, writing) == 0) {
      throw portError(writing, "the server took nothing for 10 s", PortFault::stalled);
    }
  }
}

void TcpSocket::drain(Deadline lineIdle) {
  const int fd = fdOf(handle_);
  const std::string draining = "could not flush port " + name_;
  // First the server has taken every byte (its TCP acknowledged them), then its line has had
  // the time to send them.
  const PollClock::time_point stall = PollClock::now() + SEND_STALL_TIMEOUT;
  const bool taken = waitUntil(stall, [&](int ms) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0) throw osError(draining, errno);
    if (unsent <= 0) return true;
    pollfd p{fd, 0, 0};  // no event asked for: a pause that a hang-up ends early
    if (::poll(&p, 1, std::min(ms, SEND_QUEUE_CHECK_MS)) > 0 && (p.revents & (POLLERR | POLLHUP))) {
      throw portError(draining, CLOSED, PortFault::closed);
    }
    return false;
  });
  if (!taken) throw portError(draining, "the server took nothing for 10 s", PortFault::stalled);
  (void)waitUntil(lineIdle, [](int ms) {
    ::poll(nullptr, 0, ms);
    return false;
  });
}

std::size_t TcpSocket::available() {
  int waiting = 0;
  if (::ioctl(fdOf(handle_), FIONREAD, &waiting) != 0) {
    throw osError("could not count bytes waiting on port " + name_, errno);
  }
  return static_cast<std::size_t>(std::max(waiting, 0));
}

}  // namespace serial
