/*
 * Plays a recorded session back to the tool as if it were a port. One cursor, next_, runs through
 * the recorded events: writes are matched byte by byte against sent events, and received events
 * fill input_ for reads. sentOffset_ belongs to the sent event at the cursor, so a write may cover
 * part of an event or several. The first difference sets differed_; from then on writes and line
 * changes are ignored and the cursor stays where it is.
 */
#include "sim/play_port.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/input_file.h"
#include "base/log.h"
#include "base/utf8.h"
#include "serial/buffered_port.h"
#include "serial/interrupt.h"

namespace sim {
namespace {

using serial::Bytes;
using serial::BytesView;
using serial::PortEvent;
using Kind = PortEvent::Kind;

// How much of each side a difference shows.
constexpr std::size_t SHOWN_BYTES = 16;
// The longest a read waits where the recording has nothing to give. Nothing can come, so the
// wait only keeps a loop that polls until a time of its own from spinning.
constexpr auto SILENCE = std::chrono::milliseconds(20);

std::string describe(const PortEvent* e) {
  if (!e) return "the end of the recording";
  switch (e->kind) {
    case Kind::sent:
      return "sent " + zorva::bytesLiteral(e->bytes.substr(0, SHOWN_BYTES));
    case Kind::rate:
      return fmt::format("rate {}", e->value);
    case Kind::rts:
      return fmt::format("rts {}", e->value);
    case Kind::dtr:
      return fmt::format("dtr {}", e->value);
    case Kind::discardInput:
      return "discard input";
    case Kind::discardOutput:
      return "discard output";
    case Kind::error:
      return fmt::format("error {} {}", e->op, zorva::bytesLiteral(e->bytes));
    default:
      return "another event";
  }
}

}  // namespace

PlayTransport::PlayTransport(serial::Recording recording, const serial::PortSettings& settings)
    : recording_(std::move(recording)) {
  const PortEvent* open = next();
  // A recorded failure to open happens again with its own text. It is tested first, because the
  // check below would report it as a recording without an opened port.
  if (open && open->kind == Kind::error && open->op == "open") {
    throw serial::SerialError(open->bytes);
  }
  if (!open || open->kind != Kind::open) {
    throw serial::PortInputError(
        "the recording holds no port that opened (its command opened none, or it was cut)");
  }
  lines_ = open->lines;
  ++next_;
  // Another rate does not keep the port from opening: it opens already differed, so reads find
  // nothing and writes go nowhere.
  if (open->value != settings.baudrate) {
    differ("the port's rate", fmt::format("rate {}", open->value),
           fmt::format("rate {}", settings.baudrate));
  }
}

PlayTransport::~PlayTransport() {
  if (differed_) return;
  std::uint64_t left = 0;
  for (std::size_t i = next_; i < recording_.events.size(); ++i)
    if (recording_.events[i].kind == Kind::sent) left += recording_.events[i].bytes.size();
  // The sent event at the cursor was added whole, so its matched part comes off: with events of 10
  // and 5 bytes left and 4 bytes matched, 11 remain. The min keeps the unsigned difference from
  // wrapping.
  left -= std::min<std::uint64_t>(left, sentOffset_);
  if (left > 0) {
    base::log::warning("Playback: the tool stopped after {} bytes; the recorded tool sent {} more",
                       toolOffset_, left);
  }
}

const PortEvent* PlayTransport::next() const {
  return next_ < recording_.events.size() ? &recording_.events[next_] : nullptr;
}

void PlayTransport::differ(std::string_view where, std::string_view expected,
                           std::string_view got) {
  if (differed_) return;
  differed_ = true;
  base::log::warning(
      "Playback: the tool differs from the recording at {}: expected {}, got {}; "
      "the recorded device answers no more",
      where, expected, got);
}

// Stops at an event that needs an action of the tool, such as unmatched sent bytes or a line
// change, and leaves it for the caller to compare. A failure recorded for another operation also
// stays at the cursor.
void PlayTransport::advance(std::string_view op) {
  for (const PortEvent* e = next(); e; e = next()) {
    if (e->kind == Kind::sent && sentOffset_ < e->bytes.size()) return;
    if (e->kind == Kind::sent || e->kind == Kind::timeout || e->kind == Kind::waiting) {
      sentOffset_ = 0;
    } else if (e->kind == Kind::received) {
      input_ += e->bytes;
    } else if (e->kind == Kind::stop) {
      // Stepped over before anything is thrown, so that a later call does not meet the same stop
      // again; the continue then skips the step at the loop's end.
      ++next_;
      // As in the recorded run: the tool's clean-up then runs as after a real stop, and work
      // held against stops (a firmware image being flashed) hears of it and goes on.
      serial::requestInterruption();
      serial::throwIfInterrupted();
      continue;
    } else if (e->kind == Kind::error && e->op == op) {
      ++next_;
      throw serial::SerialError(e->bytes, e->fault);
    } else {
      return;
    }
    ++next_;
  }
}

std::size_t PlayTransport::waitUntil(serial::Deadline deadline) {
  // Silence as a silent device gives it, a read that ends with nothing, without waiting the
  // read's whole time for what cannot come.
  deadline = std::min(deadline, serial::Deadline::clock::now() + SILENCE);
  for (;;) {
    serial::throwIfInterrupted();
    const auto now = serial::Deadline::clock::now();
    if (now >= deadline) return 0;
    std::this_thread::sleep_for(std::min<serial::Deadline::duration>(
        deadline - now, std::chrono::milliseconds(serial::STOP_CHECK_MS)));
  }
}

// Looks for a received event only when input_ is used up, and takes one at a time, so chunks are
// not joined here: 10 recorded bytes read into a buffer of 4 come as 4, 4 and 2.
std::size_t PlayTransport::readSome(std::span<char> buffer, serial::Deadline deadline) {
  if (!differed_ && input_.empty()) {
    for (const PortEvent* e = next(); e; e = next()) {
      if (e->kind == Kind::received) {
        input_ = e->bytes;
        ++next_;
        break;
      }
      if (e->kind == Kind::timeout) {
        ++next_;
        return 0;  // the recorded tool only waited: no need to wait again
      }
      if (e->kind == Kind::waiting) {
        ++next_;
        continue;
      }
      // If the stop is held back, advance returns and may have put later received bytes into
      // input_, which the code after the loop then hands out.
      if (e->kind == Kind::stop || (e->kind == Kind::error && e->op == "read")) {
        advance("read");
      }
      break;  // the recorded tool did something else first: nothing comes meanwhile
    }
  }
  if (input_.empty()) return waitUntil(deadline);
  const std::size_t n = std::min(buffer.size(), input_.size());
  std::copy_n(input_.begin(), n, buffer.begin());
  input_.erase(0, n);
  return n;
}

void PlayTransport::write(BytesView data) {
  if (differed_) return;
  for (std::size_t done = 0; done < data.size();) {
    advance("write");
    const PortEvent* e = next();
    if (!e || e->kind != Kind::sent) {
      differ(fmt::format("offset {} of what the tool sent", toolOffset_), describe(e),
             "sent " + zorva::bytesLiteral(data.substr(done, SHOWN_BYTES)));
      return;
    }
    const BytesView expected = BytesView(e->bytes).substr(sentOffset_);
    // Cut to what is left of the event, which also keeps mismatch within expected. advance leaves
    // a sent event at the cursor only with bytes unmatched, so every turn makes progress.
    const BytesView got = data.substr(done, expected.size());
    const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin());
    if (a != got.end()) {
      // With 20 bytes matched before, an expected "ABCD" and a written "ABXD" differ at offset 22.
      const std::size_t at = static_cast<std::size_t>(a - got.begin());
      differ(fmt::format("offset {} of what the tool sent", toolOffset_ + at),
             zorva::bytesLiteral(expected.substr(at, SHOWN_BYTES)),
             zorva::bytesLiteral(got.substr(at, SHOWN_BYTES)));
      return;
    }
    done += got.size();
    toolOffset_ += got.size();
    sentOffset_ += got.size();
    // The cursor leaves a finished event at once: readSome stops at a sent event, so the answer
    // behind it would otherwise stay out of reach.
    if (sentOffset_ == e->bytes.size()) {
      ++next_;
      sentOffset_ = 0;
    }
  }
}

