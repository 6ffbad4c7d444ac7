#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/log_file.h"

namespace base {

std::optional<std::filesystem::path> logFolder() {
  // A relative XDG_STATE_HOME is to be ignored, as an unset one.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    return std::filesystem::path(state) / "zorva-serial";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / "zorva-serial";
  }
  return std::nullopt;
}

void markInUse(std::FILE* file) {
  // Shared, so that it never waits; released when the file closes or the process ends, however.
  (void)::flock(::fileno(file), LOCK_SH | LOCK_NB);
}

bool inUse(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace base
