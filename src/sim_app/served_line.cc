#include "sim_app/served_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "serial/host/pty.h"
#include "serial/os_error.h"

namespace sim_app {
namespace {

using serial::Bytes;
using serial::BytesView;

// How long a tool takes at most from putting its port's settings back to closing it.
constexpr std::chrono::milliseconds RESTORE_BEFORE_CLOSE{10};

double secondsUntil(ServedLine::Clock::time_point deadline) {
  const auto left = deadline - ServedLine::Clock::now();
  return left.count() <= 0 ? 0.0 : std::chrono::duration<double>(left).count();
}

class PseudoTerminal : public ServedLine {
 public:
  std::string name() const override { return master_.slavePath(); }
  Bytes read(Clock::time_point deadline) override {
    if (!master_.waitForInput(secondsUntil(deadline))) return {};
    bool closed = master_.slaveClosed();
    Bytes in = master_.readNow();
    if (in.empty()) return in;
    // The rate the bytes were written at: the slave's, but for what a tool left unread as it
    // closed its port, which puts the slave's own rate back after the last write and then
    // closes it (a UART sends those bytes first, at the rate they were written for): they keep
    // the rate seen last. A rate that changes just before the slave closes is such a restore.
    const std::uint32_t now = master_.slaveBaudrate();
    if (rate_ && now != *rate_ && !closed) {
      std::this_thread::sleep_for(RESTORE_BEFORE_CLOSE);
      closed = master_.slaveClosed();
    }
    if (!closed || !rate_) rate_ = now;
    return in;
  }
  std::size_t writeSome(BytesView data) override { return master_.writeSome(data); }
  std::optional<std::uint32_t> toolBaudrate() const override {
    return rate_ ? *rate_ : master_.slaveBaudrate();
  }
  // A pseudo-terminal keeps what the last tool left unread, as an adapter's buffer does.
  bool newTool() override { return false; }

 private:
  serial::PtyMaster master_;
  std::optional<std::uint32_t> rate_;  // the slave's rate when bytes last came while it was open
};

// A socket closed when it goes.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int fd() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class TcpPort : public ServedLine {
 public:
  explicit TcpPort(std::uint16_t port) {
    const std::string listening = "could not listen on 127.0.0.1:" + std::to_string(port);
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener_.fd() < 0) throw serial::osError(listening, errno);
    const int on = 1;
    ::setsockopt(listener_.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.fd(), 4) != 0 ||
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw serial::osError(listening, errno);
    }
    port_ = ntohs(address.sin_port);
  }

  std::string name() const override { return "socket://127.0.0.1:" + std::to_string(port_); }

  Bytes read(Clock::time_point deadline) override {
    pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {tool_.fd(), POLLIN, 0}};
    const int timeout = static_cast<int>(secondsUntil(deadline) * 1000.0 + 0.999);
    if (::poll(fds, tool_.fd() >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
      throw serial::osError("could not wait on " + name(), errno);
    }
    if (fds[0].revents & POLLIN) accept();
    if (tool_.fd() < 0 || fds[1].revents == 0) return {};
    Bytes in(4096, '\0');
    const ssize_t got = ::recv(tool_.fd(), in.data(), in.size(), MSG_DONTWAIT);
    if (got > 0) {
      in.resize(static_cast<std::size_t>(got));
      return in;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return {};
    tool_.reset();  // the tool closed its end, or its connection broke
    return {};
  }

  std::size_t writeSome(BytesView data) override {
    if (tool_.fd() < 0) return data.size();
    const ssize_t sent = ::send(tool_.fd(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EAGAIN || errno == EINTR) return 0;
    tool_.reset();
    return data.size();
  }

  std::optional<std::uint32_t> toolBaudrate() const override { return std::nullopt; }

  bool newTool() override {
    const bool fresh = fresh_;
    fresh_ = false;
    return fresh;
  }

 private:
  // Takes a tool that connects; while one is on the line, another is turned away, as a serial
  // server turns away a second client of its port.
  void accept() {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (tool_.fd() >= 0) {
      ::close(fd);
      return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    tool_.reset(fd);
    fresh_ = true;
  }

  Socket listener_;
  Socket tool_;
  std::uint16_t port_ = 0;
  bool fresh_ = false;
};

}  // namespace

std::unique_ptr<ServedLine> newPseudoTerminal() {
  return std::make_unique<PseudoTerminal>();
}

std::unique_ptr<ServedLine> listenOnTcp(std::uint16_t port) {
  return std::make_unique<TcpPort>(port);
}

}  // namespace sim_app
