#include "serial/interrupt.h"

#include <atomic>

namespace serial {
namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
thread_local int holds = 0;  // InterruptionHold objects alive on this thread

}  // namespace

void requestInterruption() noexcept {
  requested.store(true);
}

bool interruptionRequested() noexcept {
  return requested.load();
}

void throwIfInterrupted() {
  if (holds == 0 && requested.load()) throw Interrupted();
}

InterruptionHold::InterruptionHold() {
  ++holds;
}

InterruptionHold::~InterruptionHold() {
  --holds;
}

void clearInterruption() noexcept {
  requested.store(false);
}

}  // namespace serial
