#pragma once

// Output files that appear only when complete: the bytes go to a temporary file beside the
// target, which is renamed over the target once written and synced. A failed or interrupted
// download never leaves a partial file and never truncates an existing one, and a stop removes
// the temporary files first of all (removeTemporaryFiles), before anything else is tried.
//
// Nothing but a regular file is ever replaced. A symbolic link is written through: the temporary
// file goes beside the file it leads to, which the rename replaces (or creates, for a link that
// leads nowhere yet), and the link stays. What is neither a regular file nor a directory (a
// device such as /dev/null or /dev/stdout, a FIFO; NUL or COM1 on Windows) is written in place,
// with no temporary file and no rename; a write that fails there fails the commit.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "zorva/bytes.h"

namespace base {

class PendingFile {
 public:
  // Which symbolic links `target` may lead through: any, or only those that end inside the
  // directory that holds `target` (a name a device suggests must not write outside it).
  enum class Links { follow, stayInDirectory };

  // Creates the temporary file, with a short name of its own, in the directory of the file that
  // `target` names once its links are followed; or opens `target` as it is when it is written in
  // place (a FIFO without a reader is refused at once, never waited for). Nothing, with the
  // reason in `error`, when the temporary file cannot be created (no such directory, one that
  // may not be written, a read-only file system), `target` cannot be replaced or opened (a
  // directory, an existing file that may not be written, a name longer than the file system
  // takes, a loop of links), or a link leaves the directory that `links` keeps to.
  [[nodiscard]] static std::unique_ptr<PendingFile> create(const std::filesystem::path& target,
                                                           std::string& error,
                                                           Links links = Links::follow);
  // Whether a file can be created in `directory`: a temporary file is created there and removed
  // at once. False with the reason in `error`.
  [[nodiscard]] static bool canCreateIn(const std::filesystem::path& directory, std::string& error);

  // Removes the temporary file unless commit() succeeded.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Whether the file system of the temporary file has room for `bytes` more now; false, with
  // the reason in `error`, when it has not. True when written in place or when the system does
  // not tell.
  [[nodiscard]] bool hasRoomFor(std::uint64_t bytes, std::string& error) const;

  // Writes `content`, syncs it and renames the temporary file over the target. False, with the
  // reason in `error`, when any step fails; the target is then untouched. In place: writes
  // `content` there, false when the write fails (/dev/full). Call at most once.
  bool commit(zorva::BytesView content, std::string& error);

  [[nodiscard]] const std::filesystem::path& target() const { return target_; }
  // The temporary file; empty when the target is written in place.
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_; }
  [[nodiscard]] bool inPlace() const { return temporary_.empty(); }

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path replaced,
              std::filesystem::path temporary, std::FILE* file)
      : target_(std::move(target)),
        replaced_(std::move(replaced)),
        temporary_(std::move(temporary)),
        file_(file) {}
  void close();

  std::filesystem::path target_;
  std::filesystem::path replaced_;  // the target with its links followed: what the rename replaces
  std::filesystem::path temporary_;
  std::FILE* file_;
  bool committed_ = false;
  int slot_ = -1;  // in the list that removeTemporaryFiles() empties, -1 when not in it
};

// Removes the temporary file of every PendingFile alive, at once; their commit then fails.
// Async-signal-safe on POSIX and callable from another thread on Windows: the stop handlers call
// it, so that a stop leaves no temporary file even when a second stop ends the program at once.
void removeTemporaryFiles() noexcept;

}  // namespace base
