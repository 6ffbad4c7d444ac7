/*
 * Switches the driver's low-latency flag by reading the port's settings, changing that one bit and
 * writing the whole struct back.
 */
#include "serial/os/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace serial::lowlatency {

int enable(int fd, bool& wasOn) {
  serial_struct s{};
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return errno;
  // Set only after a successful read; on failure the caller's value stays.
  wasOn = (s.flags & ASYNC_LOW_LATENCY) != 0;
  if (wasOn) return 0;
  s.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &s) != 0) return errno;
  return 0;
}

int disable(int fd) {
  serial_struct s{};
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return errno;
  s.flags &= ~ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &s) != 0) return errno;
  return 0;
}

}  // namespace serial::lowlatency
