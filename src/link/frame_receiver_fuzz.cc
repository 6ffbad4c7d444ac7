// Fuzz target for the binary frame receiver, fed the input as the byte stream of a device: the
// first byte chooses where the stream is cut into reads and where a read times out instead.
// Every frame the receiver accepts must carry a matching CRC, re-encode to bytes that give the
// same frame again (through the receiver and through the simulated device's decoder), and the
// receiver must end on every input.

#include <cstdint>

#include "link/binary_communication.h"
#include "serial/host/fake_serial_port.h"
#include "support/fuzz_check.h"
#include "support/fuzz_quiet_log.h"

namespace device_link {

using protocol::CRC_FIELD_POS;
using protocol::crcMatches;
using protocol::Frame;
using protocol::FrameDecoder;
using protocol::generateHeader;
using protocol::payloadLength;
using protocol::wireForm;
using zorva::Bytes;

namespace {

// The wire form of `frame` as its sender would have built it from the fields received.
Bytes reencode(const Frame& frame) {
  Bytes raw = generateHeader(frame.length, frame.version, frame.seq, frame.type);
  raw += frame.payload;
  raw[CRC_FIELD_POS] = static_cast<char>(frame.crc & 0xFF);
  raw[CRC_FIELD_POS + 1] = static_cast<char>(frame.crc >> 8);
  return wireForm(raw);
}

void checkAccepted(const Frame& frame) {
  FUZZ_CHECK(crcMatches(frame));
  FUZZ_CHECK(frame.payload.size() == payloadLength(frame));
  const Bytes wire = reencode(frame);

  serial::FakeSerialPort port;
  port.feed(wire);
  BinaryCommunication link(port, BinaryCommunication::START_SEQ);
  const auto again = link.receiveFrame();
  FUZZ_CHECK(again && *again == frame);

  FrameDecoder decoder;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const auto result = decoder.push(wire[i]);
    FUZZ_CHECK((result == FrameDecoder::Result::frame) == (i + 1 == wire.size()));
  }
  FUZZ_CHECK(decoder.frame() == frame);
}

}  // namespace
}  // namespace device_link

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testsupport::quietLog();
  if (size == 0) return 0;
  const unsigned cuts = data[0];
  const zorva::BytesView stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  serial::FakeSerialPort port;
  // Reads of 1 to 8 bytes as `cuts` says; after some of them a timeout.
  std::size_t pos = 0;
  std::size_t timeouts = 0;
  for (unsigned k = 0; pos < stream.size(); ++k) {
    const std::size_t chunk = 1 + ((cuts >> (k % 8)) & 7u);
    port.feed(stream.substr(pos, chunk));
    pos += chunk;
    if ((cuts + k) % 5 == 0) {
      port.feedTimeout();
      ++timeouts;
    }
  }
  device_link::BinaryCommunication link(port, device_link::BinaryCommunication::START_SEQ);
  // Each receive ends on a timeout or a frame, and consumes at least a byte or a timeout: the
  // loop ends.
  for (std::size_t receives = 0; port.pendingInput() > 0 || port.timeouts() < timeouts;
       ++receives) {
    FUZZ_CHECK(receives <= stream.size() + 256);
    if (const auto frame = link.receiveFrame()) device_link::checkAccepted(*frame);
  }
  return 0;
}
