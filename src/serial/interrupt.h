#pragma once

// A stop asked for from outside the program (Ctrl+C, a terminal closed): every wait of a port
// ends with Interrupted instead of running on, so that the command unwinds, cleans up on the way
// (temporary files, the device's binary mode) and ends. The program's signal handlers ask for it;
// this layer only carries the request to the waits.

#include <functional>

#include "serial/serial_port.h"

namespace serial {

// Thrown by a port's wait once a stop was asked for. A SerialError, so that it ends the command
// through the same path; the command line tells it apart.
class Interrupted : public SerialError {
 public:
  Interrupted() : SerialError("Interrupted") {}
};

// A wait looks at the request at least this often (waitUntil in poll_deadline.h), also where no
// signal cuts it short (Windows runs the Ctrl+C handler on a thread of its own).
constexpr int STOP_CHECK_MS = 200;

// Asks every wait to end. Async-signal-safe: meant for a signal handler.
void requestInterruption() noexcept;
// True once a stop was asked for.
[[nodiscard]] bool interruptionRequested() noexcept;
// Throws Interrupted when a stop was asked for, unless an InterruptionHold lives on this thread;
// where a StopDeferral lives on this thread, it is told instead (StopDeferral::notice).
void throwIfInterrupted();

// While it lives, the waits of its thread go on despite a stop asked for: the clean-up's own
// bounded exchanges (the exit frame of a device left in binary mode) run to their end, and a
// thread that serves a simulated device keeps serving it.
class InterruptionHold {
 public:
  InterruptionHold();
  ~InterruptionHold();
  InterruptionHold(const InterruptionHold&) = delete;
  InterruptionHold& operator=(const InterruptionHold&) = delete;
};

// Work that a stop must not cut once it has begun, as the flashing of a firmware image after
// which the device has no firmware until the image's end. While a StopDeferral lives, the first
// stop does not end the waits of its thread: `onStop` runs once, on that thread, at its next
// wait (or notice()), to say what is left, and the work goes on to its end. The stop stays asked
// for (interruptionRequested()), so that the command ends as stopped once the work is done and
// the deferral gone. The program's handlers look at deferredWork(): a second stop ends the
// program at once, saying what that cut; a signal that is no stop of the user's (a closed
// terminal, a reader of the log gone) passes the work over.
class StopDeferral {
 public:
  // `cutLine` says what a stop that ends the program now leaves (a static text: the handlers
  // write it as it is). Throws Interrupted when a stop was asked for already: then the work does
  // not begin.
  StopDeferral(std::function<void()> onStop, const char* cutLine);
  ~StopDeferral();
  StopDeferral(const StopDeferral&) = delete;
  StopDeferral& operator=(const StopDeferral&) = delete;

  // Runs onStop, once, when a stop was asked for.
  void notice();

 private:
  std::function<void()> onStop_;
  bool told_ = false;
  StopDeferral* outer_;
  const char* outerLine_;
};

// The cut line of the StopDeferral that lives now, on whatever thread, or nullptr.
// Async-signal-safe: meant for a signal handler.
[[nodiscard]] const char* deferredWork() noexcept;

// For tests: forgets a stop asked for.
void clearInterruption() noexcept;

}  // namespace serial
