#include "serial/host/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/interrupt.h"
#include "serial/os/posix_io.h"
#include "serial/os/termios2.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"
#include "serial/transport.h"

namespace serial {
namespace {

// While no slave is open the master reports a hang-up at once; wait in steps this long instead
// of spinning on it.
constexpr int IDLE_STEP_MS = 10;
// The host thread's poll when idle (its stop wakes it at once).
constexpr double HOST_TICK_SECONDS = 0.02;
// While an answer waits for room, look again this often.
constexpr double HOST_BACKLOG_TICK_SECONDS = 0.005;

}  // namespace

PtyMaster::PtyMaster() {
  const std::string creating = "could not create a pseudo-terminal";
  fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd_ < 0) throw osError(creating, errno);
  try {
    if (::fcntl(fd_, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0 || ::grantpt(fd_) != 0 ||
        ::unlockpt(fd_) != 0) {
      throw osError(creating, errno);
    }
    char name[256];
    if (const int err = ::ptsname_r(fd_, name, sizeof name); err != 0) {
      throw osError(creating, err);
    }
    slavePath_ = name;
    // Raw from the start, so that nothing the device sends is echoed back or translated.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) throw osError("could not open " + slavePath_, errno);
    termios t{};
    const bool raw = ::tcgetattr(slave, &t) == 0 && (::cfmakeraw(&t), true) &&
                     ::tcsetattr(slave, TCSANOW, &t) == 0;
    const int err = errno;
    ::close(slave);
    if (!raw) throw osError("could not configure " + slavePath_, err);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

PtyMaster::~PtyMaster() {
  close();
}

void PtyMaster::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void PtyMaster::requireOpen() const {
  if (fd_ < 0) throw SerialError("the pseudo-terminal master is closed");
}

bool PtyMaster::waitForInput(double timeout, int wakeFd) {
  requireOpen();
  bool hungUp = false;
  bool woken = false;
  const bool ready = waitUntil(deadlineAfter(timeout), [&](int ms) {
    // While no slave is open the master reports a hang-up at once: then only the wake-up is
    // waited for, a step at a time, instead of spinning on the master.
    pollfd fds[2] = {{hungUp ? -1 : fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, hungUp ? std::min(ms, IDLE_STEP_MS) : ms);
    if (rc < 0 && errno != EINTR) throw osError("could not wait on the pseudo-terminal", errno);
    if (rc <= 0) {
      hungUp = false;
      return false;
    }
    woken = fds[1].revents != 0;
    hungUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
    return (fds[0].revents & POLLIN) != 0 || woken;
  });
  return ready && !woken;
}

Bytes PtyMaster::readNow() {
  requireOpen();
  // Into a buffer kept for it: the host reads after every wait, most often a page or less.
  if (chunk_.empty()) chunk_.resize(READ_CHUNK);
  const IoResult got = readOnce(fd_, chunk_);
  // EIO: no slave is open; nothing from it yet.
  if (got.error == EAGAIN || got.error == EIO) return {};
  if (got.error != 0) throw osError("could not read from the pseudo-terminal", got.error);
  return Bytes(chunk_.data(), got.count);
}

bool PtyMaster::slaveClosed() const {
  requireOpen();
  pollfd fd{fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLHUP) != 0;
}

Bytes PtyMaster::read(double timeout) {
  if (!waitForInput(timeout)) return {};
  return readNow();
}

std::size_t PtyMaster::writeSome(BytesView data) {
  requireOpen();
  const IoResult written = writeOnce(fd_, data);
  if (written.error == EAGAIN) return 0;
  if (written.error != 0) throw osError("could not write to the pseudo-terminal", written.error);
  return written.count;
}

void PtyMaster::write(BytesView data) {
  requireOpen();
  writeAll(fd_, data, "could not write to the pseudo-terminal");
}

std::uint32_t PtyMaster::slaveBaudrate() const {
  requireOpen();
  std::uint32_t rate = 0;
  // Linux answers a master's termios requests with its slave's settings.
  if (const int err = termios2::getBaudrate(fd_, rate); err != 0) {
    throw osError("could not read the baud rate of " + slavePath_, err);
  }
  return rate;
}

PtyDeviceHost::PtyDeviceHost(std::shared_ptr<PeerDevice> device) : device_(std::move(device)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw osError("could not create the pseudo-terminal host's wake-up", errno);
  }
  thread_ = std::thread([this] {
    // Stop signals belong to the program's own thread, whose waits they cut short.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // The device keeps answering after a stop: the clean-up still talks to it.
    const InterruptionHold serving;
    run();
  });
}

PtyDeviceHost::~PtyDeviceHost() {
  stop_ = true;
  const char wake = 0;
  (void)::write(wake_[1], &wake, 1);
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void PtyDeviceHost::serveInput() {
  const Bytes in = master_.readNow();
  pending_ += device_->receive(in, rate());
}

void PtyDeviceHost::serveAllInput() {
  // A read that finds nothing also pushes on whatever the kernel still holds for the master, so
  // reading until empty hands the device every byte written before this call.
  const std::uint32_t at = rate();
  for (Bytes in = master_.readNow(); !in.empty(); in = master_.readNow()) {
    pending_ += device_->receive(in, at);
  }
}

void PtyDeviceHost::modemLines(bool rts, bool dtr) {
  std::lock_guard lock(mutex_);
  serveAllInput();
  device_->modemLines(rts, dtr);
}

void PtyDeviceHost::lineRate(std::uint32_t baudrate) {
  std::lock_guard lock(mutex_);
  if (rate_) serveAllInput();
  rate_ = baudrate;
}

std::string PtyDeviceHost::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void PtyDeviceHost::run() {
  try {
    while (!stop_) {
      bool backlog;
      {
        std::lock_guard lock(mutex_);
        backlog = !pending_.empty();
      }
      // Waiting happens outside the lock, so modemLines() never waits for a whole tick; the
      // read happens inside it, so bytes and line changes reach the device in order.
      (void)master_.waitForInput(backlog ? HOST_BACKLOG_TICK_SECONDS : HOST_TICK_SECONDS, wake_[0]);
      if (stop_) return;
      std::lock_guard lock(mutex_);
      serveInput();
      if (device_->disconnected()) {
        master_.close();
        return;
      }
      if (!pending_.empty()) pending_.erase(0, master_.writeSome(pending_));
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    error_ = e.what();
  }
}

void PtyDeviceLine::setRts(bool on) {
  host_.modemLines(on, lines_.dtr);
  lines_.rts = on;
}

void PtyDeviceLine::setDtr(bool on) {
  host_.modemLines(lines_.rts, on);
  lines_.dtr = on;
}

}  // namespace serial
