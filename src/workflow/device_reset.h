#pragma once

// Resetting a running device: the exit frame of the binary link, which ends binary mode and
// restarts the device's firmware.

#include "base/clock.h"
#include "serial/serial_port.h"

namespace workflow {

// Sends the binary-mode sentence, synchronises the binary link from START_SEQ and sends the exit
// frame through the retrying exchange. Unlike the other workflows there is no text link first,
// and the exit frame goes out even when the synchronisation failed: a device already in binary
// mode ignores the sentence and the ping. True when the exit frame was acknowledged; with
// `synchronised`, whether the pings were. Borrows `serial` and `clock` for the call.
[[nodiscard]] bool resetDevice(serial::SerialPort& serial, base::Clock& clock = base::realClock(),
                               bool* synchronised = nullptr);

}  // namespace workflow
