#include "tool/cli/stop_signals.h"

#include <windows.h>

#include <atomic>

#include "serial/interrupt.h"
#include "tool/base/log.h"
#include "tool/base/output_file.h"
#include "tool/cli/cli.h"

namespace tool {
namespace {

// How long a closing console window waits for the command to clean up: the system ends the
// program about five seconds after the event in any case.
constexpr DWORD CLOSE_GRACE_MS = 4000;

std::atomic<int> stops{0};
constexpr char INTERRUPTED_LINE[] = "ERROR:root:Interrupted\n";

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
  // The temporary files go first: whatever the clean-up meets later (a silent device, a second
  // stop), nothing is left behind. The first stop asks the waits to end; the user who asks again
  // does not want the clean-up (the exit frame to a silent device).
  removeTemporaryFiles();
  if (stops.fetch_add(1) > 0 || serial::interruptionRequested()) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), INTERRUPTED_LINE, sizeof INTERRUPTED_LINE - 1,
                &written, nullptr);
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
  // after Ctrl+C, cleaning up; no signal tells here, the failed write does.
  log::onStandardErrorClosed([] {
    if (serial::interruptionRequested()) return;
    removeTemporaryFiles();
    serial::requestInterruption();
  });
}

}  // namespace tool
