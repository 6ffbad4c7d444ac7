#pragma once

// A device on the far end of a port (the simulated device, or a test's), and the transport that
// reaches it. Free of platform code: the device is hosted on a pseudo-terminal (pty.h, Linux) or
// on a line in memory (memory_line.h, every platform).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "serial/serial_port.h"
#include "serial/transport.h"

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

// What a line in memory hands the tool of the device's `answers`: up to buffer.size() bytes,
// taken from them; none when there are none; once the device is gone (`unplugged`) and all it
// sent has been read, the failure of a closed port, which names the line `name`.
[[nodiscard]] std::size_t takeAnswers(Bytes& answers, std::span<char> buffer, bool unplugged,
                                      const std::string& name);

// The tool's end of a line with a PeerDevice on the other end, served by a host of its own.
// Changes of RTS and DTR reach the device in step with the bytes: what was written before a
// change reaches the device first, and the change has reached it when setRts()/setDtr() return.
class DeviceLine : public Transport {
 public:
  // Why the host stopped serving the device (an exception from the device or the line), or
  // empty while it runs.
  [[nodiscard]] virtual std::string hostError() const = 0;
};

}  // namespace serial
