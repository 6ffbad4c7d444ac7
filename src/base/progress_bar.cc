/*
 * Keeps one terminal line current by writing whole strings: a carriage return, the new text, then
 * an erase of what a longer old text left behind. While a transfer is active the line is its bar,
 * redrawn at intervals from the stored counts; between transfers it may hold a waiting status. The
 * drawn_ flag tells whether the line is occupied, and so whether a log line must clear it first
 * and restore it afterwards.
 */
#include "base/progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/utf8.h"

namespace base::progress {
namespace {

constexpr std::string_view CLEAR_TO_END = "\x1b[K";
constexpr std::size_t MIN_GRAPHIC = 12;  // a narrower bar graphic says nothing and is left out
constexpr std::size_t MAX_GRAPHIC = 32;
constexpr std::string_view ELLIPSIS = "...";

// The first `columns` characters of UTF-8 text, never cutting a character in two.
std::string_view head(std::string_view text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so a cut falls just before a lead byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == columns) return text.substr(0, i);
  }
  return text;
}

std::string rate(double bytesPerSecond) {
  return byteCount(bytesPerSecond) + "/s";
}

}  // namespace

std::string byteCount(double bytes) {
  if (bytes < 1024.0) return fmt::format("{:.0f} B", bytes);
  if (bytes < 1024.0 * 1024.0) return fmt::format("{:.1f} KiB", bytes / 1024.0);
  return fmt::format("{:.2f} MiB", bytes / (1024.0 * 1024.0));
}

