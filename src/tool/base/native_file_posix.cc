/*
 * The POSIX side of the file operations, on stdio and system calls. Failures come back as a null
 * or false result with the system's text in `error`, which is left alone on success.
 */
#include "tool/base/native_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tool::native {

// Mode "ab" would create a missing file, so PendingFile::create calls this only for a target that
// exists.
std::FILE* openForAppend(const std::filesystem::path& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) error = std::strerror(errno);
  return file;
}

std::FILE* createNew(const std::filesystem::path& path, bool& exists, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  // errno is looked at before any other call can change it. createTemporary tries another name
  // only when this is true.
  exists = !file && errno == EEXIST;
  if (!file) error = std::strerror(errno);
  return file;
}

std::FILE* createOrTruncate(const std::filesystem::path& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) error = std::strerror(errno);
  return file;
}

bool sync(std::FILE* file, std::string& error) {
  // fsync sees only what has left the stdio buffer, so the caller must fflush first, as commit
  // does.
  if (::fsync(::fileno(file)) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
             std::string& error) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) error = ec.message();
  return !ec;
}

bool fileNameAllowed(std::string_view) {
  return true;
}

void removeNow(const std::filesystem::path::value_type* path) noexcept {
  (void)::unlink(path);
}

std::optional<std::size_t> maxNameLength(const std::filesystem::path& directory) {
  errno = 0;
  const long max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (max <= 0) return std::nullopt;
  return static_cast<std::size_t>(max);
}

void setBinaryMode(std::FILE*) {}

}  // namespace tool::native
