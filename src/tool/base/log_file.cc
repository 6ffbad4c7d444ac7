#include "tool/base/log_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "tool/base/native_file.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_EXTENSION = ".log";
// "YYYY-MM-DD_HH-MM-SS_": the part of a run log's name that sorts the runs in time.
constexpr std::size_t STAMP_LENGTH = 20;

// Every field is zero-padded to a fixed width, so comparing names as text compares their times.
// The tm year counts from 1900 and its month from 0.
std::string stamp(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}_", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// A name createInFolder gives: the stamp's digits and separators, then the command, ".log".
bool isRunLogName(std::string_view name) {
  // With a 20-character stamp and the 4 of the extension, the shortest name accepted has 25, which
  // leaves at least one for the command.
  if (name.size() <= STAMP_LENGTH + LOG_EXTENSION.size() || !name.ends_with(LOG_EXTENSION)) {
    return false;
  }
  constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd_";
  for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
    const char c = name[i];
    // A 'd' in the shape stands for any ASCII digit; every other character must match itself.
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::create(const fs::path& path, std::string& error) {
  std::FILE* file = native::createOrTruncate(path, error);
  if (!file) {
    // The reason that the open call left in the same string is folded into the fuller message.
    error = fmt::format("could not create {}: {}", path.string(), error);
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(path, file));
}

std::unique_ptr<LogFile> LogFile::createInFolder(const fs::path& folder, std::string_view command,
                                                 std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = fmt::format("could not create {}: {}", folder.string(), ec.message());
    return nullptr;
  }
  const std::string base = stamp(localTime(std::time(nullptr))) + std::string(command);
  // A name already taken moves on to the next suffix, from -2 up to -99, so runs started in the
  // same second get separate files; any other failure ends the search at once.
  for (int n = 1; n < 100; ++n) {
    const std::string name =
        base + (n == 1 ? "" : fmt::format("-{}", n)) + std::string(LOG_EXTENSION);
    bool exists = false;
    std::FILE* file = native::createNew(folder / name, exists, error);
    if (file) return std::unique_ptr<LogFile>(new LogFile(folder / name, file));
    if (!exists) {
      error = fmt::format("could not create {}: {}", (folder / name).string(), error);
      return nullptr;
    }
  }
  error = fmt::format("could not create a file in {}: too many runs this second", folder.string());
  return nullptr;
}

LogFile::~LogFile() {
  std::fclose(file_);
}

void LogFile::writeLine(std::string_view line) {
  if (failed_) return;
  std::string text(line);
  text += '\n';
  // Written through line by line: a run that hangs or is killed leaves its log up to the last
  // line. A write that fails (disk full) ends the log, not the command.
  failed_ =
      std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0;
  if (failed_) error_ = std::strerror(errno);
}

void LogFile::write(log::Level level, std::string_view message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The formatted hour, minute and second are reused until the second changes; only the
  // milliseconds are worked out for each line.
  if (seconds != second_) {
    const std::tm t = localTime(seconds);
    clock_ = fmt::format("{:02}:{:02}:{:02}.", t.tm_hour, t.tm_min, t.tm_sec);
    second_ = seconds;
  }
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The remainder is negative for a clock set before 1970: -1 becomes 999.
  writeLine(fmt::format("{}{:03} {}:root:{}", clock_, ms < 0 ? ms + 1000 : ms,
                        log::levelName(level), message));
}

void pruneLogFolder(const fs::path& folder, const fs::path& keep, std::size_t files,
                    std::uintmax_t bytes) {
  struct Entry {
    std::string name;
    std::uintmax_t size;
  };
  std::vector<Entry> logs;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A link named like a run log is not one of ours: neither it nor what it leads to goes.
    if (!isRunLogName(name) || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::uintmax_t size = it->file_size(ec);
    logs.push_back({name, ec ? 0 : size});
    ec.clear();
  }
  // Newest first: the stamp sorts the runs.
  std::sort(logs.begin(), logs.end(),
            [](const Entry& a, const Entry& b) { return a.name > b.name; });
  std::size_t kept = 0;
  std::uintmax_t total = 0;
  bool full = false;  // past a bound: every older log goes
  const std::string keepName = keep.filename().string();
  for (const Entry& log : logs) {
    if (log.name == keepName && folder / log.name == keep) {
      ++kept;
      total += log.size;
      continue;
    }
    full = full || kept >= files || total + log.size > bytes;
    if (!full) {
      ++kept;
      total += log.size;
      continue;
    }
    fs::remove(folder / log.name, ec);
  }
}

}  // namespace tool
