#pragma once

// Test helper: runs a shell command line as a user would and gives its exit status, standard
// output and standard error.

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/no_log_file.h"
#include "support/test_dir.h"

namespace testsupport {

struct ShellOutcome {
  int status = -1;  // -1 when the command did not exit normally
  std::string out;
  std::string err;
  [[nodiscard]] std::vector<std::string> errLines() const { return lines(err); }
  [[nodiscard]] std::vector<std::string> outLines() const { return lines(out); }

 private:
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
};

inline ShellOutcome shell(const std::string& command) {
  TestDir dir("shell");
  const std::string full =
      "( " + command + " ) >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  const int raw = std::system(full.c_str());
  ShellOutcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = TestDir::read(dir / "out");
  o.err = TestDir::read(dir / "err");
  return o;
}

}  // namespace testsupport
