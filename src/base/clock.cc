#include "base/clock.h"

#include <time.h>

#include <chrono>

namespace base {
namespace {

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // A signal ends the sleep early (nanosleep is not resumed): a stop asked for meanwhile then
  // ends the command at the port's next wait instead of after the whole pause.
  void sleep(double seconds) override {
    if (seconds <= 0) return;
    const auto whole =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(seconds));
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds) - whole);
    const timespec pause{static_cast<time_t>(whole.count()), static_cast<long>(rest.count())};
    ::nanosleep(&pause, nullptr);
  }
};

}  // namespace

Clock& realClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace base
