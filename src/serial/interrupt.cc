#include "serial/interrupt.h"

#include <atomic>
#include <utility>

namespace serial {
namespace {

// Lock-free, so that a signal handler may read and set them.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<const char*> cutLine{nullptr};  // of the StopDeferral that lives now
static_assert(std::atomic<const char*>::is_always_lock_free);
thread_local int holds = 0;                     // InterruptionHold objects alive on this thread
thread_local StopDeferral* deferral = nullptr;  // the innermost one alive on this thread

}  // namespace

void requestInterruption() noexcept {
  requested.store(true);
}

bool interruptionRequested() noexcept {
  return requested.load();
}

void throwIfInterrupted() {
  if (!requested.load()) return;
  if (deferral != nullptr) {
    deferral->notice();
    return;
  }
  if (holds == 0) throw Interrupted();
}

InterruptionHold::InterruptionHold() {
  ++holds;
}

InterruptionHold::~InterruptionHold() {
  --holds;
}

StopDeferral::StopDeferral(std::function<void()> onStop, const char* line)
    : onStop_(std::move(onStop)), outer_(deferral), outerLine_(cutLine.exchange(line)) {
  deferral = this;
  // Looked at once the deferral is in place: a stop that comes just before is refused here, one
  // that comes just after is deferred, and none is lost between the two.
  if (requested.load()) {
    deferral = outer_;
    cutLine.store(outerLine_);
    throw Interrupted();
  }
}

StopDeferral::~StopDeferral() {
  deferral = outer_;
  cutLine.store(outerLine_);
}

void StopDeferral::notice() {
  if (told_ || !requested.load()) return;
  told_ = true;
  if (onStop_) onStop_();
}

const char* deferredWork() noexcept {
  return cutLine.load();
}

void clearInterruption() noexcept {
  requested.store(false);
}

}  // namespace serial
