#pragma once

// Test helper: runs the command line in this process, as the shell would run
// `zorva-serial args...`, and returns its exit status.

#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/no_log_file.h"

namespace testsupport {

inline int runTool(std::vector<std::string> args) {
  args.insert(args.begin(), "zorva-serial");
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  return cli::runCli(static_cast<int>(argv.size()), argv.data());
}

}  // namespace testsupport
