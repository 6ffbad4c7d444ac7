#pragma once

// A stop asked for from outside the program (Ctrl+C, a terminal closed): every wait of a port
// ends with Interrupted instead of running on, so that the command unwinds, cleans up on the way
// (temporary files, the device's binary mode) and ends. The program's signal handlers ask for it;
// this layer only carries the request to the waits.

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
// Throws Interrupted when a stop was asked for, unless an InterruptionHold lives on this thread.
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

// For tests: forgets a stop asked for.
void clearInterruption() noexcept;

}  // namespace serial
