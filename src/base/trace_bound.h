#pragma once

// The default log file of a run keeps the wire trace bounded: a 64 MiB upload exchanges some
// 260,000 frames, and a folder of such logs would push out the small logs of failed runs that
// users are asked to send. What it keeps: the first frames of the run, each shown by its header
// and the first and last bytes of a long payload; every byte of the frames around an exchange
// that went wrong (a resend, a bad CRC, nothing received, a warning or an error); and the last
// frames of the run. Progress lines are kept one a second. --verbose and --log-file keep all.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"

namespace base {

class LogFile;

class TraceBound {
 public:
  static constexpr std::size_t HEAD_LINES = 200;  // wire lines of the run's start, shortened
  static constexpr std::size_t RING_LINES = 32;   // held back; written whole when trouble comes
  static constexpr std::size_t AFTER_LINES = 32;  // written whole after trouble
  // Of the lines held back, those written before a plain line (a flight selected, the reset):
  // the file keeps the order of events, and a download of many flights stays small.
  static constexpr std::size_t BEFORE_PLAIN_LINES = 4;
  static constexpr std::size_t END_BYTES = 16;   // of a long frame, shown from either end
  static constexpr double PROGRESS_EVERY = 1.0;  // seconds between progress lines kept

  // Borrows `file` for its lifetime.
  explicit TraceBound(LogFile& file) : file_(file) {}
  TraceBound(const TraceBound&) = delete;
  TraceBound& operator=(const TraceBound&) = delete;

  void line(log::Level level, std::string_view message, const log::LineNote& note);
  // The end of the run: the last progress line, how many wire lines were left out, and the last
  // ones held back.
  void finish();

  // A frame's bytes as the shortened lines show them: all of them up to 2 x END_BYTES, else the
  // first and last END_BYTES with the total.
  [[nodiscard]] static std::string shortBytes(zorva::BytesView bytes);

 private:
  // A line as it came. A frame's line keeps the frame's bytes and is rendered only when written:
  // most are never written, and rendering every byte of every frame would cost the transfer.
  struct Held {
    std::string stamp;  // the time the line came
    log::Level level;
    std::string text;    // the whole line, or the frame's header
    zorva::Bytes bytes;  // the frame's bytes, with `frame`
    bool frame = false;  // a frame's line: text, a space, then its bytes whole or shortened
  };

  void write(const Held& held, bool whole);
  void flushHeld(bool whole, std::size_t keep);
  void flushProgress();

  LogFile& file_;
  std::size_t headLeft_ = HEAD_LINES;
  std::size_t wholeLeft_ = 0;
  std::deque<Held> ring_;
  std::size_t leftOut_ = 0;  // wire lines dropped from the ring, not yet reported
  std::size_t leftOutTotal_ = 0;
  std::optional<Held> progress_;  // the last progress line not written
  double lastProgress_ = -1e9;    // when the last progress line was written, steady seconds
};

}  // namespace base
