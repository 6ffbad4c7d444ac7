#pragma once

// Test helper: a running device behind a FakeSerialPort. It answers the text ping, switches to
// binary mode on the binary-mode sentence, decodes every frame the tool writes and feeds back
// what the test's responder says. Unit tests of the links' users script one behaviour each.

#include <functional>
#include <vector>

#include "serial/fake_serial_port.h"
#include "tool/protocol/binary_frame.h"
#include "tool/protocol/text_sentence.h"

namespace tool::testing {

class ScriptedDevice {
 public:
  // The wire bytes the device sends back for `frame`; empty for silence.
  using Responder = std::function<Bytes(const Frame& frame)>;

  // Hooks the writes of `port`. REQUIRES: the device outlives every write to the port.
  explicit ScriptedDevice(serial::FakeSerialPort& port) : port_(port) {
    port_.onWrite([this](BytesView bytes) { receive(bytes); });
  }
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  void setResponder(Responder responder) { responder_ = std::move(responder); }
  // A device that never answers the text ping.
  void setTextSilent() { textSilent_ = true; }

  // Every frame the tool sent in binary mode, in order, retries included.
  [[nodiscard]] const std::vector<Frame>& frames() const { return frames_; }
  [[nodiscard]] std::vector<Frame> framesOfType(std::uint8_t type) const {
    std::vector<Frame> out;
    for (const auto& f : frames_)
      if (f.type == type) out.push_back(f);
    return out;
  }
  [[nodiscard]] std::vector<std::uint8_t> types() const {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames_)
      out.push_back(f.type);
    return out;
  }
  [[nodiscard]] bool binaryMode() const { return binary_; }

  // Answers a device would send: a bare acknowledgement, or one that carries `data` after the
  // u16 sequence number.
  [[nodiscard]] static Bytes ack(const Frame& request) {
    return wireForm(createFrameAck(request.seq));
  }
  [[nodiscard]] static Bytes ack(const Frame& request, BytesView data) {
    return wireForm(createFrameAck(request.seq, answer(request, data)));
  }
  [[nodiscard]] static Bytes nack(const Frame& request) {
    Bytes frame = _generateHeader(0, 1, request.seq, FRAME_NACK);
    return wireForm(_computeAndSetCrc(frame));
  }
  // An acknowledgement carrying `data` that fails its CRC check.
  [[nodiscard]] static Bytes garbled(const Frame& request, BytesView data = "") {
    Bytes frame = createFrameAck(request.seq, answer(request, data));
    frame[CRC_FIELD_POS] = static_cast<char>(frame[CRC_FIELD_POS] ^ 0x01);
    return wireForm(frame);
  }
  // The payload of an answer: the u16 sequence number, then `data`.
  [[nodiscard]] static Bytes answer(const Frame& request, BytesView data) {
    Bytes payload;
    zorva::putU16le(payload, request.seq);
    payload += data;
    return payload;
  }

 private:
  void receive(BytesView bytes) {
    if (!binary_) {
      const Bytes line(bytes);
      if (line == Bytes(PING_SENTENCE) + Bytes(ZORVA_EOL) && !textSilent_) {
        port_.feed(deviceLine(PING_ACK_SENTENCE));
      } else if (line == Bytes(BINARY_MODE_SENTENCE) + Bytes(ZORVA_EOL)) {
        binary_ = true;
      }
      return;
    }
    for (char c : bytes) {
      if (decoder_.push(c) != FrameDecoder::Result::frame) continue;
      frames_.push_back(decoder_.frame());
      port_.feed(responder_ ? responder_(decoder_.frame()) : ack(decoder_.frame()));
    }
  }

  serial::FakeSerialPort& port_;
  Responder responder_;
  FrameDecoder decoder_;
  std::vector<Frame> frames_;
  bool binary_ = false;
  bool textSilent_ = false;
};

}  // namespace tool::testing
