#include "tool/base/output_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace tool {
namespace {

constexpr int NAME_ATTEMPTS = 16;

std::string osError(int err) {
  return std::strerror(err);
}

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
    std::FILE* probe = std::fopen(target.c_str(), "ab");
    if (!probe) {
      error = osError(errno);
      return nullptr;
    }
    std::fclose(probe);
  }
  fs::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::random_device random;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // A short name of our own: the target's name may already be as long as the system allows.
    fs::path temporary = directory / fmt::format(".zorva-{:08x}.tmp", random());
    std::FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (file) return std::unique_ptr<PendingFile>(new PendingFile(target, temporary, file));
    if (errno != EEXIST) {
      error = osError(errno);
      return nullptr;
    }
  }
  error = "no free temporary name";
  return nullptr;
}

PendingFile::~PendingFile() {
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
  const bool written = std::fwrite(content.data(), 1, content.size(), file_) == content.size() &&
                       std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  const int err = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    error = osError(written ? errno : err);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace tool
