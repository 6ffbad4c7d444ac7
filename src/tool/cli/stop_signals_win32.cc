#include "tool/cli/stop_signals.h"

#include <windows.h>

#include <atomic>

#include "serial/interrupt.h"
#include "tool/cli/cli.h"

namespace tool {
namespace {

// How long a closing console window waits for the command to clean up: the system ends the
// program about five seconds after the event in any case.
constexpr DWORD CLOSE_GRACE_MS = 4000;

std::atomic<int> stops{0};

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
  // The first asks the waits to end; the user who asks again does not want the clean-up.
  if (stops.fetch_add(1) > 0) ::ExitProcess(static_cast<UINT>(ExitCode::interrupted));
  serial::requestInterruption();
  // The program ends when this returns after a close event: give the command its clean-up first
  // (it exits the process itself when done).
  if (event == CTRL_CLOSE_EVENT) ::Sleep(CLOSE_GRACE_MS);
  return TRUE;
}

}  // namespace

void installStopSignals() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace tool
