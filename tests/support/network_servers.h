#pragma once

// Test helpers: real network serial servers on the loopback interface, started and stopped by
// the tests. Ser2net (Debian's ser2net) in front of a pseudo-terminal, and an independent RFC 2217
// server (tests/rfc2217_line_server.py, on Debian's python3-serial) that records the modem-line
// changes it is asked for. A server is known to listen once its process holds a listening socket
// (found in /proc): probing it by connecting would open the device behind it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// The path of `program` on PATH (or `program` itself when it holds a '/' and exists), or empty.
inline std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin:/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    const std::string candidate = std::string(dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A child process, its output in `log`; stopped with SIGTERM when this goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The TCP port the process listens on, once it does; 0 when it has not within 10 seconds or
  // has ended.
  [[nodiscard]] int listeningPort() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return 0;
      if (const int port = findListeningPort(); port != 0) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

 private:
  [[nodiscard]] int findListeningPort() const {
    std::set<std::string> inodes;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);  // header
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state == "0A" && inodes.count(inode) != 0) {
          return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
        }
      }
    }
    return 0;
  }

  pid_t pid_ = -1;
};

// ser2net serving one pseudo-terminal on 127.0.0.1, as RFC 2217 or as raw TCP. Set up as a
// remote device should be: TCP_NODELAY and no character delay, else every answer waits.
class Ser2net {
 public:
  enum class Kind { rfc2217, raw };

  // `dir` holds the configuration, the pid file and the server's log. !ok() when ser2net is
  // missing or did not start; why() says which.
  Ser2net(const std::string& device, std::uint32_t baudrate, Kind kind,
          const std::filesystem::path& dir)
      : kind_(kind) {
    const std::string program = findProgram("ser2net");
    if (program.empty()) {
      why_ = "ser2net is not installed (scripts/bootstrap --test installs it)";
      return;
    }
    std::ofstream(dir / "ser2net.yaml")
        << "%YAML 1.1\n---\n"
        << "connection: &device\n"
        << "  accepter: "
        << (kind == Kind::rfc2217 ? "telnet(rfc2217),tcp(nodelay)" : "tcp(nodelay)")
        << ",127.0.0.1,0\n"
        << "  connector: serialdev," << device << "," << baudrate << "n81,local\n"
        << "  options:\n"
        << "    chardelay: false\n";
    process_.emplace(
        std::vector<std::string>{program, "-n", "-u", "-c", (dir / "ser2net.yaml").string(), "-P",
                                 (dir / "ser2net.pid").string()},
        dir / "ser2net.log");
    port_ = process_->listeningPort();
    if (port_ == 0) why_ = "ser2net did not start listening; see " + (dir / "ser2net.log").string();
  }

  [[nodiscard]] bool ok() const { return port_ != 0; }
  [[nodiscard]] const std::string& why() const { return why_; }
  // The tool's --port for it.
  [[nodiscard]] std::string portName() const {
    return (kind_ == Kind::rfc2217 ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") +
           std::to_string(port_);
  }

 private:
  Kind kind_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
  std::string why_;
};

// tests/rfc2217_line_server.py on `host` ("127.0.0.1" or "::1"): writes each modem-line change
// and each block of data it receives, in order, one per line, to `record`.
class LineRecordingServer {
 public:
  LineRecordingServer(const std::string& script, const std::string& host,
                      const std::filesystem::path& record, const std::filesystem::path& dir) {
    const std::string python = findProgram("/usr/bin/python3");
    if (python.empty() ||
        std::system("/usr/bin/python3 -c 'import serial.rfc2217' 2>/dev/null") != 0) {
      why_ = "python3-serial is not installed (scripts/bootstrap --test installs it)";
      return;
    }
    process_.emplace(std::vector<std::string>{python, script, host, record.string()},
                     dir / "line_server.log");
    port_ = process_->listeningPort();
    if (port_ == 0)
      why_ = "the RFC 2217 test server did not start; see " + (dir / "line_server.log").string();
    host_ = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  }

  [[nodiscard]] bool ok() const { return port_ != 0; }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] std::string portName() const {
    return "rfc2217://" + host_ + ":" + std::to_string(port_);
  }

 private:
  std::optional<ChildProcess> process_;
  int port_ = 0;
  std::string host_;
  std::string why_;
};

}  // namespace testsupport
