#pragma once

// Output files that appear only when complete: the bytes go to a temporary file beside the
// target, which is renamed over the target once written and synced. A failed or interrupted
// download never leaves a partial file and never truncates an existing one, and a stop removes
// the temporary files first of all (removeTemporaryFiles), before anything else is tried.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "zorva/bytes.h"

namespace tool {

class PendingFile {
 public:
  // Creates the temporary file, with a short name of its own, in the directory of `target`.
  // Nothing, with the reason in `error`, when the temporary file cannot be created (no such
  // directory, one that may not be written, a read-only file system) or `target` cannot be
  // replaced (a directory, an existing file that may not be written, a name longer than the
  // file system takes).
  [[nodiscard]] static std::unique_ptr<PendingFile> create(const std::filesystem::path& target,
                                                           std::string& error);
  // Whether a file can be created in `directory`: a temporary file is created there and removed
  // at once. False with the reason in `error`.
  [[nodiscard]] static bool canCreateIn(const std::filesystem::path& directory, std::string& error);

  // Removes the temporary file unless commit() succeeded.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes `content`, syncs it and renames the temporary file over the target. False, with the
  // reason in `error`, when any step fails; the target is then untouched. Call at most once.
  bool commit(zorva::BytesView content, std::string& error);

  [[nodiscard]] const std::filesystem::path& target() const { return target_; }
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_; }

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temporary, std::FILE* file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(file) {}
  void close();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* file_;
  bool committed_ = false;
  int slot_ = -1;  // in the list that removeTemporaryFiles() empties, -1 when not in it
};

// Removes the temporary file of every PendingFile alive, at once; their commit then fails.
// Async-signal-safe on POSIX and callable from another thread on Windows: the stop handlers call
// it, so that a stop leaves no temporary file even when a second stop ends the program at once.
void removeTemporaryFiles() noexcept;

}  // namespace tool
