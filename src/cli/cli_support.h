#pragma once

// What a run leaves for whoever helps when it fails: the log file of every run (every line,
// DEBUG and the wire trace included, whatever --verbose says), and on request a recording of
// everything that went over the port (--record), which "sim://play=FILE" plays back.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace serial {
class PortRecorder;
}

namespace base {
class LogFile;
class TraceBound;
}  // namespace base

namespace cli {

// Set to any non-empty value, the environment variable keeps a run from writing a log file.
inline constexpr const char* NO_LOG_FILE_VARIABLE = "ZORVA_NO_LOG_FILE";

struct SupportOptions {
  std::string logFile;  // --log-file: this path instead of a new file in the log folder
  bool noLogFile = false;
  std::string record;  // --record: the recording's file, or empty
  // Every line of the wire trace into the log file (--verbose, or --log-file), not the bounded
  // trace of the default file in the log folder.
  bool fullTrace = false;
};

// Declares --log-file, --no-log-file and --record on the command group.
void addSupportOptions(CLI::App& app, SupportOptions& options);

// The run's log file from creation to the end of the run. A file that cannot be created or
// written costs one WARNING; the command goes on without it.
class SupportTrail {
 public:
  // `command` names the file; `argc`/`argv` go into its heading, and with `port` into the
  // recording's.
  SupportTrail(const SupportOptions& options, std::string_view command, std::string_view port,
               int argc, const char* const* argv);
  ~SupportTrail();
  SupportTrail(const SupportTrail&) = delete;
  SupportTrail& operator=(const SupportTrail&) = delete;

  // Ends the trail with the run's exit status `code` and returns it: a failed run's last line
  // names the log file, and the file's last line is the status and the time the run took. The
  // log folder is then kept within its bound.
  [[nodiscard]] int finish(int code);

  // False when --record was given and its file cannot be created or takes no byte (the ERROR
  // line is logged): the run ends with a usage error before anything else. A recording that
  // cannot be written whole later makes finish() fail a run that would have succeeded.
  [[nodiscard]] bool recordingReady() const;
  // The recorder for the port's settings, or none.
  [[nodiscard]] serial::PortRecorder* recorder() const { return recorder_.get(); }
  // The port could not be opened: the recording says so.
  void portFailed(std::string_view text);

 private:
  void close(std::optional<int> code);
  // Finishes and closes the recording; false, after its ERROR line, when it is not whole.
  bool closeRecording();

  const SupportOptions& options_;
  std::unique_ptr<base::LogFile> log_;
  std::unique_ptr<base::TraceBound> bound_;  // the default file's bounded trace
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::FILE* recording_ = nullptr;
  // Kept until the trail goes, finished or not: the port, which outlives finish(), points to it.
  std::unique_ptr<serial::PortRecorder> recorder_;
  bool inFolder_ = false;
  bool reportedRecording_ = false;  // the recording's failure has had its line
};

// Writes `text` to standard output at once. A write that fails is remembered with the system's
// reason: a command that did its job but could not print it (`> /dev/full`) fails at its end.
void printOut(std::string_view text);
// The reason of the first write to standard output that failed since the last call, which it
// forgets; nothing when every write went through.
[[nodiscard]] std::optional<std::string> takeStandardOutputFailure();

// The command line as one line of text, arguments with spaces or quotes in double quotes and
// control characters as \xNN.
[[nodiscard]] std::string commandLineText(int argc, const char* const* argv);

}  // namespace cli
