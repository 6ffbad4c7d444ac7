#include "base/log_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/native_file.h"

namespace base {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_EXTENSION = ".log";
// "YYYY-MM-DD_HH-MM-SS_": the part of a run log's name that sorts the runs in time.
constexpr std::size_t STAMP_LENGTH = 20;
constexpr std::string_view EXIT_LINE = "Exit status ";

std::string nameStamp(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}_", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// A name createInFolder gives: the stamp's digits and separators, then the command, ".log".
bool isRunLogName(std::string_view name) {
  if (name.size() <= STAMP_LENGTH + LOG_EXTENSION.size() || !name.ends_with(LOG_EXTENSION)) {
    return false;
  }
  constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd_";
  for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
    const char c = name[i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::create(const fs::path& path, std::string& error) {
  std::FILE* file = native::createOrTruncate(path, error);
  if (!file) {
    error = fmt::format("could not create {}: {}", path.string(), error);
    return nullptr;
  }
  markInUse(file);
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
  const std::string base = nameStamp(localTime(std::time(nullptr))) + std::string(command);
  for (int n = 1; n < 100; ++n) {
    const std::string name =
        base + (n == 1 ? "" : fmt::format("-{}", n)) + std::string(LOG_EXTENSION);
    bool exists = false;
    std::FILE* file = native::createNew(folder / name, exists, error);
    if (file) {
      markInUse(file);
      return std::unique_ptr<LogFile>(new LogFile(folder / name, file));
    }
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

std::string LogFile::stamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  if (seconds != second_) {
    const std::tm t = localTime(seconds);
    clock_ = fmt::format("{:02}:{:02}:{:02}.", t.tm_hour, t.tm_min, t.tm_sec);
    second_ = seconds;
  }
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::string out = clock_;
  out += static_cast<char>('0' + ms / 100);
  out += static_cast<char>('0' + ms / 10 % 10);
  out += static_cast<char>('0' + ms % 10);
  return out;
}

void LogFile::write(log::Level level, std::string_view message) {
  writeStamped(stamp(), level, message);
}

void LogFile::writeStamped(std::string_view stamp, log::Level level, std::string_view message) {
  writeLine(fmt::format("{} {}:root:{}", stamp, log::levelName(level), message));
}

std::string exitLine(int code, double seconds) {
  return fmt::format("{}{} after {:.3f} s", EXIT_LINE, code, seconds);
}

std::optional<int> loggedExitStatus(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The last line is short: the file's last bytes hold it.
  char tail[256];
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > static_cast<std::streamoff>(sizeof tail) ? size - std::streamoff{sizeof tail}
                                                           : 0);
  in.read(tail, sizeof tail);
  const auto n = static_cast<std::size_t>(in.gcount());
  std::string_view text(tail, n);
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  const std::string_view last = start == std::string_view::npos ? text : text.substr(start + 1);
  if (!last.starts_with(EXIT_LINE)) return std::nullopt;
  int code = 0;
  const std::string_view digits = last.substr(EXIT_LINE.size());
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (ec != std::errc{} || end == digits.data()) return std::nullopt;
  return code;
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
  std::size_t count = logs.size();
  std::uintmax_t total = 0;
  for (const Entry& log : logs)
    total += log.size;
  if (count <= files && total <= bytes) return;
  // Oldest first (the stamp sorts the runs), those of runs that succeeded before the others:
  // the logs of failures are the ones asked for.
  struct Candidate {
    bool failed;
    const Entry* log;
  };
  std::vector<Candidate> candidates;
  const std::string keepName = keep.filename().string();
  for (const Entry& log : logs) {
    const fs::path path = folder / log.name;
    if (log.name == keepName && path == keep) continue;
    if (inUse(path)) continue;
    candidates.push_back({loggedExitStatus(path) != 0, &log});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.failed != b.failed ? !a.failed : a.log->name < b.log->name;
  });
  for (const Candidate& c : candidates) {
    if (count <= files && total <= bytes) break;
    if (fs::remove(folder / c.log->name, ec)) {
      --count;
      total -= c.log->size;
    }
  }
}

}  // namespace base
