#include "base/output_file.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "base/native_file.h"
#include "base/progress_bar.h"

namespace base {
namespace {

namespace fs = std::filesystem;

constexpr int NAME_ATTEMPTS = 16;
constexpr int MAX_LINKS = 40;  // links followed in a row, as the system itself follows them

// The temporary files alive, for removeTemporaryFiles(). Fixed storage and atomics only: a
// signal handler reads it. A file that finds no slot is still removed by its PendingFile.
using NativeChar = fs::path::value_type;
constexpr std::size_t SLOT_CHARS = 4096;
enum SlotState : int { FREE, BUSY, READY };
struct Slot {
  std::atomic<int> state{FREE};
  std::array<NativeChar, SLOT_CHARS> path{};
};
static_assert(std::atomic<int>::is_always_lock_free);
std::array<Slot, 8> slots;

int enlist(const fs::path& path) {
  const auto& name = path.native();
  if (name.size() >= SLOT_CHARS) return -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, BUSY)) continue;
    std::copy(name.begin(), name.end(), slots[i].path.begin());
    slots[i].path[name.size()] = NativeChar{};
    slots[i].state.store(READY);
    return static_cast<int>(i);
  }
  return -1;
}

void delist(int slot) {
  if (slot >= 0) slots[static_cast<std::size_t>(slot)].state.store(FREE);
}

// Creates a new file with a short name of our own in `directory` (the target's name may already
// be as long as the system allows).
std::FILE* createTemporary(const fs::path& directory, fs::path& temporary, std::string& error) {
  std::random_device random;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    temporary = directory / fmt::format(".zorva-{:08x}.tmp", random());
    bool exists = false;
    std::FILE* file = native::createNew(temporary, exists, error);
    if (file || !exists) return file;
  }
  error = "no free temporary name";
  return nullptr;
}

fs::path directoryOf(const fs::path& target) {
  fs::path directory = target.parent_path();
  return directory.empty() ? fs::path(".") : directory;
}

// `target` with every symbolic link of its last component followed, to the file the rename must
// replace (which may not exist yet: a link that leads nowhere creates its file). Nothing, with
// the reason in `error`, on a loop of links or a link that cannot be read.
std::optional<fs::path> followLinks(const fs::path& target, std::string& error) {
  fs::path path = target;
  for (int links = 0;; ++links) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::symlink) return path;
    if (links == MAX_LINKS) {
      error = std::strerror(ELOOP);
      return std::nullopt;
    }
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) {
      error = ec.message();
      return std::nullopt;
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// Whether `path` lies inside `directory`, in it or in a folder below it, with the links of both
// resolved; `path` itself may not exist yet.
bool inside(const fs::path& directory, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(directory, ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

void removeTemporaryFiles() noexcept {
  for (Slot& slot : slots) {
    int expected = READY;
    if (!slot.state.compare_exchange_strong(expected, BUSY)) continue;
    native::removeNow(slot.path.data());
    slot.state.store(FREE);
  }
}

std::unique_ptr<PendingFile> PendingFile::create(const fs::path& target, std::string& error,
                                                 Links links) {
  const auto followed = followLinks(target, error);
  if (!followed) return nullptr;
  const fs::path& real = *followed;
  if (links == Links::stayInDirectory && real != target && !inside(directoryOf(target), real)) {
    error = fmt::format("it is a symbolic link to {}, outside the directory; not followed",
                        real.string());
    return nullptr;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    error = "Is a directory";
    return nullptr;
  }
  if (native::writtenInPlace(target)) {
    // A device or a FIFO: renaming a file over it would put a regular file in its place.
    std::FILE* file = native::openInPlace(target, error);
    if (!file) return nullptr;
    return std::unique_ptr<PendingFile>(new PendingFile(target, target, {}, file));
  }
  if (fs::exists(status)) {
    // The system reaches a file that the links do not name (a link through /proc to a file
    // since removed): there is no name to rename onto.
    if (!fs::equivalent(target, real, ec)) {
      error = fmt::format("it leads to a file that has no name here ({})", real.string());
      return nullptr;
    }
    // Renaming would replace even a file we may not write; refuse as opening it would.
    std::FILE* probe = native::openForAppend(real, error);
    if (!probe) return nullptr;
    std::fclose(probe);
  }
  const fs::path directory = directoryOf(real);
  // The temporary name is short: a name the file system cannot hold would only fail at the
  // rename, after the whole transfer.
  const auto maxName = native::maxNameLength(directory);
  if (maxName && real.filename().native().size() > *maxName) {
    error = std::strerror(ENAMETOOLONG);
    return nullptr;
  }
  fs::path temporary;
  std::FILE* file = createTemporary(directory, temporary, error);
  if (!file) return nullptr;
  auto pending = std::unique_ptr<PendingFile>(new PendingFile(target, real, temporary, file));
  pending->slot_ = enlist(temporary);
  return pending;
}

bool PendingFile::canCreateIn(const fs::path& directory, std::string& error) {
  fs::path temporary;
  std::FILE* file = createTemporary(directory, temporary, error);
  if (!file) return false;
  const int slot = enlist(temporary);
  std::fclose(file);
  std::error_code ec;
  fs::remove(temporary, ec);
  delist(slot);
  return true;
}

PendingFile::~PendingFile() {
  close();
  delist(slot_);
  if (!committed_ && !inPlace()) {
    std::error_code ec;
    fs::remove(temporary_, ec);
  }
}

void PendingFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool PendingFile::hasRoomFor(std::uint64_t bytes, std::string& error) const {
  if (inPlace()) return true;
  std::error_code failed;
  const std::filesystem::space_info space =
      std::filesystem::space(temporary_.parent_path(), failed);
  if (failed || space.available >= bytes) return true;
  error = fmt::format("No space left on device: {} free, {} needed",
                      progress::byteCount(static_cast<double>(space.available)),
                      progress::byteCount(static_cast<double>(bytes)));
  return false;
}

bool PendingFile::commit(zorva::BytesView content, std::string& error) {
  if (!file_) {
    error = "already closed";
    return false;
  }
  bool written = std::fwrite(content.data(), 1, content.size(), file_) == content.size() &&
                 std::fflush(file_) == 0;
  if (!written) error = std::strerror(errno);
  // A device or a FIFO has no disk to sync to.
  written = written && (inPlace() || native::sync(file_, error));
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (written && !closed) error = std::strerror(errno);
  if (!written || !closed) return false;
  if (!inPlace() && !native::replace(temporary_, replaced_, error)) return false;
  committed_ = true;
  delist(slot_);
  slot_ = -1;
  return true;
}

}  // namespace base
