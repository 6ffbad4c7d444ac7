/*
 * Wraps read(), write() and poll() so that a call interrupted by a signal is made again. The
 * single-shot calls hand errno back, while the waiting ones throw. writeAll alternates writeOnce
 * with pollUntil, which sleeps in the slices waitUntil gives it.
 */
#include "serial/os/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "serial/os_error.h"

namespace serial {
namespace {

constexpr std::chrono::seconds WRITE_STALL_TIMEOUT{10};

}  // namespace

IoResult readOnce(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, errno};
  }
}

IoResult writeOnce(int fd, BytesView data) {
  for (;;) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, errno};
  }
}

short pollUntil(int fd, short events, PollClock::time_point deadline, std::string_view what) {
  short revents = 0;
  const bool ready = waitUntil(deadline, [&](int ms) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, ms);
    if (rc < 0 && errno != EINTR) throw osError(what, errno);
    // An interrupted poll() counts as nothing ready, and waitUntil decides whether to go on.
    revents = rc > 0 ? p.revents : 0;
    return rc > 0;
  });
  return ready ? revents : 0;
}

void writeAll(int fd, BytesView data, std::string_view what) {
  PollClock::time_point stall = PollClock::now() + WRITE_STALL_TIMEOUT;
  while (!data.empty()) {
    const IoResult written = writeOnce(fd, data);
    if (written.count > 0) {
      data.remove_prefix(written.count);
      // The limit is on silence, not on the whole write: each accepted part starts the 10 seconds
      // anew.
      stall = PollClock::now() + WRITE_STALL_TIMEOUT;
      continue;
    }
    if (written.error != 0 && written.error != EAGAIN) throw osError(what, written.error);
    // The driver's output buffer is full: wait for room.
    const short revents = pollUntil(fd, POLLOUT, stall, what);
    if (revents == 0) throw portError(what, "write timed out", PortFault::stalled);
    // If POLLOUT is set as well, the write is tried again and its own result decides.
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLOUT)) {
      throw portError(what, "device disconnected", PortFault::closed);
    }
  }
}

}  // namespace serial
