#pragma once

// The serial drivers' low-latency mode (TIOCGSERIAL/TIOCSSERIAL, ASYNC_LOW_LATENCY). USB adapters
// otherwise collect received bytes for up to 16 ms before handing them over, and a stop-and-wait
// transfer pays that delay on every acknowledgement. A file of its own because <linux/serial.h>
// is Linux's alone.

namespace serial::lowlatency {

// Turns low-latency mode on for the terminal `fd`; `wasOn` tells whether it was on already.
// Returns 0, or the errno of the failure (ENOTTY or EINVAL for a driver without it, such as a
// pseudo-terminal's).
[[nodiscard]] int enable(int fd, bool& wasOn);

// Turns it off again. Returns 0 or the errno of the failure.
int disable(int fd);

}  // namespace serial::lowlatency
