#include "serial/os/linux_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "serial/debug_line.h"
#include "serial/interrupt.h"
#include "serial/os/low_latency.h"
#include "serial/os/posix_io.h"
#include "serial/os/termios2.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

using Clock = PollClock;

// The rates a port takes: every standard one from 50 to 4000000 bit/s, and the device's 28800.
// Every rate is set through termios2, which takes any rate, so that none needs a path of its own.
constexpr std::uint32_t RATES[] = {
    50,     75,      110,     134,     150,     200,     300,     600,     1200,    1800,   2400,
    4800,   9600,    19200,   28800,   38400,   57600,   115200,  230400,  460800,  500000, 576000,
    921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

// How often a drain looks at the driver's output queue.
constexpr int DRAIN_CHECK_MS = 5;

bool takesRate(std::uint32_t rate) {
  return std::find(std::begin(RATES), std::end(RATES), rate) != std::end(RATES);
}

// Drivers report the rate their divider really gives; the kernel itself calls a rate within 2%
// of a standard one by that standard name, and a UART tolerates that much.
bool rateMatches(std::uint32_t actual, std::uint32_t wanted) {
  const std::uint32_t diff = actual > wanted ? actual - wanted : wanted - actual;
  return diff <= wanted / 50;
}

// The flags of c_cflag that make 8N1 without flow control; the rest (HUPCL, the rate bits) is
// the driver's business.
constexpr tcflag_t CHECKED_CFLAGS =
    CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         (a.c_cflag & CHECKED_CFLAGS) == (b.c_cflag & CHECKED_CFLAGS) &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

struct LinuxTransport::Saved {
  termios settings{};
  std::optional<std::uint32_t> baudrate;
};

LinuxTransport::LinuxTransport(const std::string& path, const PortSettings& settings,
                               const std::string& shownAs)
    : path_(shownAs.empty() ? path : shownAs) {
  const std::string opening = "could not open port " + path_;
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw osError(opening, errno);
  try {
    // A file that is no terminal is no port, whoever else has it open or locked (/dev/null): said
    // so before the lock, which would otherwise call it busy.
    if (::isatty(fd_) == 0) throw osError(opening, ENOTTY);
    // TIOCEXCL turns away later opens, except by root; the lock also covers root and every
    // other program that locks its ports.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      throw osError(opening, errno == EWOULDBLOCK ? EBUSY : errno);
    }
    if (::ioctl(fd_, TIOCEXCL) != 0) throw osError(opening, errno);
    enableLowLatency();
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(fd_, &saved->settings) != 0) {
      throw osError("could not configure port " + path_, errno);
    }
    std::uint32_t rate = 0;
    if (termios2::getBaudrate(fd_, rate) == 0) saved->baudrate = rate;
    saved_ = std::move(saved);
    applySettings(settings.baudrate, Apply::now);
    // Opening a port raises DTR and RTS on real hardware; start from what the lines really are.
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
      initialLines_.rts = (lines & TIOCM_RTS) != 0;
      initialLines_.dtr = (lines & TIOCM_DTR) != 0;
    }
  } catch (...) {
    closePort();
    throw;
  }
}

LinuxTransport::~LinuxTransport() {
  closePort();
}

