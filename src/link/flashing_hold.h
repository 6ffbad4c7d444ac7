#pragma once

// From the start-flashing command to the end marker the device has no firmware: a stop in
// between would leave it so. The bootloader link holds a FlashingHold over that span: the first
// stop (Ctrl+C, a kill) does not cut the flashing, one line says how much is left and that a
// second stop cuts it, and the upload goes on to its end marker; the command then ends as
// stopped. A second stop ends the program at once, with FLASHING_CUT_LINE (the command line's
// stop handlers write it). The waits stay bounded meanwhile: a device that falls silent fails
// the page after its resends, as without a stop.

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "serial/interrupt.h"

namespace device_link {

inline constexpr char FLASHING_CUT_LINE[] =
    "Stopped after flashing began: the device has no working firmware until an update "
    "completes; run the update again";

class FlashingHold {
 public:
  // `pages`: the page frames of the image, the IV page among them, each of `pageSize` bytes on a
  // line of `baudrate` bit/s (what the time left is reckoned from until the pages give a pace).
  // Throws serial::Interrupted when a stop was asked for already: then nothing may begin.
  FlashingHold(base::Clock& clock, std::uint64_t pages, std::size_t pageSize,
               std::uint32_t baudrate);
  FlashingHold(const FlashingHold&) = delete;
  FlashingHold& operator=(const FlashingHold&) = delete;

  // After each page accepted: `accepted` pages are in.
  void progress(std::uint64_t accepted);
  // The end marker is out.
  void finished();

 private:
  // What the line says of the rest when a stop comes: seconds left, from the pace of the pages
  // so far, or from the line's rate before the second page was answered.
  [[nodiscard]] double secondsLeft() const;
  void tell() const;

  base::Clock& clock_;
  std::uint64_t pages_;
  double lineSecondsPerPage_;
  std::uint64_t accepted_ = 0;
  std::optional<double> firstAcceptedAt_;  // when the first page was accepted
  serial::StopDeferral deferral_;          // last: in place once the rest is ready
};

}  // namespace device_link