void PlayTransport::drain() {
  const PortEvent* e = next();
  if (!differed_ && e && e->kind == Kind::error && e->op == "drain") advance("drain");
}

std::size_t PlayTransport::available() {
  if (differed_) return 0;
  if (!input_.empty()) return input_.size();
  const PortEvent* e = next();
  if (e && (e->kind == Kind::stop || (e->kind == Kind::error && e->op == "waiting"))) {
    advance("waiting");
  }
  if (e && e->kind == Kind::waiting) {
    ++next_;
    return static_cast<std::size_t>(e->value);
  }
  return 0;
}

// `what` names the operation whose recorded failure advance throws before anything is compared.
// Kind and value must both match: a rate of 115200 where 57600 was recorded is a difference.
void PlayTransport::expect(Kind kind, std::uint64_t value, std::string_view what) {
  if (differed_) return;
  advance(what);
  const PortEvent* e = next();
  PortEvent got;
  got.kind = kind;
  got.value = value;
  if (!e || e->kind != kind || e->value != value) {
    differ(fmt::format("a change of the line after {} bytes sent", toolOffset_), describe(e),
           describe(&got));
    return;
  }
  ++next_;
}

void PlayTransport::discardInput() {
  expect(Kind::discardInput, 0, "discard");
  // Cleared after expect, because its advance first adds to input_ what the device sent before the
  // discard, and those bytes must go too.
  input_.clear();
}

void PlayTransport::discardOutput() {
  expect(Kind::discardOutput, 0, "discard");
}

void PlayTransport::setBaudrate(std::uint32_t baudrate) {
  expect(Kind::rate, baudrate, "rate");
}

void PlayTransport::setRts(bool on) {
  expect(Kind::rts, on ? 1 : 0, "rts");
}

void PlayTransport::setDtr(bool on) {
  expect(Kind::dtr, on ? 1 : 0, "dtr");
}

namespace {

serial::PortInputError playFailure(const std::string& file, std::string_view why) {
  return serial::PortInputError(fmt::format("Unable to play the recording {}: {}", file, why));
}

}  // namespace

serial::Recording readRecordingFile(const std::string& file) {
  base::InputRead read =
      base::readBoundedFile(base::utf8Path(file), {"a recording", serial::MAX_RECORDING_SIZE});
  if (!read.content) throw playFailure(file, read.reason);
  std::string error;
  auto recording = serial::parseRecording(*read.content, error);
  if (!recording) throw playFailure(file, error);
  return std::move(*recording);
}

std::unique_ptr<serial::SerialPort> openPlayPort(const std::string& file,
                                                 const serial::PortSettings& settings) {
  serial::Recording recording = readRecordingFile(file);
  // A PortInputError from building the port gets the file name here. readRecordingFile stands
  // outside the try because its message already has it.
  try {
    return std::make_unique<serial::BufferedPort>(
        std::make_unique<PlayTransport>(std::move(recording), settings), settings);
  } catch (const serial::PortInputError& e) {
    throw playFailure(file, e.what());
  }
}

}  // namespace sim
