#include "cli/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "base/log.h"
#include "base/output_file.h"
#include "cli/cli.h"
#include "serial/interrupt.h"

namespace cli {

using base::removeTemporaryFiles;

namespace log = base::log;

namespace {

// How long a closing console window waits for the command to clean up: the system ends the
// program about five seconds after the event in any case.
constexpr DWORD CLOSE_GRACE_MS = 4000;
constexpr DWORD CLOSE_LOOK_MS = 50;  // how often a closing window looks whether held work ended

std::atomic<int> stops{0};
constexpr char INTERRUPTED_LINE[] = "ERROR:root:Interrupted\n";

void writeError(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// A closed console window is no stop the user asked for: work held against stops (a firmware
// image being flashed) goes on for as long as the system lets the program live, and the command
// then ends as it would have.
void letHeldWorkRun() {
  DWORD waited = 0;
  while (serial::deferredWork() && waited < CLOSE_GRACE_MS) {
    ::Sleep(CLOSE_LOOK_MS);
    waited += CLOSE_LOOK_MS;
  }
  ::Sleep(CLOSE_GRACE_MS - waited);  // the command's own end, when the work ended in time
}

// The system calls this on a thread of its own; the waits of the ports notice the request within
// a fraction of a second.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;  // logoff and shutdown: the default handling
  }
  if (event == CTRL_CLOSE_EVENT && serial::deferredWork()) {
    letHeldWorkRun();
    return TRUE;
  }
  // The temporary files go first: whatever the clean-up meets later (a silent device, a second
  // stop), nothing is left behind. The first stop asks the waits to end (work held against stops
  // hears of it and goes on to its end); the user who asks again does not want the clean-up (the
  // exit frame to a silent device) and ends the program now, at the cost the work's line names.
  removeTemporaryFiles();
  if (stops.fetch_add(1) > 0 || serial::interruptionRequested()) {
    if (const char* cut = serial::deferredWork())
      writeError(std::string("ERROR:root:") + cut + "\n");
    writeError(INTERRUPTED_LINE);
    ::ExitProcess(static_cast<UINT>(ExitCode::interrupted));
  }
  serial::requestInterruption();
  // The program ends when this returns after a close event: give the command its clean-up first
  // (it exits the process itself when done).
  if (event == CTRL_CLOSE_EVENT) ::Sleep(CLOSE_GRACE_MS);
  return TRUE;
}

}  // namespace

void installStopSignals() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  // A reader that closed standard error (`2>&1 | head`): nobody reads on, so the command stops as
  // after Ctrl+C, cleaning up; no signal tells here, the failed write does. Work held against
  // stops goes on, its log into the log file.
  log::onStandardErrorClosed([] {
    if (serial::interruptionRequested() || serial::deferredWork()) return;
    removeTemporaryFiles();
    serial::requestInterruption();
  });
}

}  // namespace cli
