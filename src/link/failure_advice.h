#pragma once

// The INFO line that follows a failure line a user could not act on alone: what happened in the
// user's terms and what to do next. After "Exception ..." for a port error that ended a command,
// and after "Maximum number of retries reached for sendFrame".

#include <cstdint>
#include <optional>
#include <string>

#include "link/binary_communication.h"
#include "serial/serial_port.h"
#include "zorva/bytes.h"

namespace device_link {

// What the attempts at one request got back.
struct AttemptTally {
  int refused = 0;   // FRAME_NACK
  int unusable = 0;  // bytes without a sound frame: damaged, cut off, noise, or a late answer
  int other = 0;     // a sound frame of another type than FRAME_ACK or FRAME_NACK
  int unfit = 0;     // an acknowledgement that does not carry what was asked (a page's length)
  int silent = 0;    // no byte at all within the read timeout
  std::uint8_t otherType = 0;  // of the last such frame

  // One attempt that was not acknowledged.
  void add(const ReceivedFrame& answer);
  [[nodiscard]] int attempts() const { return refused + unusable + other + unfit + silent; }
};

// The line after "Maximum number of retries reached for sendFrame" for `frame`: which request
// got no acknowledgement, after how many attempts, what the device did, and what to try. `rate`
// is the port's rate; `rateChanged` when --binary_baudrate moved it from the session's first
// rate. The exit frame's line says no more than what happened: the line after it says what to do.
[[nodiscard]] std::string unacknowledgedLine(zorva::BytesView frame, const AttemptTally& tally,
                                             const std::string& port, std::uint32_t rate,
                                             bool rateChanged);

// What to try about a request that got no acknowledgement, by what the device did with most
// attempts: one sentence, or nothing for the exit frame.
[[nodiscard]] std::string requestAdvice(zorva::BytesView frame, const AttemptTally& tally,
                                        const std::string& port, std::uint32_t rate,
                                        bool rateChanged);

// The line after "Exception ..." for a port error that ended a command on `port`: what became of
// the port and what to do, with where the device stays when a binary session ended with it.
[[nodiscard]] std::string portFailureLine(const serial::SerialError& error, const std::string& port,
                                          const std::optional<LeftInBinaryMode>& left);

}  // namespace device_link
