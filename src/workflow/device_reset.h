#pragma once

// Resetting a running device: the exit frame of the binary link, which ends binary mode and
// restarts the device's firmware.

#include "base/clock.h"
#include "base/outcome.h"
#include "serial/serial_port.h"
#include "workflow/job.h"

namespace workflow {

// What a reset did: the exit frame's answer is SessionEnd::exitAcknowledged.
struct DeviceReset : SessionEnd {
  bool synchronised = false;  // the device acknowledged the pings
};

// Sends the binary-mode sentence, synchronises the binary link from START_SEQ and sends the exit
// frame through the retrying exchange. Unlike the other workflows there is no text link first,
// and the exit frame goes out even when the synchronisation failed: a device already in binary
// mode ignores the sentence and the ping. Done when the exit frame was acknowledged. Borrows
// `serial` and `clock` for the call.
[[nodiscard]] base::Outcome<DeviceReset> resetDevice(serial::SerialPort& serial,
                                                     base::Clock& clock = base::realClock());

}  // namespace workflow
