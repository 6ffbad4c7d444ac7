#pragma once

// A device on the far end of a port, free of platform code: the simulated device, or a test's.

#include <cstdint>

#include "serial/serial_port.h"

namespace serial {

// Fed what the tool sent, it returns what it answers. A host makes one call at a time.
class PeerDevice {
 public:
  virtual ~PeerDevice() = default;
  // `lineBaudrate` is the rate the tool's side of the line was set to when the bytes were sent.
  // Hosts also call it with no bytes about every 20 ms, so that a device can speak unprompted
  // (a bootloader's prompts after a reset).
  [[nodiscard]] virtual Bytes receive(BytesView bytes, std::uint32_t lineBaudrate) = 0;
  // The tool changed its RTS or DTR line.
  virtual void modemLines(bool rts, bool dtr) {
    (void)rts;
    (void)dtr;
  }
  // True once the device has gone from the line: the host then ends the line, as when a USB
  // adapter is unplugged.
  [[nodiscard]] virtual bool disconnected() const { return false; }
};

}  // namespace serial
