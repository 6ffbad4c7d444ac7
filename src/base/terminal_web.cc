#include <unistd.h>

#include <cstdio>

#include "base/terminal.h"

// In the browser standard error is the page's log (zorva.js hands it on a line at a time): no
// terminal, so that the progress goes as the INFO lines a redirected standard error gets.

namespace base {

bool stderrIsTerminal() {
  return false;
}

std::size_t stderrColumns() {
  return DEFAULT_COLUMNS;
}

void writeStderr(std::string_view text) {
  std::fflush(stderr);  // whatever stdio still holds goes first
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;  // nowhere left to report it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace base
