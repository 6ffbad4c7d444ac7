#include <algorithm>
#include <cmath>

#include "base/clock.h"

// The page's timer (src/web/zorva-imports.js): the module waits without holding the browser, and a
// stop (zorva.stop()) ends the wait early.
extern "C" int zorva_web_sleep(int ms);

namespace base {

void sleepFor(double seconds) {
  if (seconds <= 0) return;
  (void)zorva_web_sleep(static_cast<int>(std::ceil(std::min(seconds, 1e6) * 1000.0)));
}

}  // namespace base