std::string duration(double seconds) {
  // Rounds before splitting, so 59.6 gives 1:00 and not 0:60; negative values become 0 before the
  // unsigned cast.
  const auto s = static_cast<std::uint64_t>(std::max(0.0, std::round(seconds)));
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

ProgressBar::ProgressBar(Writer write, Columns columns, Clock& clock)
    : write_(std::move(write)), columns_(std::move(columns)), clock_(clock) {}

void ProgressBar::begin(std::string_view label, std::uint64_t total) {
  // A transfer still shown gets its broken-off summary before its label and counts are
  // overwritten.
  if (active_) end(false, 0);
  status_.clear();
  active_ = true;
  label_ = label;
  total_ = total;
  done_ = 0;
  percent_ = 0.0;
  start_ = clock_.now();
  draw(start_);
}

void ProgressBar::step(std::uint64_t done, double percent, std::string_view logLine) {
  log::progressLineToFile(logLine);
  // A step with no begin() opens a bar without label or total.
  if (!active_) begin({}, 0);
  done_ = std::max(done_, done);
  percent_ = percent;
  const double now = clock_.now();
  // A skipped redraw loses nothing: the counts are already stored and the next draw shows them.
  if (!lastDraw_ || now - *lastDraw_ >= MIN_REDRAW_INTERVAL) draw(now);
}

void ProgressBar::end(bool complete, std::uint64_t done) {
  if (!active_) return;
  done_ = std::max(done_, done);
  if (complete) percent_ = 100.0;
  write_(fmt::format("\r{}{}\n", summaryLine(complete, clock_.now()), CLEAR_TO_END));
  active_ = false;
  drawn_ = false;
  lastDraw_.reset();
}

void ProgressBar::waiting(std::string_view status) {
  if (active_) return;  // a transfer's bar keeps the line
  status_ = status;
  if (status_.empty()) {
    if (drawn_) write_(fmt::format("\r{}", CLEAR_TO_END));
    drawn_ = false;
    return;
  }
  drawn_ = true;
  write_(fmt::format("\r{}{}", currentLine(), CLEAR_TO_END));
}

void ProgressBar::printAbove(std::string_view line) {
  std::string text = drawn_ ? fmt::format("\r{}", CLEAR_TO_END) : std::string();
  text += line;
  text += '\n';
  // The line comes back at once with what it showed, without a new reading of the clock.
  if (drawn_) text += fmt::format("{}{}", currentLine(), CLEAR_TO_END);
  write_(text);
}

std::string ProgressBar::currentLine() const {
  // The dereference holds because begin() sets active_ and draws at once, and end() clears both.
  return active_ ? barLine(*lastDraw_) : fitted(status_);
}

std::string ProgressBar::fitted(std::string_view text) const {
  // The last column stays free, as for the bar.
  const std::size_t columns = std::max<std::size_t>(columns_(), 2) - 1;
  if (utf8Width(text) <= columns) return std::string(text);
  if (columns <= ELLIPSIS.size()) return std::string(head(text, columns));
  return std::string(head(text, columns - ELLIPSIS.size())) + ELLIPSIS.data();
}

double ProgressBar::shownPercent() const {
  // With a known total the byte count decides; the sender's percentage serves only without one.
  const double percent =
      total_ > 0 ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : percent_;
  return std::clamp(percent, 0.0, 100.0);
}

void ProgressBar::draw(double now) {
  lastDraw_ = now;
  drawn_ = true;
  write_(fmt::format("\r{}{}", barLine(now), CLEAR_TO_END));
}

std::string ProgressBar::barLine(double now) const {
  const double percent = shownPercent();
  const double elapsed = now - start_;
  const double bytesPerSecond = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0.0;
  std::string left = "--:--";
  if (percent >= 100.0) {
    left = duration(0);
  } else if (total_ > 0 && bytesPerSecond > 0) {
    // 10240 of 40960 bytes in 10 s is 1024 B/s, so 30720 remaining bytes give 0:30. The min()
    // stops the subtraction wrapping when more than the total has arrived.
    left = duration(static_cast<double>(total_ - std::min(done_, total_)) / bytesPerSecond);
  } else if (total_ == 0 && percent > 0 && elapsed > 0) {
    left = duration(elapsed * (100.0 - percent) / percent);
  }
  // Rounds down, so 99.9 is not shown as 100%.
  std::string stats =
      fmt::format("{:3.0f}% {:>10} {:>12} {:>7} left", std::floor(percent),
                  byteCount(static_cast<double>(done_)), rate(bytesPerSecond), left);

  // The last column stays free: writing into it makes some terminals wrap the line.
  const std::size_t columns = std::max<std::size_t>(columns_(), 2) - 1;
  if (stats.size() >= columns) return stats.substr(0, columns);
  std::size_t room = columns - stats.size();
  std::string line;
  // At 48 columns, 47 less 41 for the figures leaves 6: one for the space, so "Flash image" is cut
  // to "Fl...".
  if (!label_.empty() && room > ELLIPSIS.size() + 1) {
    const std::size_t fit = room - 1;
    line = utf8Width(label_) <= fit
               ? label_
               : std::string(head(label_, fit - ELLIPSIS.size())) + ELLIPSIS.data();
    line += ' ';
    room -= utf8Width(line);
  }
  if (room >= MIN_GRAPHIC + 1) {
    // Takes off the trailing space and the two brackets. With 46 columns of room the graphic is
    // capped at 32, inner is 30, and 25% fills 7. As percent is clamped to 100, filled never
    // exceeds inner.
    const std::size_t inner = std::min(room - 1, MAX_GRAPHIC) - 2;
    const auto filled = static_cast<std::size_t>(static_cast<double>(inner) * percent / 100.0);
    line += '[' + std::string(filled, '#') + std::string(inner - filled, '-') + "] ";
  }
  return line + stats;
}

std::string ProgressBar::summaryLine(bool complete, double now) const {
  const double elapsed = now - start_;
  const std::string label = label_.empty() ? std::string("Transfer") : label_;
  const std::string moved =
      fmt::format("{} in {}", byteCount(static_cast<double>(done_)), duration(elapsed));
  // The rate is left out when no time has passed, which avoids a division by zero.
  const std::string speed =
      elapsed > 0 ? fmt::format(" ({})", rate(static_cast<double>(done_) / elapsed)) : "";
  if (complete) return fmt::format("{}: done, {}{}", label, moved, speed);
  return fmt::format("{}: broken off at {:.0f}%, {}{}", label, std::floor(shownPercent()), moved,
                     speed);
}

}  // namespace base::progress
