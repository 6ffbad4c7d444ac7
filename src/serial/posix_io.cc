/*
 * Pushes a whole buffer through a non-blocking descriptor by alternating write() with poll(),
 * under a stall limit that restarts whenever bytes are accepted.
 */
#include "serial/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "serial/interrupt.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

constexpr std::chrono::seconds WRITE_STALL_TIMEOUT{10};

}  // namespace

void writeAll(int fd, BytesView data, std::string_view what) {
  PollClock::time_point stall = PollClock::now() + WRITE_STALL_TIMEOUT;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      // Progress renews the limit, so a long transfer may take more than 10 seconds in total as
      // long as it keeps moving.
      stall = PollClock::now() + WRITE_STALL_TIMEOUT;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw osError(what, errno);
    // The driver's output buffer is full: wait for room.
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, msUntil(stall));
    if (rc < 0 && errno != EINTR) throw osError(what, errno);
    if (rc < 0) throwIfInterrupted();  // a signal asking to stop cuts the wait short
    if (rc == 0 && PollClock::now() >= stall) throw portError(what, "write timed out");
    // A hangup reported together with POLLOUT is not thrown here; the next write() gets to report
    // it.
    if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
      throw portError(what, "device disconnected");
    }
  }
}

}  // namespace serial
