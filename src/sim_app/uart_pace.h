#pragma once

// Holds a device's answers back as a UART sends them: a byte reaches the other end once its ten
// bits (start, eight data, stop) are out at the rate of the line, one byte after the other. The
// caller brings the time, so that the pace is tested without waiting.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "serial/serial_port.h"

namespace sim_app {

class UartPace {
 public:
  using Clock = std::chrono::steady_clock;

  // Bits a byte takes on a line set to 8N1.
  static constexpr std::uint32_t BITS_PER_BYTE = 10;

  // Queues `answer` to go out at `baudrate` after everything queued before it, starting no
  // earlier than `now`.
  void queue(serial::BytesView answer, std::uint32_t baudrate, Clock::time_point now);
  // Takes off the queue the bytes that are through by `now`.
  [[nodiscard]] serial::Bytes due(Clock::time_point now);
  // When the next byte is through, and when the last one is; nothing while nothing waits.
  [[nodiscard]] std::optional<Clock::time_point> nextDue() const;
  [[nodiscard]] std::optional<Clock::time_point> lastDue() const;
  // Forgets what waits (the tool went from the line).
  void clear();

 private:
  struct Chunk {
    serial::Bytes bytes;
    std::chrono::nanoseconds byteTime;
  };

  std::deque<Chunk> queue_;
  Clock::time_point headDone_{};  // when the first byte of the queue is through
  Clock::time_point lastDone_{};  // when the last byte queued is through
};

}  // namespace sim_app
