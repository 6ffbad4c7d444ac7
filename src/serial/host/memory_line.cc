#include "serial/host/memory_line.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {

std::size_t takeAnswers(Bytes& answers, std::span<char> buffer, bool unplugged,
                        const std::string& name) {
  if (answers.empty()) {
    if (unplugged) {
      throw portError("could not read from port " + name, "device disconnected", PortFault::closed);
    }
    return 0;
  }
  const std::size_t n = std::min(buffer.size(), answers.size());
  std::copy_n(answers.begin(), n, buffer.begin());
  answers.erase(0, n);
  return n;
}
namespace {

// How often an idle device is asked whether it has something to say.
constexpr std::chrono::milliseconds HOST_TICK{20};

}  // namespace

MemoryLine::MemoryLine(std::shared_ptr<PeerDevice> device, const PortSettings& settings,
                       std::string name)
    : device_(std::move(device)), name_(std::move(name)), baudrate_(settings.baudrate) {
  thread_ = std::thread([this] { run(); });
}

MemoryLine::~MemoryLine() {
  {
    // Set under the mutex, so the thread cannot miss it between testing its condition and going to
    // sleep. The lock is released before the join, because run() needs it to wake up and leave.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  toDevice_.notify_all();
  thread_.join();
}

void MemoryLine::run() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    toDevice_.wait_for(lock, HOST_TICK, [this] { return closing_ || !sent_.empty(); });
    if (closing_) return;
    Sent next;
    if (sent_.empty()) {
      next.baudrate = baudrate_;  // a tick, so that the device may speak unprompted
    } else {
      next = std::move(sent_.front());
      sent_.pop_front();
      // What was written at one rate since the device last looked arrives at once, as from a
      // UART's buffer.
      while (!next.lines && !sent_.empty() && !sent_.front().lines &&
             sent_.front().baudrate == next.baudrate) {
        // Joining stops at a line change or another rate: with "ab" and "c" queued at 57600 and
        // "d" at 9600, the device gets "abc" first and "d" in a later call.
        next.bytes += sent_.front().bytes;
        sent_.pop_front();
      }
    }
    // Set before unlocking: sent_ may be empty now while the device still works on the last entry,
    // and drained() must stay false until its answer is stored.
    busy_ = true;
    lock.unlock();
    // The device runs outside the lock: the tool may write and read meanwhile.
    Bytes answer;
    std::optional<std::string> failure;
    bool gone = false;
    try {
      if (next.lines) {
        device_->modemLines(next.lines->rts, next.lines->dtr);
      } else {
        answer = device_->receive(next.bytes, next.baudrate);
      }
      gone = device_->disconnected();
    } catch (const std::exception& e) {
      // An exception that left the thread function would terminate the program, so its text is
      // kept for hostError() and the loop ends below.
      failure = e.what();
    }
    lock.lock();
    busy_ = false;
    // Stored under the same lock that clears busy_, so a caller released by drain() finds the
    // answer already there.
    answers_ += answer;
    if (failure) error_ = *failure;
    unplugged_ = gone;
    ended_ = gone || failure;
    toTool_.notify_all();
    if (ended_) return;
  }
}

std::size_t MemoryLine::readSome(std::span<char> buffer, Deadline deadline) {
  std::unique_lock lock(mutex_);
  (void)waitUntil(deadline, [&](int ms) {
    return toTool_.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return !answers_.empty() || unplugged_; });
  });
  return takeAnswers(answers_, buffer, unplugged_, name_);
}

void MemoryLine::write(BytesView data) {
  {
    std::lock_guard lock(mutex_);
    if (unplugged_) {
      throw portError("could not write to port " + name_, "device disconnected", PortFault::closed);
    }
    if (ended_ || data.empty()) return;
    sent_.push_back({Bytes(data), baudrate_, std::nullopt});
  }
  toDevice_.notify_one();
}

void MemoryLine::drain() {
  std::unique_lock lock(mutex_);
  waitDrained(lock);
}

// The caller holds the lock; each wait_for releases it while sleeping, which lets run() take
// entries. The outcome of the wait is dropped, so callers are not told whether the time limit
// ended it.
void MemoryLine::waitDrained(std::unique_lock<std::mutex>& lock) {
  (void)waitUntil(deadlineAfter(MAX_WAIT_SECONDS), [&](int ms) {
    return toTool_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return drained(); });
  });
}

std::size_t MemoryLine::available() {
  std::lock_guard lock(mutex_);
  if (unplugged_ && answers_.empty()) {
    throw portError("could not count bytes waiting on port " + name_, "device disconnected",
                    PortFault::closed);
  }
  return answers_.size();
}

void MemoryLine::discardInput() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

void MemoryLine::discardOutput() {
  std::lock_guard lock(mutex_);
  // Queued line changes stay, and so do bytes the device has already taken.
  std::erase_if(sent_, [](const Sent& s) { return !s.lines; });
}

void MemoryLine::setBaudrate(std::uint32_t baudrate) {
  std::lock_guard lock(mutex_);
  baudrate_ = baudrate;
}

void MemoryLine::changeLines(std::string_view line, bool on, ModemLines lines) {
  std::unique_lock lock(mutex_);
  if (unplugged_) {
    throw portError(fmt::format("could not {} {} on port {}", on ? "raise" : "lower", line, name_),
                    "device disconnected", PortFault::closed);
  }
  lines_ = lines;
  if (ended_) return;
  sent_.push_back({{}, baudrate_, lines});
  toDevice_.notify_one();
  waitDrained(lock);
}

void MemoryLine::setRts(bool on) {
  // Starts from the last set state, so changing one line passes the other on unchanged.
  ModemLines lines = lines_;
  lines.rts = on;
  changeLines("RTS", on, lines);
}

void MemoryLine::setDtr(bool on) {
  ModemLines lines = lines_;
  lines.dtr = on;
  changeLines("DTR", on, lines);
}

std::string MemoryLine::hostError() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace serial
