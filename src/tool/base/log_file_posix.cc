#include <cstdlib>

#include "tool/base/log_file.h"

namespace tool {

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

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace tool
