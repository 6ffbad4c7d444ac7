#include "base/clock.h"

#include <chrono>

namespace base {
namespace {

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override { sleepFor(seconds); }
};

}  // namespace

Clock& realClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace base
