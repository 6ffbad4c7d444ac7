#pragma once

// One session of the binary link with a running device: binary-mode request, ping
// synchronisation, acknowledged exchanges with retries, sequence numbers, baud-rate change, exit.

#include <cstdint>
#include <optional>

#include "serial/serial_port.h"
#include "tool/binary_frame.h"
#include "tool/clock.h"
#include "tool/text_sentence.h"

namespace tool {

class BinaryCommunication {
 public:
  static constexpr int MAX_RETRY = 10;  // attempts per frame in the retrying exchange
  static constexpr int NUM_PING = 5;    // acknowledged pings that make a synchronisation
  static constexpr std::uint16_t START_SEQ = 0x1234;
  // A receive that has consumed this many bytes without a frame gives up: a device that streams
  // garbage must not keep the tool waiting forever.
  static constexpr std::size_t MAX_RECEIVE_BYTES = 4 * 65536;

  // Borrows `serial` (and `clock`) for the session's lifetime.
  BinaryCommunication(serial::SerialPort& serial, std::uint16_t seq, Clock& clock = realClock());
  virtual ~BinaryCommunication() = default;
  BinaryCommunication(const BinaryCommunication&) = delete;
  BinaryCommunication& operator=(const BinaryCommunication&) = delete;

  void enterIntoBinaryMode();
  // True when NUM_PING pings in a row were acknowledged; false at the first that was not.
  bool sync();
  // Sends `frame` (built with seq()) up to MAX_RETRY times until it is acknowledged; then advances
  // seq() and returns the acknowledgement. Logs "Maximum number of retries reached for sendFrame"
  // and returns nothing when no attempt was acknowledged.
  std::optional<Frame> sendFrameAndReceiveAndRetry(BytesView frame);
  // One attempt: sends the frame once and returns whatever frame came back. Never changes seq().
  std::optional<Frame> _sendFrameAndReceive(BytesView frame);
  // A frame whose CRC matched, or nothing (CRC mismatch, read timeout, endless garbage).
  virtual std::optional<Frame> _receiveFrame();
  // Sends the exit frame, upon which the device leaves binary mode and resets.
  std::optional<Frame> resetDevice();
  // Switches device and port to `baudrate` (a rate of the table); nothing when it was refused.
  std::optional<Frame> setBaudRate(std::uint32_t baudrate);
  [[nodiscard]] static std::optional<std::uint8_t> _baudMapping(std::uint32_t baudrate);

  // How gathering bytes ended.
  enum class Gather { complete, restart, timeout };
  // Gathers `length` unescaped bytes into `buf`; a start byte or a bad escape restarts.
  Gather _receive(Bytes& buf, std::size_t length);
  // As _receive from an empty buffer: the bytes, or nothing with the reason in `how`.
  std::optional<Bytes> _receiveAndUnescape(std::size_t length, Gather* how = nullptr);

  // The sequence number that the next frame will carry.
  [[nodiscard]] std::uint16_t seq() const { return seq_; }
  // True when the last receive got bytes of an answer but no sound frame (a CRC mismatch, a
  // frame cut off by the read timeout, garbage), as opposed to silence.
  [[nodiscard]] bool lastReceiveGarbled() const { return garbled_; }
  [[nodiscard]] serial::SerialPort& port() { return serial_; }

 protected:
  serial::SerialPort& serial_;
  std::uint16_t seq_;
  Clock& clock_;
  bool garbled_ = false;
  std::size_t received_ = 0;  // bytes consumed by the current receive
};

// The link without a device: frames are still written, but every one is acknowledged at once by
// an acknowledgement made here, and nothing is read from the port.
class BinaryCommunicationStub : public BinaryCommunication {
 public:
  using BinaryCommunication::BinaryCommunication;
  std::optional<Frame> _receiveFrame() override;
};

}  // namespace tool
