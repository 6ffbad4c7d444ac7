#include "cli/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "base/log.h"
#include "base/output_file.h"
#include "cli/cli.h"
#include "serial/interrupt.h"

namespace cli {

using base::removeTemporaryFiles;

namespace log = base::log;

namespace {

constexpr char INTERRUPTED_LINE[] = "ERROR:root:Interrupted\n";
constexpr char ERROR_PREFIX[] = "ERROR:root:";

// A reader of ours went away while work was held against stops: from then on a broken pipe is
// no stop (it is that reader again); the log goes on into the log file.
volatile std::sig_atomic_t brokenPipePassedOver = 0;

void writeError(const char* text, std::size_t size) {
  (void)!::write(STDERR_FILENO, text, size);
}

// The temporary files go first: whatever the clean-up meets later (a silent device, a second
// stop), nothing is left behind.
void firstStop() {
  removeTemporaryFiles();
  serial::requestInterruption();
}

// Ctrl+C and a kill. Work held against stops (a firmware image being flashed) hears of the first
// one and goes on to its end; the user who asks again wants the program to end now, without the
// clean-up (the exit frame to a silent device) and at the cost the work's line names.
extern "C" void onStopSignal(int) {
  if (!serial::interruptionRequested()) {
    firstStop();
    return;
  }
  removeTemporaryFiles();
  if (const char* cut = serial::deferredWork()) {
    // One write for the line, so that it is not torn apart by another writer.
    char line[512];
    const std::size_t prefix = sizeof ERROR_PREFIX - 1;
    const std::size_t text = std::min(std::strlen(cut), sizeof line - prefix - 1);
    std::memcpy(line, ERROR_PREFIX, prefix);
    std::memcpy(line + prefix, cut, text);
    line[prefix + text] = '\n';
    writeError(line, prefix + text + 1);
  }
  writeError(INTERRUPTED_LINE, sizeof INTERRUPTED_LINE - 1);
  ::_exit(static_cast<int>(ExitCode::interrupted));
}

// A closed terminal (a dropped SSH session) is a stop, except for work held against stops: no
// one asked for that, and cutting it would do harm where finishing does none.
extern "C" void onHangUp(int signal) {
  if (serial::deferredWork()) return;
  onStopSignal(signal);
}

// A reader that closed standard output or error (`| head`): nobody reads on, so the command
// stops as after Ctrl+C, cleaning up, except for work held against stops, which goes on (the log
// into the log file). Every later write to that stream raises the signal again, which must not
// count as a second stop.
extern "C" void onBrokenPipe(int) {
  if (serial::deferredWork()) {
    brokenPipePassedOver = 1;
    return;
  }
  if (brokenPipePassedOver == 0 && !serial::interruptionRequested()) firstStop();
}

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaddset(&action.sa_mask, signal);  // one handler at a time
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress returns EINTR and sees the request
  action.sa_handler = onStopSignal;
  for (const int signal : {SIGINT, SIGTERM})
    ::sigaction(signal, &action, nullptr);
  action.sa_handler = onHangUp;
  ::sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = onBrokenPipe;
  ::sigaction(SIGPIPE, &action, nullptr);
  // Where no signal tells (SIGPIPE blocked or ignored by whoever started us), the failed write
  // does.
  log::onStandardErrorClosed([] { onBrokenPipe(SIGPIPE); });
}

}  // namespace cli
