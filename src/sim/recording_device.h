#pragma once

// A recording (--record) played by a device on a real line: the far end of a pseudo-terminal or a
// TCP port serves what the recorded device sent, each chunk once the tool has sent what the
// recorded tool sent before it. Only the bytes count: the tool's own line settings, discards and
// timeouts stay with its port. Where the tool's bytes differ from the recording, the device logs
// once where they first differ and answers no more; where the recorded port failed (an unplugged
// adapter), the device goes from the line there.

#include <cstddef>
#include <cstdint>

#include "serial/host/peer_device.h"
#include "serial/port_recording.h"

namespace sim {

class RecordingDevice : public serial::PeerDevice {
 public:
  // Throws serial::PortInputError when the recording holds no port that opened.
  explicit RecordingDevice(serial::Recording recording);

  [[nodiscard]] serial::Bytes receive(serial::BytesView bytes, std::uint32_t lineBaudrate) override;
  [[nodiscard]] bool disconnected() const override { return unplugged_; }

  // The rate the recorded tool had set at this point: the device's rate.
  [[nodiscard]] std::uint32_t baudrate() const { return baudrate_; }
  // True once the tool differed from the recording.
  [[nodiscard]] bool differed() const { return differed_; }

 private:
  // Moves past everything up to the next bytes the recorded tool sent, collecting what the
  // device sent meanwhile into `out`.
  void advance(serial::Bytes& out);

  serial::Recording recording_;
  std::size_t next_ = 0;        // the next event
  std::size_t sentOffset_ = 0;  // bytes of the next sent event already matched
  std::uint64_t toolOffset_ = 0;
  std::uint32_t baudrate_ = 0;
  bool differed_ = false;
  bool ended_ = false;  // the recorded run stopped here: nothing more comes
  bool unplugged_ = false;
};

}  // namespace sim
