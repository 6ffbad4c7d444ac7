/*
 * Keeps what a run leaves behind for help, its log file and its port recording, and writes results
 * to standard output while remembering a write that failed. SupportTrail opens the recording
 * first, then the log, and hands the log to the log sink only once the heading has been written.
 * finish() closes the recording before the log, because a damaged recording can still change the
 * exit status that the log ends with. The destructor takes the same closing path and finds nothing
 * left to do after finish().
 */
#include "cli/cli_support.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.h"
#include "base/log_file.h"
#include "base/native_file.h"
#include "base/trace_bound.h"
#include "base/utf8.h"
#include "cli/cli.h"
#include "serial/port_recording.h"

namespace cli {

using base::exitLine;
using base::localTime;
using base::LogFile;
using base::logFolder;
using base::pathText;
using base::pruneLogFolder;
using base::TraceBound;
using base::utf8Path;

namespace log = base::log;
namespace native = base::native;

namespace {

// An argument that is empty or holds a space, tab, quote or backslash goes in double quotes, with
// inner double quotes and backslashes escaped: a"b becomes "a\"b". Other control characters become
// \xNN without forcing quotes. Since a real backslash is doubled, it cannot be mistaken for the
// start of such an escape.
std::string quoted(std::string_view argument) {
  const bool plain = !argument.empty() && argument.find_first_of(" \t\"'\\") == std::string::npos;
  std::string out = plain ? "" : "\"";
  for (const char c : argument) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test for
    // control characters; the cast lets them through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\x{:02x}", u);
    } else if (!plain && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return plain ? out : out + '"';
}

// The reason of the first failed write, shared by printOut(), which sets it, and
// takeStandardOutputFailure(), which empties it.
std::optional<std::string> standardOutputFailure;

// A variable that is set but empty does not count, while any other value does, even "0".
bool noLogFileAsked(const SupportOptions& options) {
  const char* variable = std::getenv(NO_LOG_FILE_VARIABLE);
  return options.noLogFile || (variable && variable[0] != '\0');
}

}  // namespace

void addSupportOptions(CLI::App& app, SupportOptions& options) {
  app.add_option("--log-file", options.logFile,
                 "Write this run's log (every line, the wire trace included) to this file instead "
                 "of a new file in the log folder.");
  app.add_flag(
      "--no-log-file", options.noLogFile,
      fmt::format("Write no log file for this run (also when {} is set).", NO_LOG_FILE_VARIABLE));
  app.add_option("--record", options.record,
                 "Record every byte sent and received, with its time, and every change of the "
                 "port into this file, to play back with --port sim://play=FILE.");
}

void printOut(std::string_view text) {
  // Cleared so that a reason left by some earlier call is not reported for this write.
  errno = 0;
  // The flush brings out an error that buffering would hide until later, such as a full disk.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!written && !standardOutputFailure)
    standardOutputFailure = errno != 0 ? std::strerror(errno) : "a write failed";
}

std::optional<std::string> takeStandardOutputFailure() {
  // Flushes once more and reads the stream's error flag, so that a failure of output that did not
  // go through printOut() is found too.
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  std::optional<std::string> reason = std::move(standardOutputFailure);
  // Moving from an optional leaves it holding an emptied string, so without the reset the next
  // call would report a failure with no reason.
  standardOutputFailure.reset();
  if (failed && !reason) reason = errno != 0 ? std::strerror(errno) : "a write failed";
  std::clearerr(stdout);  // a later run in the same process starts clean
  return reason;
}

// The program name, argv[0], is part of the line: zorva-serial, --port and "a b" give zorva-serial
// --port "a b".
std::string commandLineText(int argc, const char* const* argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) out += ' ';
    out += quoted(argv[i]);
  }
  return out;
}

