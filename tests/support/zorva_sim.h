#pragma once

// Test helper: zorva-sim as a child process, as a user starts it: the ports it prints on standard
// output, read as they come, its standard error kept in a file, and its stop by a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_dir.h"

extern char** environ;

namespace testsupport {

class ZorvaSim {
 public:
  // Starts `binary` with `args` and waits (at most 10 s) for the first `lines` lines of its
  // standard output; ok() tells whether they came.
  ZorvaSim(const std::string& binary, const std::vector<std::string>& args, std::size_t lines = 1)
      : dir_("zorva-sim") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    readLines(out[0], lines);
    ::close(out[0]);
  }
  ~ZorvaSim() {
    if (pid_ > 0) (void)stop(SIGKILL);
  }
  ZorvaSim(const ZorvaSim&) = delete;
  ZorvaSim& operator=(const ZorvaSim&) = delete;

  [[nodiscard]] bool ok() const { return !ports_.empty(); }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The lines it printed: one port per device.
  [[nodiscard]] const std::vector<std::string>& ports() const { return ports_; }
  [[nodiscard]] std::string err() const { return TestDir::read(dir_ / "stderr"); }

  struct Stopped {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    double seconds = 0;
  };
  // Sends `signal` and waits until it has ended.
  Stopped stop(int signal = SIGTERM) {
    Stopped stopped;
    if (pid_ <= 0) return stopped;
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    stopped.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) stopped.status = WEXITSTATUS(status);
    pid_ = -1;
    return stopped;
  }
  // Waits for it to end by itself (after a usage error); its exit status, -1 on a signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void readLines(int fd, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (ports_.size() < lines && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;  // it ended
      text.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
        ports_.push_back(text.substr(0, end));
    }
  }

  TestDir dir_;
  pid_t pid_ = -1;
  std::vector<std::string> ports_;
};

}  // namespace testsupport
