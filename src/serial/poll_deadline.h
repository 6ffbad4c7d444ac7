#pragma once

// Deadlines for poll(): taken on the monotonic clock, so that a change of the wall clock neither
// shortens nor stretches a wait.

#include <algorithm>
#include <chrono>
#include <climits>

namespace serial {

using PollClock = std::chrono::steady_clock;

// Waits longer than this are cut to it (about eleven days): no port waits that long.
inline constexpr double MAX_WAIT_SECONDS = 1e6;

[[nodiscard]] inline PollClock::time_point deadlineAfter(double seconds) {
  const double s = seconds > 0 ? std::min(seconds, MAX_WAIT_SECONDS) : 0.0;
  return PollClock::now() +
         std::chrono::duration_cast<PollClock::duration>(std::chrono::duration<double>(s));
}

// The poll() timeout that reaches `deadline`, rounded up so that poll never returns early with a
// zero timeout again and again.
[[nodiscard]] inline int msUntil(PollClock::time_point deadline) {
  const auto left = deadline - PollClock::now();
  if (left <= PollClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace serial
