/*
 * Carries out the file operations with stdio and POSIX calls, turning a failure to open, sync or
 * rename into a null stream or false plus the system's message. createOrTruncate() and
 * openInPlace() share openForWriting() and differ only in the flags they pass. A returned stream
 * belongs to the caller, who must close it.
 */
#include "base/native_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace base::native {

std::FILE* openForAppend(const std::filesystem::path& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) error = std::strerror(errno);
  return file;
}

std::FILE* createNew(const std::filesystem::path& path, bool& exists, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  exists = !file && errno == EEXIST;
  if (!file) error = std::strerror(errno);
  return file;
}

namespace {

// open(2) with `flags`, as a stream. Non-blocking while it opens, so that a FIFO without a reader
// fails at once (ENXIO) instead of waiting for one; blocking again for the writes. Never the
// controlling terminal, whatever terminal it names.
std::FILE* openForWriting(const std::filesystem::path& path, int flags, std::string& error) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno == ENXIO ? FIFO_WITHOUT_READER : std::strerror(errno);
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared before the stream exists: left on, a write to a full FIFO would fail
  // with EAGAIN instead of waiting.
  std::FILE* file =
      status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!file) {
    // errno is read before close(), which may overwrite it.
    error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace

std::FILE* createOrTruncate(const std::filesystem::path& path, std::string& error) {
  return openForWriting(path, O_CREAT | O_TRUNC, error);
}

bool writtenInPlace(const std::filesystem::path& path) {
  struct stat st {};
  // stat() follows links, so a link to /dev/null counts as the device; a path that cannot be
  // examined gives false.
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::FILE* openInPlace(const std::filesystem::path& path, std::string& error) {
  return openForWriting(path, 0, error);
}

bool sync(std::FILE* file, std::string& error) {
  // fsync() reaches only what the kernel already has: the stream must be flushed first, as
  // PendingFile::commit() does with fflush().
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
  // pathconf() returns -1 both for an error and for no fixed limit; either way the caller gets
  // nothing.
  if (max <= 0) return std::nullopt;
  return static_cast<std::size_t>(max);
}

void setBinaryMode(std::FILE*) {}

}  // namespace base::native
