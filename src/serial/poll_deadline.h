#pragma once

// Deadlines, and the one way every port waits for one. Deadlines are taken on the monotonic
// clock, so that a change of the wall clock neither shortens nor stretches a wait.

#include <algorithm>
#include <chrono>
#include <climits>

#include "serial/interrupt.h"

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

// Every wait of every port goes through here: `slice(ms)` waits at most `ms` milliseconds for
// what the caller waits for (a poll, a condition, a driver's read) and returns true once it is
// there. The slices are at most STOP_CHECK_MS long and a stop asked for (interrupt.h) is looked at
// around each, so that Ctrl+C ends any wait within a fraction of a second on every kind of port:
// where a signal cuts the slice short as much as where it does not (a wait on a thread's
// condition, Windows, a signal that came just before the slice began). The slice is called at
// least once, also when the deadline has passed. True when it reported readiness, false once the
// deadline passed; throws Interrupted on a stop (unless an InterruptionHold lives).
template <typename Slice>
[[nodiscard]] bool waitUntil(PollClock::time_point deadline, Slice&& slice) {
  for (;;) {
    throwIfInterrupted();
    if (slice(std::min(msUntil(deadline), STOP_CHECK_MS))) return true;
    if (PollClock::now() >= deadline) {
      throwIfInterrupted();
      return false;
    }
  }
}

}  // namespace serial