// Keeps a reference to `options`, which must outlive the trail. Failures here do not throw:
// recordingReady() tells of a recording that cannot be used, and a null log_ means a run without a
// log file.
SupportTrail::SupportTrail(const SupportOptions& options, std::string_view command,
                           std::string_view port, int argc, const char* const* argv)
    : options_(options) {
  if (!options.record.empty()) {
    std::string error;
    recording_ = native::createOrTruncate(utf8Path(options.record), error);
    if (recording_) {
      recorder_ = std::make_unique<serial::PortRecorder>(recording_, VERSION,
                                                         commandLineText(argc, argv), port);
      // The heading is written at once: a file that takes nothing ends the run here.
      if (recorder_->failed()) {
        log::error("Unable to write {}: {}", options.record, recorder_->error());
        reportedRecording_ = true;
      }
    } else {
      log::error("Unable to create {}: {}", options.record, error);
    }
  }
  if (noLogFileAsked(options)) return;
  std::string error;
  if (!options.logFile.empty()) {
    log_ = LogFile::create(utf8Path(options.logFile), error);
  } else if (const auto folder = logFolder()) {
    log_ = LogFile::createInFolder(*folder, command, error);
    inFolder_ = true;
  } else {
    error = "no home folder is known (HOME is not set)";
  }
  if (!log_) {
    log::warning("No log file for this run: {}", error);
    return;
  }
  const std::tm t = localTime(std::time(nullptr));
  log_->writeLine(
      fmt::format("zorva-serial {} run of {}-{:02}-{:02} {:02}:{:02}:{:02} (local time)", VERSION,
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
  log_->writeLine(fmt::format("Command line: {}", commandLineText(argc, argv)));
  // Checked before the sink is set, so dropping the log here leaves no sink pointing to it.
  if (log_->failed()) {
    log::warning("No log file for this run: could not write {}: {}", pathText(log_->path()),
                 log_->error());
    log_.reset();
    return;
  }
  // Only the default file in the folder gets the bounded trace; a file named with --log-file takes
  // every line directly.
  if (inFolder_ && !options.fullTrace) {
    bound_ = std::make_unique<TraceBound>(*log_);
    // The sink holds a plain pointer to the object it writes to, so close() has to remove the sink
    // before it frees bound_ and log_.
    log::setFileSink(
        [bound = bound_.get()](log::Level level, std::string_view message,
                               const log::LineNote& note) { bound->line(level, message, note); },
        true);
    return;
  }
  log::setFileSink([file = log_.get()](log::Level level, std::string_view message,
                                       const log::LineNote&) { file->write(level, message); });
}

bool SupportTrail::recordingReady() const {
  return options_.record.empty() || (recorder_ && !recorder_->failed());
}

SupportTrail::~SupportTrail() {
  close(std::nullopt);
}

// The recording is closed first so that its failure counts in everything after it: a success
// becomes a failure, while a code that already tells of another error stays as it is.
int SupportTrail::finish(int code) {
  // The recording was asked for: a run whose recording is not whole did not do what it was asked.
  if (!closeRecording() && code == static_cast<int>(ExitCode::success))
    code = static_cast<int>(ExitCode::failure);
  if (log_ && code != static_cast<int>(ExitCode::success)) {
    log::info("The log of this run is in {}", pathText(log_->path()));
  }
  close(code);
  return code;
}

// May be called again: once recording_ is null there is nothing to do and the answer is true, so a
// failure is returned only by the first call.
bool SupportTrail::closeRecording() {
  if (!recording_) return true;
  const bool whole = recorder_->finish();
  // Closed even when the recorder failed, and the result counts, since buffered bytes may only
  // reach the disk here.
  const bool closed = std::fclose(recording_) == 0;
  recording_ = nullptr;
  if (whole && closed) return true;
  // Said once: a heading that could not be written was said when the run began.
  if (!reportedRecording_)
    log::error("The recording {} could not be written whole: {}", options_.record,
               whole ? std::strerror(errno) : recorder_->error().c_str());
  return false;
}

void SupportTrail::portFailed(std::string_view text) {
  if (recorder_) recorder_->failed("open", text);
}

// Without a code, as from the destructor, the log ends with no status line.
void SupportTrail::close(std::optional<int> code) {
  (void)closeRecording();
  if (!log_) return;
  // The sink goes first: a line logged after this must not reach the objects freed below.
  log::setFileSink({});
  // The bounded trace finishes before the exit line is written, which keeps that line last in the
  // file.
  if (bound_) bound_->finish();
  bound_.reset();
  if (code) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    log_->writeLine(exitLine(*code, took.count()));
  }
  // Copied out because log_ is released before the warning and the pruning need them.
  const std::filesystem::path path = log_->path();
  const bool whole = !log_->failed();
  const std::string error = log_->error();
  log_.reset();
  // The log file never fails a run, but its loss is said.
  if (!whole) log::warning("The log file {} could not be written whole: {}", pathText(path), error);
  // A file given with --log-file lies in a folder of the user's own, which is not pruned.
  if (inFolder_) pruneLogFolder(path.parent_path(), path);
}

}  // namespace cli
