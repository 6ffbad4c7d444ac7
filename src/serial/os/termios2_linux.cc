/*
 * Changes a terminal's speed by read, modify and write, or reports its output speed.
 */
#include "serial/os/termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace serial::termios2 {

int setBaudrate(int fd, std::uint32_t baudrate, When when) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // BOTHER makes the kernel use the numeric speeds below, for input and output alike.
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baudrate;
  t.c_ospeed = baudrate;
  // TCSETSW2 first lets pending output leave.
  if (ioctl(fd, when == When::now ? TCSETS2 : TCSETSW2, &t) != 0) return errno;
  return 0;
}

int getBaudrate(int fd, std::uint32_t& baudrate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  baudrate = t.c_ospeed;
  return 0;
}

}  // namespace serial::termios2
