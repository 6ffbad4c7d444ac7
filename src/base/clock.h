#pragma once

// Time for the links and the replay: a monotonic clock in fractional seconds and a sleep, so that
// deadlines survive a change of the wall clock and tests run without waiting.

#include <vector>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale; only differences mean anything.
  [[nodiscard]] virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
};

// The process's clock on std::chrono::steady_clock.
Clock& realClock();

// The real clock's sleep, the platform's (clock_sleep.cc; clock_sleep_web.cc in the browser, where
// the page runs meanwhile): a stop asked for meanwhile ends it early.
void sleepFor(double seconds);

// A clock that moves only when told to, or by the sleeps asked of it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}
  double now() override { return now_ += step_; }
  void sleep(double seconds) override {
    sleeps_.push_back(seconds);
    if (seconds > 0) now_ += seconds;
  }
  void advance(double seconds) { now_ += seconds; }
  // Every now() call also moves the clock by `step` seconds (a busy loop's cost).
  void setStep(double step) { step_ = step; }
  [[nodiscard]] const std::vector<double>& sleeps() const { return sleeps_; }

 private:
  double now_;
  double step_ = 0.0;
  std::vector<double> sleeps_;
};

}  // namespace base
