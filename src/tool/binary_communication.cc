/*
 * Runs the link one frame at a time: each frame is written, then its answer is read byte by byte,
 * unescaped and checked. Pings, the baud-rate change and the exit all pass through
 * sendFrameAndReceiveAndRetry(), which advances seq_ only on an acknowledgement, so the frame can
 * be repeated unchanged until then. _receiveFrame() gathers a header, then the payload it
 * announces; the stub overrides it and leaves the sending side as it is.
 */
#include "tool/binary_communication.h"

#include <iterator>

#include "tool/log.h"

namespace tool {

BinaryCommunication::BinaryCommunication(serial::SerialPort& serial, std::uint16_t seq,
                                         Clock& clock)
    : serial_(serial), seq_(seq), clock_(clock) {}

void BinaryCommunication::enterIntoBinaryMode() {
  Bytes sentence(BINARY_MODE_SENTENCE);
  sentence.append(ZORVA_EOL);
  serial_.write(sentence);
  serial_.flush();
}

bool BinaryCommunication::sync() {
  for (int acknowledged = 0; acknowledged < NUM_PING; ++acknowledged) {
    // The frame is built anew each time because the acknowledgement moved seq_ on: from 0x1234,
    // five pings carry 0x1234 to 0x1238.
    if (!sendFrameAndReceiveAndRetry(createFramePing(seq_))) return false;
  }
  return true;
}

std::optional<Frame> BinaryCommunication::sendFrameAndReceiveAndRetry(BytesView frame) {
  for (int attempt = 0; attempt < MAX_RETRY; ++attempt) {
    auto answer = _sendFrameAndReceive(frame);
    // A frame of another type uses up an attempt just as silence does.
    if (answer && answer->type == FRAME_ACK) {
      // The number wraps from 0xFFFF to 0.
      seq_ = static_cast<std::uint16_t>(seq_ + 1);
      return answer;
    }
  }
  log::error("Maximum number of retries reached for sendFrame");
  return std::nullopt;
}

std::optional<Frame> BinaryCommunication::_sendFrameAndReceive(BytesView frame) {
  serial_.write(wireForm(frame));
  return _receiveFrame();
}

BinaryCommunication::Gather BinaryCommunication::_receive(Bytes& buf, std::size_t length) {
  Unescaper unescaper;
  while (buf.size() < length) {
    // received_ runs on through header, payload and restarts, so repeated restarts cannot prolong
    // a receive beyond the limit.
    if (received_ >= MAX_RECEIVE_BYTES) return Gather::timeout;
    const Bytes in = serial_.read(1);
    if (in.empty()) return Gather::timeout;
    ++received_;
    switch (unescaper.push(in[0])) {
      // A byte was consumed but none came out, so more than `length` bytes may be read.
      case Unescaper::Step::pending:
        break;
      case Unescaper::Step::restart:
        buf.clear();
        return Gather::restart;
      case Unescaper::Step::byte:
        buf.push_back(unescaper.value());
        break;
    }
  }
  return Gather::complete;
}

std::optional<Bytes> BinaryCommunication::_receiveAndUnescape(std::size_t length, Gather* how) {
  Bytes buf;
  const Gather result = _receive(buf, length);
  if (how) *how = result;
  if (result != Gather::complete) return std::nullopt;
  return buf;
}

std::optional<Frame> BinaryCommunication::_receiveFrame() {
  received_ = 0;
  garbled_ = false;
  for (;;) {
    Gather how{};
    const auto header = _receiveAndUnescape(HEADER_SIZE, &how);
    if (how == Gather::timeout) break;
    if (!header) continue;
    Frame frame = parseHeader(*header);
    const std::size_t length = payloadLength(frame);
    if (length > 0) {
      const auto payload = _receiveAndUnescape(length, &how);
      if (how == Gather::timeout) break;
      // A restart within the payload drops the header as well; what follows is read as a new
      // header.
      if (!payload) continue;
      frame.payload = *payload;
    }
    if (!crcMatches(frame)) {
      garbled_ = true;
      log::debug("Received frame with a wrong CRC: {}", bytesLiteral(frame.payload));
      return std::nullopt;
    }
    return frame;
  }
  // Silence, or an answer cut off by the read timeout.
  garbled_ = received_ > 0;
  return std::nullopt;
}

std::optional<Frame> BinaryCommunication::resetDevice() {
  log::info("Resetting device");
  return sendFrameAndReceiveAndRetry(createFrameExit(seq_));
}

std::optional<std::uint8_t> BinaryCommunication::_baudMapping(std::uint32_t baudrate) {
  for (std::size_t i = 0; i < std::size(BINARY_BAUD_RATES); ++i) {
    // The table position, not the rate itself, goes into the frame, so the order of the table
    // matters.
    if (BINARY_BAUD_RATES[i] == baudrate) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::optional<Frame> BinaryCommunication::setBaudRate(std::uint32_t baudrate) {
  const auto index = _baudMapping(baudrate);
  if (!index) {
    log::error("Wrong baudrate {}", baudrate);
    return std::nullopt;
  }
  auto ack = sendFrameAndReceiveAndRetry(createFrameSetBaudRate(seq_, *index));
  if (!ack) {
    log::error("Failed to change baudrate");
    return std::nullopt;
  }
  // The port changes only after the acknowledgement has arrived at the old rate. When the device
  // does not acknowledge, the port keeps its rate.
  serial_.setBaudrate(baudrate);
  log::info("Changed baudrate to {}", baudrate);
  clock_.sleep(0.1);
  return ack;
}

std::optional<Frame> BinaryCommunicationStub::_receiveFrame() {
  garbled_ = false;
  // seq_ has not advanced yet, so this acknowledgement carries the current number, and the
  // retrying exchange succeeds at its first attempt.
  Frame frame = parseHeader(createFrameAck(seq_));
  return frame;
}

}  // namespace tool
