/*
 * Serves a recorded session to a tool at the other end of a line. Each call of receive matches the
 * tool's bytes against the recorded sent events, while advance collects what the device sent up to
 * the next of them. A difference, a recorded stop or a recorded failure ends the answers for good.
 */
#include "sim/recording_device.h"

#include <algorithm>

#include "base/log.h"
#include "zorva/bytes.h"

namespace sim {
namespace {

using serial::Bytes;
using serial::BytesView;
using Kind = serial::PortEvent::Kind;

// How much of each side a difference shows.
constexpr std::size_t SHOWN_BYTES = 16;

}  // namespace

RecordingDevice::RecordingDevice(serial::Recording recording) : recording_(std::move(recording)) {
  const auto& events = recording_.events;
  if (events.empty() || events.front().kind != Kind::open) {
    throw serial::PortInputError(
        "the recording holds no port that opened (its command opened none, or it was cut)");
  }
  baudrate_ = static_cast<std::uint32_t>(events.front().value);
  next_ = 1;
}

// Steps over a sent event once sentOffset_ has reached its size, and starts the next one at 0; a
// partly matched event keeps its offset for the next call.
void RecordingDevice::advance(Bytes& out) {
  const auto& events = recording_.events;
  for (; !ended_ && !unplugged_ && next_ < events.size(); ++next_) {
    const serial::PortEvent& e = events[next_];
    if (e.kind == Kind::sent && sentOffset_ < e.bytes.size()) return;
    if (e.kind == Kind::received) {
      out += e.bytes;
    } else if (e.kind == Kind::rate) {
      baudrate_ = static_cast<std::uint32_t>(e.value);
    } else if (e.kind == Kind::stop) {
      ended_ = true;
    } else if (e.kind == Kind::error) {
      unplugged_ = true;  // the recorded line failed: the device is gone
    }
    sentOffset_ = 0;
  }
}

Bytes RecordingDevice::receive(BytesView bytes, std::uint32_t lineBaudrate) {
  (void)lineBaudrate;
  Bytes out;
  if (differed_) return out;
  const auto& events = recording_.events;
  for (std::size_t done = 0;;) {
    // Runs before the check for the end, so a call without bytes still gets what the device sent
    // unasked, and the last matched byte of an event brings its answer. After a stop or a failure
    // the remaining bytes are dropped without a log line.
    advance(out);
    if (done == bytes.size() || ended_ || unplugged_) return out;
    if (next_ == events.size()) {
      base::log::warning(
          "Playback: the tool sent {} after the recording ended, at offset {}; the recorded "
          "device answers no more",
          zorva::bytesLiteral(bytes.substr(done, SHOWN_BYTES)), toolOffset_);
      differed_ = true;
      return out;
    }
    const BytesView expected = BytesView(events[next_].bytes).substr(sentOffset_);
    const BytesView got = bytes.substr(done, expected.size());
    const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin());
    if (a != got.end()) {
      const std::size_t at = static_cast<std::size_t>(a - got.begin());
      base::log::warning(
          "Playback: the tool differs from the recording at offset {} of what the tool sent: "
          "expected {}, got {}; the recorded device answers no more",
          toolOffset_ + at, zorva::bytesLiteral(expected.substr(at, SHOWN_BYTES)),
          zorva::bytesLiteral(got.substr(at, SHOWN_BYTES)));
      differed_ = true;
      return out;
    }
    done += got.size();
    toolOffset_ += got.size();
    sentOffset_ += got.size();
  }
}

}  // namespace sim
