#include "tool/cli/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "serial/interrupt.h"
#include "tool/cli/cli.h"

namespace tool {
namespace {

std::atomic<int> stops{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int) {
  // The first asks the waits to end; the user who asks again does not want the clean-up.
  if (stops.fetch_add(1) > 0) ::_exit(static_cast<int>(ExitCode::interrupted));
  serial::requestInterruption();
}

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress returns EINTR and sees the request
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

}  // namespace tool
