/*
 * Decides for each log line whether it is written now, held back or dropped. line() stamps the
 * line and routes it: progress lines share one waiting slot, plain lines first drain the ring, and
 * wire lines use up the whole allowance, then the head allowance, then enter the ring. finish()
 * has to end the run, since lines still held reach the file only through it.
 */
#include "base/trace_bound.h"

#include <chrono>

#include "base/log_file.h"

namespace base {

using zorva::bytesLiteral;
using zorva::BytesView;

namespace {

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string TraceBound::shortBytes(BytesView bytes) {
  // With END_BYTES at 16, 32 bytes are shown in full, and 33 become two ends of 16 with the total.
  if (bytes.size() <= 2 * END_BYTES) return bytesLiteral(bytes);
  return fmt::format("{}...{} ({} bytes)", bytesLiteral(bytes.substr(0, END_BYTES)),
                     bytesLiteral(bytes.substr(bytes.size() - END_BYTES)), bytes.size());
}

void TraceBound::write(const Held& held, bool whole) {
  flushProgress();
  if (!held.frame) {
    file_.writeStamped(held.stamp, held.level, held.text);
    return;
  }
  file_.writeStamped(
      held.stamp, held.level,
      fmt::format("{} {}", held.text, whole ? bytesLiteral(held.bytes) : shortBytes(held.bytes)));
}

void TraceBound::flushProgress() {
  if (!progress_) return;
  const Held held = std::move(*progress_);
  // Moving the line out leaves the optional engaged; without the reset the same line would be
  // written again.
  progress_.reset();
  file_.writeStamped(held.stamp, held.level, held.text);
}

void TraceBound::flushHeld(bool whole, std::size_t keep) {
  // Only the last `keep` held lines are written; the others count as left out.
  while (ring_.size() > keep) {
    ring_.pop_front();
    ++leftOut_;
    ++leftOutTotal_;
  }
  if (leftOut_ > 0) {
    flushProgress();
    // The notice takes the stamp of the first line kept after the gap.
    file_.writeStamped(ring_.empty() ? file_.stamp() : ring_.front().stamp, log::Level::debug,
                       fmt::format("({} wire-trace lines left out here)", leftOut_));
    leftOut_ = 0;
  }
  for (const Held& held : ring_)
    write(held, whole);
  ring_.clear();
}

void TraceBound::line(log::Level level, std::string_view message, const log::LineNote& note) {
  using Kind = log::LineNote::Kind;
  Held held{file_.stamp(), level, {}, {}, note.hasBytes};
  held.text = note.hasBytes ? note.header : message;
  if (note.hasBytes) held.bytes = note.bytes;
  if (note.kind == Kind::progress) {
    const double now = steadySeconds();
    if (now - lastProgress_ >= PROGRESS_EVERY) {
      lastProgress_ = now;
      progress_.reset();
      file_.writeStamped(held.stamp, level, held.text);
    } else {
      // A newer line replaces the waiting one, so at most one waits.
      progress_ = std::move(held);
    }
    return;
  }
  if (note.kind == Kind::plain) {
    // The frames held back come first, so that the file keeps the order of events; before a
    // warning or an error they come whole, and so do those after it.
    const bool trouble = level >= log::Level::warning;
    flushHeld(trouble, trouble ? RING_LINES : BEFORE_PLAIN_LINES);
    if (trouble) wholeLeft_ = AFTER_LINES;
    write(held, true);
    return;
  }
  if (note.trouble) {
    flushHeld(true, RING_LINES);
    write(held, true);
    // New trouble restarts the allowance at 32; it does not add to what is left.
    wholeLeft_ = AFTER_LINES;
  } else if (wholeLeft_ > 0) {
    // The ring is empty while either allowance lasts: it fills only when both are zero, and
    // trouble drains it before granting more. Lines written directly therefore never overtake held
    // frames.
    --wholeLeft_;
    write(held, true);
  } else if (headLeft_ > 0) {
    --headLeft_;
    write(held, false);
  } else {
    ring_.push_back(std::move(held));
    if (ring_.size() > RING_LINES) {
      ring_.pop_front();
      ++leftOut_;
      ++leftOutTotal_;
    }
  }
}

void TraceBound::finish() {
  flushProgress();
  // Drops nothing more, since line() never leaves more than RING_LINES in the ring.
  flushHeld(false, RING_LINES);
  if (leftOutTotal_ > 0) {
    file_.writeStamped(file_.stamp(), log::Level::debug,
                       fmt::format("Wire trace: {} lines left out in all; --verbose or --log-file "
                                   "keep every line",
                                   leftOutTotal_));
  }
}

}  // namespace base
