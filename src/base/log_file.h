#pragma once

// The log file of a run: every log line, DEBUG and the wire trace included, with the local time,
// so that a failure can be looked at after the fact without running the command again. By default
// one file per run in the user's state folder, named after the date, time and command; the
// oldest are removed past a bound of files and bytes.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"

namespace base {

// What the state folder keeps: the newest LOG_FILES_KEPT run logs, and of those no more than
// LOG_BYTES_KEPT bytes in all (the current run's file is never removed).
inline constexpr std::size_t LOG_FILES_KEPT = 100;
inline constexpr std::uintmax_t LOG_BYTES_KEPT = std::uintmax_t{64} << 20;

class LogFile {
 public:
  // Creates `path`, emptying a file of that name (through a symbolic link: the file it leads to;
  // a device or a FIFO is written as it is, and a FIFO that no program reads is an error at
  // once). Nothing, with the reason in `error`, when it cannot.
  [[nodiscard]] static std::unique_ptr<LogFile> create(const std::filesystem::path& path,
                                                       std::string& error);
  // Creates a new file in `folder` (made, with its parents, when missing), named
  // "YYYY-MM-DD_HH-MM-SS_COMMAND.log" after the local time, with "-2", "-3", ... before ".log"
  // when a run of the same second has the name.
  [[nodiscard]] static std::unique_ptr<LogFile> createInFolder(const std::filesystem::path& folder,
                                                               std::string_view command,
                                                               std::string& error);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // One line "HH:MM:SS.mmm LEVEL:root:message", written through at once, so that the file is
  // complete up to the last line even when the program is killed.
  void write(log::Level level, std::string_view message);
  // The same line with the time `stamp` ("HH:MM:SS.mmm") it came at.
  void writeStamped(std::string_view stamp, log::Level level, std::string_view message);
  // The local time now as write() puts it before a line.
  [[nodiscard]] std::string stamp();
  // One line as it is (the heading).
  void writeLine(std::string_view line);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Whether a write failed (a full disk, /dev/full): the lines from there on are lost. With the
  // system's reason.
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  LogFile(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}

  std::filesystem::path path_;
  std::FILE* file_;
  bool failed_ = false;  // a write failed (disk full): the rest is dropped, the run goes on
  std::string error_;
  std::time_t second_ = -1;
  std::string clock_;  // "HH:MM:SS." of second_
};

// Where each run leaves its log: $XDG_STATE_HOME/zorva-serial (an absolute XDG_STATE_HOME),
// else ~/.local/state/zorva-serial; %LOCALAPPDATA%\zorva-serial on Windows. Nothing when the
// environment names no home.
[[nodiscard]] std::optional<std::filesystem::path> logFolder();

// The last line of every run log: "Exit status N after S s".
[[nodiscard]] std::string exitLine(int code, double seconds);
// The exit status that the last line of the log at `path` gives; nothing when it gives none (a
// run in progress, or killed).
[[nodiscard]] std::optional<int> loggedExitStatus(const std::filesystem::path& path);

// Removes run logs of `folder` (files named as createInFolder names them; nothing else is
// touched) until at most `files` remain and they hold at most `bytes` in all: first those of
// runs that succeeded, oldest first, then the others (failed, or without an exit line), oldest
// first. `keep`, and the log of a run still in progress (inUse), are never removed but count.
// Files that cannot be removed are left.
void pruneLogFolder(const std::filesystem::path& folder, const std::filesystem::path& keep,
                    std::size_t files = LOG_FILES_KEPT, std::uintmax_t bytes = LOG_BYTES_KEPT);

// The platform's file: marks `file` as the log of a run in progress until it is closed, and
// tells whether another run holds the log at `path` so.
void markInUse(std::FILE* file);
[[nodiscard]] bool inUse(const std::filesystem::path& path);

// The local time of `t`; the platform's file gives it (localtime_r or localtime_s).
[[nodiscard]] std::tm localTime(std::time_t t);

}  // namespace base
