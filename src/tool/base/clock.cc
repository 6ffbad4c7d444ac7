/*
 * Implements the clock interface on the steady clock, so that changes to the system time do not
 * disturb measured intervals.
 */
#include "tool/base/clock.h"

#include <chrono>
#include <thread>

namespace tool {
namespace {

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& realClock() {
  // One shared instance, built on first use.
  static SteadyClock clock;
  return clock;
}

}  // namespace tool
