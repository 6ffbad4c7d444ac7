#pragma once

// Fuzz target helper: the log lines of the code under test go nowhere (writing them would cost
// more than the parsing), but each must still be a line.

#include <string>

#include "base/log.h"
#include "support/fuzz_check.h"

namespace testsupport {

inline void quietLog() {
  static const bool once = [] {
    base::log::setThreshold(base::log::Level::info);
    base::log::setSink([](const std::string& line) { FUZZ_CHECK(!line.empty()); });
    return true;
  }();
  (void)once;
}

}  // namespace testsupport
