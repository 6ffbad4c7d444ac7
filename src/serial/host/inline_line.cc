#include "serial/host/inline_line.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "serial/os_error.h"
#include "serial/pause.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

// How often an idle device is asked whether it has something to say, as MemoryLine asks it.
constexpr std::chrono::milliseconds HOST_TICK{20};

}  // namespace

InlineLine::InlineLine(std::shared_ptr<PeerDevice> device, const PortSettings& settings,
                       std::string name)
    : device_(std::move(device)),
      name_(std::move(name)),
      baudrate_(settings.baudrate),
      lastTick_(std::chrono::steady_clock::now()) {}

template <typename Call>
void InlineLine::serve(Call&& call) {
  if (ended_) return;
  try {
    call();
    unplugged_ = device_->disconnected();
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  ended_ = unplugged_ || !error_.empty();
}

void InlineLine::tickIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastTick_ < HOST_TICK) return;
  lastTick_ = now;
  serve([&] { answers_ += device_->receive({}, baudrate_); });
}

std::size_t InlineLine::readSome(std::span<char> buffer, Deadline deadline) {
  (void)waitUntil(deadline, [&](int ms) {
    tickIfDue();
    if (!answers_.empty() || unplugged_) {
      pauseMs(0);  // the page runs between answers too
      return true;
    }
    pauseMs(std::min(ms, static_cast<int>(HOST_TICK.count())));
    tickIfDue();
    return !answers_.empty() || unplugged_;
  });
  return takeAnswers(answers_, buffer, unplugged_, name_);
}

void InlineLine::write(BytesView data) {
  if (unplugged_) {
    throw portError("could not write to port " + name_, "device disconnected", PortFault::closed);
  }
  if (data.empty()) return;
  serve([&] { answers_ += device_->receive(data, baudrate_); });
}

std::size_t InlineLine::available() {
  tickIfDue();
  if (unplugged_ && answers_.empty()) {
    throw portError("could not count bytes waiting on port " + name_, "device disconnected",
                    PortFault::closed);
  }
  return answers_.size();
}

void InlineLine::changeLines(std::string_view line, bool on, ModemLines lines) {
  if (unplugged_) {
    throw portError(fmt::format("could not {} {} on port {}", on ? "raise" : "lower", line, name_),
                    "device disconnected", PortFault::closed);
  }
  lines_ = lines;
  serve([&] { device_->modemLines(lines.rts, lines.dtr); });
}

void InlineLine::setRts(bool on) {
  ModemLines lines = lines_;
  lines.rts = on;
  changeLines("RTS", on, lines);
}

void InlineLine::setDtr(bool on) {
  ModemLines lines = lines_;
  lines.dtr = on;
  changeLines("DTR", on, lines);
}

}  // namespace serial
