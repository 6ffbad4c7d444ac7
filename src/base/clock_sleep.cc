#include <time.h>

#include <chrono>

#include "base/clock.h"

namespace base {

// A signal ends the sleep early (nanosleep is not resumed): a stop asked for meanwhile then ends
// the command at the port's next wait instead of after the whole pause.
void sleepFor(double seconds) {
  if (seconds <= 0) return;
  const auto whole =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(seconds));
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds) - whole);
  const timespec pause{static_cast<time_t>(whole.count()), static_cast<long>(rest.count())};
  ::nanosleep(&pause, nullptr);
}

}  // namespace base
