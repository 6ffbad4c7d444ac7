/*
 * Asks the system about standard error by its file descriptor, and writes there directly, past
 * stdio.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/terminal.h"

namespace base {

bool stderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::size_t stderrColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_COLUMNS;
  return size.ws_col;
}

void writeStderr(std::string_view text) {
  std::fflush(stderr);  // whatever stdio still holds goes first
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal that comes before any byte is written leaves `text` as it was, so the same write is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace base
