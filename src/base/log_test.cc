/*
 * Checks, through a LogCapture, the text of log lines and which levels the threshold lets through.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace base {

using zorva::bytesLiteral;

namespace {

using testsupport::LogCapture;

TEST(Log, LinesCarryLevelAndRootAndHonourTheThreshold) {
  LogCapture capture(log::Level::info);
  log::debug("hidden {}", 1);
  log::info("Changed baudrate to {}", 115200);
  log::warning("w");
  log::error("Exception {}", "gone");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"INFO:root:Changed baudrate to 115200", "WARNING:root:w",
                                      "ERROR:root:Exception gone"}));
  // A debug call like the one dropped at info must now give a line; only the last line is
  // compared, so earlier ones do not matter.
  log::setThreshold(log::Level::debug);
  log::debug("Sent: {}", bytesLiteral("$PZRVP"));
  EXPECT_EQ(capture.lines().back(), "DEBUG:root:Sent: b'$PZRVP'");
}

}  // namespace
}  // namespace base
