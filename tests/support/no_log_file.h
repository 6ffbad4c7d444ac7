#pragma once

// Test helper: the tool's runs in a test (in this process or as a child) write no log file, so
// that the suite never fills the user's log folder and sees standard error as it was. Included by
// every helper that runs the tool; tests of the log file give a run its own settings.

#include <cstdlib>

namespace testsupport {

inline const bool noLogFileInTests = [] {
#ifdef _WIN32
  return ::_putenv_s("ZORVA_NO_LOG_FILE", "1") == 0;
#else
  return ::setenv("ZORVA_NO_LOG_FILE", "1", 1) == 0;
#endif
}();

}  // namespace testsupport