void LinuxTransport::closePort() noexcept {
  if (fd_ < 0) return;
  if (saved_) {
    // After the output has gone: the last bytes must leave at the rate they were written for.
    (void)::tcsetattr(fd_, TCSADRAIN, &saved_->settings);
    // tcsetattr() cannot express a rate that was set without a Bxxx constant; put it back too.
    std::uint32_t now = 0;
    if (saved_->baudrate && termios2::getBaudrate(fd_, now) == 0 && now != *saved_->baudrate) {
      (void)termios2::setBaudrate(fd_, *saved_->baudrate, termios2::When::now);
    }
  }
  if (restoreLowLatency_) (void)lowlatency::disable(fd_);
  (void)::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

void LinuxTransport::enableLowLatency() {
  bool wasOn = false;
  if (const int err = lowlatency::enable(fd_, wasOn); err != 0) {
    debugLine(fmt::format("Port {} has no low-latency mode: {}", path_,
                          std::system_category().message(err)));
    return;
  }
  restoreLowLatency_ = !wasOn;
  debugLine(fmt::format("Port {} in low-latency mode", path_));
}

void LinuxTransport::applySettings(std::uint32_t baudrate, Apply when) {
  if (!takesRate(baudrate)) {
    throw SerialError(fmt::format("unsupported baud rate {} on port {}", baudrate, path_));
  }
  const std::string configuring = "could not configure port " + path_;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) throw osError(configuring, errno);
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // Reads never block in the driver; poll() does the waiting against our own deadline.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  int rc;
  do {
    rc = ::tcsetattr(fd_, when == Apply::now ? TCSANOW : TCSADRAIN, &t);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw osError(configuring, errno);
  int err;
  do {
    err = termios2::setBaudrate(
        fd_, baudrate, when == Apply::now ? termios2::When::now : termios2::When::afterOutput);
  } while (err == EINTR);
  if (err != 0)
    throw osError(fmt::format("could not set baud rate {} on port {}", baudrate, path_), err);

  // A driver may silently refuse what it cannot do; only what it reports back counts.
  termios back{};
  if (::tcgetattr(fd_, &back) != 0) throw osError(configuring, errno);
  if (!sameSettings(back, t)) {
    throw portError(configuring, "the driver did not take raw 8N1 without flow control");
  }
  std::uint32_t actual = 0;
  if (const int err = termios2::getBaudrate(fd_, actual); err != 0) {
    throw osError(configuring, err);
  }
  if (!rateMatches(actual, baudrate)) {
    throw SerialError(fmt::format("could not set baud rate {} on port {}: the driver set {}",
                                  baudrate, path_, actual));
  }
}

void LinuxTransport::setBaudrate(std::uint32_t baudrate) {
  applySettings(baudrate, Apply::afterOutput);
}

std::size_t LinuxTransport::readSome(std::span<char> buffer, Deadline deadline) {
  const std::string reading = "could not read from port " + path_;
  for (;;) {
    const short revents = pollUntil(fd_, POLLIN, deadline, reading);
    if (revents == 0) return 0;
    if (revents & POLLNVAL) throw osError(reading, EBADF);
    const IoResult got = readOnce(fd_, buffer);
    if (got.count > 0) return got.count;
    // A terminal whose other end went (an adapter unplugged, a pseudo-terminal's master closed)
    // reads EIO until the kernel has hung it up, and 0 after.
    if (got.error == EIO) throw portError(reading, "device disconnected", PortFault::closed);
    if (got.error != 0 && got.error != EAGAIN) throw osError(reading, got.error);
    // With VMIN=0 a read gives 0 both for "nothing there" and for a hung-up line; the poll
    // flags tell them apart. A line that is gone must not be polled until the deadline.
    if (revents & (POLLHUP | POLLERR)) {
      throw portError(reading, "device disconnected", PortFault::closed);
    }
    if (Clock::now() >= deadline) return 0;
  }
}

void LinuxTransport::write(BytesView data) {
  writeAll(fd_, data, "could not write to port " + path_);
}

void LinuxTransport::drain() {
  // The driver's queue empties in the slices of every wait, so that a stop ends a long drain
  // (4 KiB take 8.5 s at 4800 bit/s); tcdrain() then waits for the last byte only.
  (void)waitUntil(deadlineAfter(MAX_WAIT_SECONDS), [&](int ms) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    ::poll(nullptr, 0, std::min(ms, DRAIN_CHECK_MS));
    return false;
  });
  int rc;
  do {
    rc = ::tcdrain(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw osError("could not flush port " + path_, errno);
}

std::size_t LinuxTransport::available() {
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0) {
    throw osError("could not count bytes waiting on port " + path_, errno);
  }
  return static_cast<std::size_t>(std::max(waiting, 0));
}

void LinuxTransport::discardInput() {
  if (::tcflush(fd_, TCIFLUSH) != 0) {
    throw osError("could not discard the input of port " + path_, errno);
  }
}

void LinuxTransport::discardOutput() {
  if (::tcflush(fd_, TCOFLUSH) != 0) {
    throw osError("could not discard the output of port " + path_, errno);
  }
}

void LinuxTransport::setModemLine(int line, std::string_view name, bool on) {
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
    throw osError(fmt::format("could not {} {} on port {}", on ? "raise" : "lower", name, path_),
                  errno);
  }
}

void LinuxTransport::setRts(bool on) {
  setModemLine(TIOCM_RTS, "RTS", on);
}

void LinuxTransport::setDtr(bool on) {
  setModemLine(TIOCM_DTR, "DTR", on);
}

std::unique_ptr<Transport> openDeviceTransport(const std::string& name,
                                               const PortSettings& settings) {
  return std::make_unique<LinuxTransport>(name, settings);
}

}  // namespace serial
