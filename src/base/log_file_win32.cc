#include <cstdlib>

#include "base/log_file.h"

namespace base {

std::optional<std::filesystem::path> logFolder() {
  // Wide, so that a user name outside the ANSI code page reaches the file system unchanged.
  if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local && local[0] != L'\0') {
    return std::filesystem::path(local) / "zorva-serial";
  }
  return std::nullopt;
}

// A file that another process has open cannot be removed here (the C runtime opens without
// FILE_SHARE_DELETE): the removal fails and the log stays, which is all that is needed.
void markInUse(std::FILE*) {}

bool inUse(const std::filesystem::path&) {
  return false;
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_s(&out, &t);
  return out;
}

}  // namespace base
