#pragma once

// A progress display for people at a terminal: one line, redrawn in place a few times a second,
// with the percentage, the bytes done, the rate and the time left, and a summary line at the end
// of each transfer. Log lines are printed above it (printAbove) so they never run into it. The
// steps' own log lines go to the run's log file only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/progress.h"

namespace base::progress {

class ProgressBar : public Display {
 public:
  // Redraws closer together than this are skipped: at most four a second.
  static constexpr double MIN_REDRAW_INTERVAL = 0.25;  // seconds

  // Text for the terminal, control sequences included, written as one piece.
  using Writer = std::function<void(std::string_view text)>;
  // The terminal's width in columns, asked at each redraw so that a resize is followed.
  using Columns = std::function<std::size_t()>;

  // Borrows `clock` for the bar's lifetime.
  ProgressBar(Writer write, Columns columns, Clock& clock);

  void begin(std::string_view label, std::uint64_t total) override;
  void step(std::uint64_t done, double percent, std::string_view logLine) override;
  void end(bool complete, std::uint64_t done) override;
  // Shows `status` on the bar's line while no transfer runs; empty clears it.
  void waiting(std::string_view status) override;

  // Prints one log line (without its line end) above the bar, which is then drawn again.
  void printAbove(std::string_view line);

 private:
  [[nodiscard]] std::string barLine(double now) const;
  [[nodiscard]] std::string summaryLine(bool complete, double now) const;
  [[nodiscard]] double shownPercent() const;
  // What the line shows now: the bar, or the waiting status between transfers.
  [[nodiscard]] std::string currentLine() const;
  [[nodiscard]] std::string fitted(std::string_view text) const;
  void draw(double now);

  Writer write_;
  Columns columns_;
  Clock& clock_;
  bool active_ = false;  // between begin() and end()
  bool drawn_ = false;   // the bar is on the terminal's current line
  std::string label_;
  std::string status_;  // what is awaited between transfers, shown instead of a bar
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  double percent_ = 0.0;
  double start_ = 0.0;
  std::optional<double> lastDraw_;
};

// Byte counts and durations as the bar shows them: "512 B", "12.3 KiB", "4.56 MiB"; "0:07",
// "12:34", "1:02:03".
[[nodiscard]] std::string byteCount(double bytes);
[[nodiscard]] std::string duration(double seconds);

}  // namespace base::progress
