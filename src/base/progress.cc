/*
 * Passes each step to the installed display and credits it to the innermost running transfer.
 * Transfers nest like a stack: the constructor saves the running one and the destructor puts it
 * back, so they must end in reverse order.
 */
#include "base/progress.h"

#include <algorithm>

#include "base/log.h"

namespace base::progress {
namespace {

class LogLines : public Display {
 public:
  void begin(std::string_view, std::uint64_t) override {}
  void step(std::uint64_t, double, std::string_view logLine) override {
    log::progressLine(logLine);
  }
  void end(bool, std::uint64_t) override {}
};

Display* installed = nullptr;
Transfer* running = nullptr;  // the innermost transfer, whose steps these are

}  // namespace

Display& logLines() {
  static LogLines lines;
  return lines;
}

void setDisplay(Display* d) {
  installed = d;
}

Display& display() {
  return installed ? *installed : logLines();
}

void step(std::uint64_t done, double percent, std::string_view logLine) {
  // A step that reports less than before never lowers the count.
  if (running) running->done_ = std::max(running->done_, done);
  display().step(done, percent, logLine);
}

// Fixes the display here, so the begin and end of a transfer reach the same one.
Transfer::Transfer(std::string_view label, std::uint64_t total)
    : display_(display()), outer_(running) {
  running = this;
  display_.begin(label, total);
}

Transfer::~Transfer() {
  running = outer_;
  if (!ended_) display_.end(false, 0);
}

void Transfer::complete(std::uint64_t done) {
  ended_ = true;
  done_ = std::max(done_, done);
  display_.end(true, done);
}

}  // namespace base::progress
