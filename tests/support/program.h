#pragma once

// Test helper: a built program run as a child of the test, its standard output and error in files
// of a directory, or one of them into a pipe whose reader the test holds; signalled, waited for
// with a bound, and killed if it still runs when the helper goes. (ChildProcess in
// network_servers.h runs the servers, which the test ends itself.)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/no_log_file.h"
#include "support/test_dir.h"

extern char** environ;

namespace testsupport {

// Which standard stream of the program goes to a pipe of the test instead of a file.
enum class Piped { none, out, err };

class Program {
 public:
  // Runs `program` with `args`, its streams in `dir`/stdout.txt and `dir`/stderr.txt but the
  // piped one. With `readerGone` the pipe's reader is closed before the program starts; with
  // `logFile` the program writes the log file that its --log-file names (the suite's runs write
  // none).
  Program(const std::string& program, const std::vector<std::string>& args, const TestDir& dir,
          Piped piped = Piped::none, bool readerGone = false, bool logFile = false)
      : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe[2] = {-1, -1};
    if (piped != Piped::none && ::pipe2(pipe, O_CLOEXEC) != 0) return;
    if (readerGone) {
      ::close(pipe[0]);
      pipe[0] = -1;
    }
    const int pipedFd = piped == Piped::out ? 1 : 2;
    for (const int fd : {1, 2}) {
      if (piped != Piped::none && fd == pipedFd) {
        posix_spawn_file_actions_adddup2(&actions, pipe[1], fd);
      } else {
        posix_spawn_file_actions_addopen(&actions, fd, (fd == 1 ? out_ : err_).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
    }
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      if (!logFile || !std::string_view(*e).starts_with("ZORVA_NO_LOG_FILE=")) env.push_back(*e);
    }
    env.push_back(nullptr);
    // The program is not told to leave SIGPIPE alone: it must handle it whatever it inherits.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe[1] >= 0) ::close(pipe[1]);
    reader_ = pipe[0];
    if (rc != 0) pid_ = -1;
  }
  ~Program() {
    closeReader();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The reader of the piped stream goes away, as `head` does once it has its lines.
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status once the program has ended (128 and the signal's number when a signal ended
  // it, as a shell gives it), or nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        killedBySignal_ = !WIFEXITED(raw);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      } else {
        // Polling a child: no notification to wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }
  // Whether a signal ended the program rather than its own exit (once wait() gave a status).
  [[nodiscard]] bool killedBySignal() const { return killedBySignal_; }
  [[nodiscard]] std::string errorText() const { return TestDir::read(err_); }
  [[nodiscard]] std::vector<std::string> errorLines() const {
    std::vector<std::string> lines;
    std::string text = errorText();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool killedBySignal_ = false;
  int reader_ = -1;
};

}  // namespace testsupport
