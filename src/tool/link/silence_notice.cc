/*
 * Tells the user once, in the log, that the device stays silent, and keeps the progress display on
 * the attempt under way. Each report to silentAttempt may write the log line, built by line and
 * span, and then refreshes the display. The destructor takes the display text away, so the object
 * has to live as long as the attempts run.
 */
#include "tool/link/silence_notice.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "serial/port_table.h"
#include "tool/base/log.h"
#include "tool/base/progress.h"

namespace tool {

SilenceNotice::SilenceNotice(const serial::SerialPort& port, int attempts)
    : port_(port), attempts_(attempts) {}

SilenceNotice::~SilenceNotice() {
  if (shown_) progress::display().waiting({});
}

std::string SilenceNotice::span(double seconds) {
  // A started second is rounded up and a negative value becomes 0 before the unsigned conversion:
  // 0.2 gives 1 s, -3 gives 0 s.
  const auto s = static_cast<std::uint64_t>(std::max(0.0, std::ceil(seconds)));
  if (s >= 3600) return fmt::format("{} h {} min", s / 3600, (s % 3600 + 59) / 60);
  if (s >= 60 && s % 60 == 0) return fmt::format("{} min", s / 60);
  if (s >= 60) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} s", s);
}

std::string SilenceNotice::line(const std::string& port, std::uint32_t baudrate, double timeout,
                                int attempt, int attempts) {
  const std::string where = port.empty() ? std::string("the port") : port;
  const std::string check =
      serial::isNetworkPort(port)
          ? "check that the serial server runs and is connected to the device, that the device "
            "is powered, and that --speed is the rate of its line"
          : "check that it is powered and its cable connected, and that --speed is the rate it "
            "uses";
  return fmt::format(
      "The device does not answer on {} at {} bit/s ({} without a byte): {}. Trying {} more "
      "times, for at most {} (Ctrl+C stops)",
      where, baudrate, span(timeout), check, attempts - attempt,
      span(timeout * (attempts - attempt)));
}

void SilenceNotice::silentAttempt(int attempt) {
  if (attempt >= attempts_) return;  // no attempt follows: the caller says why it gave up
  if (!said_) {
    said_ = true;
    log::info("{}", line(port_.name(), port_.baudrate(), port_.timeout(), attempt, attempts_));
  }
  // Set only past the early return, so a notice that displayed nothing clears nothing.
  shown_ = true;
  // The attempt that just ended is counted from 1, so the text names the next one: after attempt 1
  // of 200 it shows attempt 2.
  progress::display().waiting(fmt::format("Waiting for the device on {}: attempt {} of {}",
                                          port_.name().empty() ? "the port" : port_.name(),
                                          attempt + 1, attempts_));
}

}  // namespace tool
