#include "tool/cli/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include "serial/interrupt.h"
#include "tool/base/log.h"
#include "tool/base/output_file.h"
#include "tool/cli/cli.h"

namespace tool {
namespace {

constexpr char INTERRUPTED_LINE[] = "ERROR:root:Interrupted\n";

// The temporary files go first: whatever the clean-up meets later (a silent device, a second
// stop), nothing is left behind.
void firstStop() {
  removeTemporaryFiles();
  serial::requestInterruption();
}

extern "C" void onStopSignal(int) {
  if (!serial::interruptionRequested()) {
    firstStop();
    return;
  }
  // The user who asks again does not want the clean-up (the exit frame to a silent device).
  removeTemporaryFiles();
  (void)!::write(STDERR_FILENO, INTERRUPTED_LINE, sizeof INTERRUPTED_LINE - 1);
  ::_exit(static_cast<int>(ExitCode::interrupted));
}

// A reader that closed standard output or error (`| head`): nobody reads on, so the command
// stops as after Ctrl+C, cleaning up. Every later write to that stream raises the signal again,
// which must not count as a second stop.
extern "C" void onBrokenPipe(int) {
  if (!serial::interruptionRequested()) firstStop();
}

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaddset(&action.sa_mask, signal);  // one handler at a time
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress returns EINTR and sees the request
  action.sa_handler = onStopSignal;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
  action.sa_handler = onBrokenPipe;
  ::sigaction(SIGPIPE, &action, nullptr);
  // Where no signal tells (SIGPIPE blocked or ignored by whoever started us), the failed write
  // does.
  log::onStandardErrorClosed([] { onBrokenPipe(SIGPIPE); });
}

}  // namespace tool
