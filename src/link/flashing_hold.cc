#include "link/flashing_hold.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "protocol/bootloader_frame.h"

namespace device_link {

using base::Clock;
using protocol::BOOTLOADER_CRC_SIZE;
using protocol::PAGE_ADDRESS_SIZE;

namespace log = base::log;

namespace {

// A page frame on the wire without escapes: its prefix, address, data and CRC; then the reply.
constexpr std::size_t FRAME_BYTES_BESIDES_DATA = 2 + PAGE_ADDRESS_SIZE + BOOTLOADER_CRC_SIZE + 1;
constexpr double BITS_PER_BYTE = 10.0;  // 8N1

}  // namespace

FlashingHold::FlashingHold(Clock& clock, std::uint64_t pages, std::size_t pageSize,
                           std::uint32_t baudrate)
    : clock_(clock),
      pages_(pages),
      lineSecondsPerPage_(baudrate > 0 ? static_cast<double>(pageSize + FRAME_BYTES_BESIDES_DATA) *
                                             BITS_PER_BYTE / baudrate
                                       : 0.0),
      deferral_([this] { tell(); }, FLASHING_CUT_LINE) {}

void FlashingHold::progress(std::uint64_t accepted) {
  if (!firstAcceptedAt_) firstAcceptedAt_ = clock_.now();
  accepted_ = std::min(accepted, pages_);
  deferral_.notice();
}

void FlashingHold::finished() {
  if (!serial::interruptionRequested()) return;
  deferral_.notice();  // a stop that came after the last wait is said too
  log::info(
      "The firmware image is complete: {} pages and the end marker written; stopping as asked",
      pages_);
}

double FlashingHold::secondsLeft() const {
  const auto left = static_cast<double>(pages_ - accepted_);
  // The pace from the first page's acceptance on: the erase before it is no part of it.
  if (accepted_ > 1 && firstAcceptedAt_)
    return left * (clock_.now() - *firstAcceptedAt_) / static_cast<double>(accepted_ - 1);
  return left * lineSecondsPerPage_;
}

void FlashingHold::tell() const {
  const std::uint64_t left = pages_ - accepted_;
  // Whole seconds: "about 0 s" only when nothing is left but the end marker.
  const long long seconds = std::llround(secondsLeft());
  log::info(
      "Finishing the firmware image: {} of {} pages left (about {} s); Ctrl+C again stops now "
      "and leaves the device without firmware",
      left, pages_, left > 0 ? std::max(1LL, seconds) : 0LL);
}

}  // namespace device_link
