#pragma once

// How a transfer's progress reaches people. The links report each step of a transfer with the
// INFO line they have always logged for it; the installed display decides what to show: those
// lines (the default), or a bar that the command line installs on a terminal.

#include <cstdint>
#include <string>
#include <string_view>

namespace base::progress {

class Display {
 public:
  virtual ~Display() = default;
  // A transfer starts. `label` is shown as it is: text from the device must be made printable
  // first (printableText). `total` is its size in bytes, 0 when not known beforehand.
  virtual void begin(std::string_view label, std::uint64_t total) = 0;
  // `done` bytes have moved, `percent` of the whole as the sender reckons it; `logLine` is the
  // INFO line that reports this step in the log.
  virtual void step(std::uint64_t done, double percent, std::string_view logLine) = 0;
  // The transfer ended, complete or broken off. `done` is the bytes moved when the caller
  // counted them, 0 otherwise (the last step's count stands).
  virtual void end(bool complete, std::uint64_t done) = 0;
  // Between transfers: the tool waits for the device, `status` saying for what ("... attempt 3
  // of 200"); empty once the wait is over. The log says it in its own line; a display that keeps
  // a line of its own may show it there.
  virtual void waiting(std::string_view status) { (void)status; }
};

// The default display: each step's log line at INFO level, nothing at the beginning or the end.
// A display that shows the steps its own way (the bar) still leaves each step's line in the run's
// log file (log::progressLineToFile).
Display& logLines();

// Installs `display` for the transfers that follow; nullptr brings back logLines(). Borrowed
// until it is replaced.
void setDisplay(Display* display);
[[nodiscard]] Display& display();

// One step of the running transfer, on the installed display.
void step(std::uint64_t done, double percent, std::string_view logLine);

// One transfer on the installed display, from construction to complete() or destruction; a
// transfer destroyed without complete() has broken off.
class Transfer {
 public:
  Transfer(std::string_view label, std::uint64_t total);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void complete(std::uint64_t done);
  // The bytes moved so far: the most the steps of this transfer reported, or complete() gave.
  [[nodiscard]] std::uint64_t done() const { return done_; }

 private:
  friend void step(std::uint64_t, double, std::string_view);

  Display& display_;
  bool ended_ = false;
  std::uint64_t done_ = 0;
  Transfer* outer_ = nullptr;  // the transfer that was running when this one began
};

}  // namespace base::progress
