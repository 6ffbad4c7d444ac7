#pragma once

// Test helper: a running device behind a FakeSerialPort. It answers the text ping, switches to
// binary mode on the binary-mode sentence, decodes every frame the tool writes and feeds back
// what the test's responder says. Unit tests of the links' users script one behaviour each.

#include <functional>
#include <vector>

#include "protocol/binary_answer.h"
#include "protocol/binary_frame.h"
#include "protocol/text_sentence.h"
#include "serial/host/fake_serial_port.h"

namespace testsupport {

using protocol::Frame;
using zorva::Bytes;
using zorva::BytesView;

class ScriptedDevice {
 public:
  // The wire bytes the device sends back for `frame` (frames() already holds it); empty for
  // silence.
  using Responder = std::function<Bytes(const Frame& frame)>;

  // Where the device starts: in text mode until the binary-mode sentence, or already in binary
  // mode (for tests of the binary link on its own).
  enum class Mode { text, binary };

  // Hooks the writes of `port`. REQUIRES: the device outlives every write to the port.
  explicit ScriptedDevice(serial::FakeSerialPort& port, Mode start = Mode::text)
      : port_(port), binary_(start == Mode::binary) {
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

  // Answers a device would send, built as the simulated device builds them: a bare
  // acknowledgement, one that carries `data` after the sequence number, a refusal.
  [[nodiscard]] static Bytes ack(const Frame& request) {
    return protocol::wireForm(protocol::createFrameAck(request.seq));
  }
  [[nodiscard]] static Bytes ack(const Frame& request, BytesView data) {
    return protocol::wireForm(protocol::createAnswerAck(request.seq, data));
  }
  [[nodiscard]] static Bytes nack(const Frame& request) {
    return protocol::wireForm(protocol::createAnswerNack(request.seq));
  }
  // An acknowledgement carrying `data` that fails its CRC check.
  [[nodiscard]] static Bytes garbled(const Frame& request, BytesView data = "") {
    Bytes frame = protocol::createAnswerAck(request.seq, data);
    frame[protocol::CRC_FIELD_POS] = static_cast<char>(frame[protocol::CRC_FIELD_POS] ^ 0x01);
    return protocol::wireForm(frame);
  }

 private:
  void receive(BytesView bytes) {
    if (!binary_) {
      const Bytes line(bytes);
      if (line == Bytes(protocol::PING_SENTENCE) + Bytes(protocol::ZORVA_EOL) && !textSilent_) {
        port_.feed(protocol::deviceLine(protocol::PING_ACK_SENTENCE));
      } else if (line == Bytes(protocol::BINARY_MODE_SENTENCE) + Bytes(protocol::ZORVA_EOL)) {
        binary_ = true;
      }
      return;
    }
    for (char c : bytes) {
      if (decoder_.push(c) != protocol::FrameDecoder::Result::frame) continue;
      frames_.push_back(decoder_.frame());
      port_.feed(responder_ ? responder_(decoder_.frame()) : ack(decoder_.frame()));
    }
  }

  serial::FakeSerialPort& port_;
  bool binary_;
  Responder responder_;
  protocol::FrameDecoder decoder_;
  std::vector<Frame> frames_;
  bool textSilent_ = false;
};

}  // namespace testsupport
