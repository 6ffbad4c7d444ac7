/*
 * Paces bytes by arithmetic on times the caller passes in, without a timer or thread. Queueing
 * fixes when an answer's last byte is through, and draining moves the head time forward by one
 * byte time per byte released. Both times mean something only while the queue holds bytes.
 */
#include "sim_app/uart_pace.h"

#include <algorithm>

namespace sim_app {
namespace {

std::chrono::nanoseconds byteTime(std::uint32_t baudrate) {
  // A rate of 0 counts as 1 bit/s, and even the largest 32-bit rate gives 2 ns, so due() never
  // divides by zero.
  return std::chrono::nanoseconds(std::int64_t{1'000'000'000} * UartPace::BITS_PER_BYTE /
                                  std::max<std::uint32_t>(baudrate, 1));
}

}  // namespace

void UartPace::queue(serial::BytesView answer, std::uint32_t baudrate, Clock::time_point now) {
  if (answer.empty()) return;
  const std::chrono::nanoseconds time = byteTime(baudrate);
  // An idle line starts at once; a busy one after its last byte.
  const Clock::time_point start = queue_.empty() ? std::max(now, lastDone_) : lastDone_;
  if (queue_.empty()) headDone_ = start + time;
  lastDone_ = start + time * static_cast<std::int64_t>(answer.size());
  queue_.push_back({serial::Bytes(answer), time});
}

serial::Bytes UartPace::due(Clock::time_point now) {
  serial::Bytes out;
  while (!queue_.empty() && headDone_ <= now) {
    Chunk& head = queue_.front();
    // The head byte is already through, hence the + 1: with 1 ms bytes and the head due at 1 ms,
    // 2.999 ms gives 1 + 1 = 2 bytes.
    const auto through = static_cast<std::size_t>((now - headDone_) / head.byteTime) + 1;
    const std::size_t n = std::min(through, head.bytes.size());
    out.append(head.bytes, 0, n);
    head.bytes.erase(0, n);
    headDone_ += head.byteTime * static_cast<std::int64_t>(n);
    if (head.bytes.empty()) {
      // headDone_ is one byte past the chunk's last: the next chunk's first byte follows it.
      headDone_ -= head.byteTime;
      queue_.pop_front();
      if (!queue_.empty()) headDone_ += queue_.front().byteTime;
    }
  }
  return out;
}

std::optional<UartPace::Clock::time_point> UartPace::nextDue() const {
  if (queue_.empty()) return std::nullopt;
  return headDone_;
}

std::optional<UartPace::Clock::time_point> UartPace::lastDue() const {
  if (queue_.empty()) return std::nullopt;
  return lastDone_;
}

void UartPace::clear() {
  queue_.clear();
  // Otherwise the next answer would still wait for the end of the dropped bytes.
  lastDone_ = {};
}

}  // namespace sim_app
