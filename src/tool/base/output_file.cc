/*
 * Writes a file under a temporary name and moves it over the target as the last step of a commit.
 * Creation first checks that the target may be replaced, then opens the temporary file in the same
 * directory. Destruction without a successful commit deletes it.
 */
#include "tool/base/output_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "tool/base/native_file.h"

namespace tool {
namespace {

constexpr int NAME_ATTEMPTS = 16;

}  // namespace

std::unique_ptr<PendingFile> PendingFile::create(const std::filesystem::path& target,
                                                 std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    error = "Is a directory";
    return nullptr;
  }
  if (fs::exists(status)) {
    // Renaming would replace even a file we may not write; refuse as opening it would.
    std::FILE* probe = native::openForAppend(target, error);
    if (!probe) return nullptr;
    std::fclose(probe);
  }
  fs::path directory = target.parent_path();
  // A bare file name such as "out.igc" has no parent path and means the current directory.
  if (directory.empty()) directory = ".";
  std::random_device random;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // A short name of our own: the target's name may already be as long as the system allows.
    fs::path temporary = directory / fmt::format(".zorva-{:08x}.tmp", random());
    bool exists = false;
    std::FILE* file = native::createNew(temporary, exists, error);
    if (file) return std::unique_ptr<PendingFile>(new PendingFile(target, temporary, file));
    // Only a name already taken is worth another try; other failures end the search with the
    // reason in `error`.
    if (!exists) return nullptr;
  }
  error = "no free temporary name";
  return nullptr;
}

PendingFile::~PendingFile() {
  // Closed before removal, since Windows may refuse to delete an open file.
  close();
  if (!committed_) {
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
  }
}

void PendingFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool PendingFile::commit(zorva::BytesView content, std::string& error) {
  if (!file_) {
    error = "already closed";
    return false;
  }
  // The flush moves stdio's buffer to the system before the sync, which could not reach it there.
  // The error text is taken at once, because later calls may overwrite errno.
  bool written = std::fwrite(content.data(), 1, content.size(), file_) == content.size() &&
                 std::fflush(file_) == 0;
  if (!written) error = std::strerror(errno);
  written = written && native::sync(file_, error);
  const bool closed = std::fclose(file_) == 0;
  // Cleared even when closing failed, so the destructor does not close the handle again and a
  // second commit is refused.
  file_ = nullptr;
  if (written && !closed) error = std::strerror(errno);
  if (!written || !closed) return false;
  if (!native::replace(temporary_, target_, error)) return false;
  // Set only after the rename; until then the destructor still removes the temporary file.
  committed_ = true;
  return true;
}

}  // namespace tool
