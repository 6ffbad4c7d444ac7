// The wire trace that --verbose shows: one DEBUG line per binary frame sent or received.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "link/binary_communication.h"
#include "serial/host/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"

namespace device_link {

using protocol::CRC_FIELD_POS;
using protocol::createAnswerAck;
using protocol::createFrameAck;
using protocol::createFrameObstacleUpload;
using protocol::createFramePing;
using protocol::Frame;
using protocol::FRAME_GETIGCDATA;
using protocol::FRAME_NACK;
using protocol::frameTypeName;
using protocol::parseHeader;
using protocol::Unescaper;
using protocol::wireForm;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace log = base::log;

namespace {

using testsupport::LogCapture;
using testsupport::ScriptedDevice;

constexpr std::uint16_t SEQ = BinaryCommunication::START_SEQ;

std::string line(std::string_view what, BytesView frame, std::string_view crc, int attempt) {
  const Frame header = parseHeader(frame);
  return fmt::format("DEBUG:root:{} {} seq={} length={} crc={} attempt={}/10 {}", what,
                     frameTypeName(header.type), header.seq, header.length, crc, attempt,
                     bytesLiteral(frame));
}

Bytes unescaped(BytesView wire) {
  Bytes frame;
  Unescaper unescaper;
  for (char c : wire.substr(1))
    if (unescaper.push(c) == Unescaper::Step::byte) frame.push_back(unescaper.value());
  return frame;
}

Bytes garbledAck(std::uint16_t seq) {
  Bytes frame = createFrameAck(seq);
  frame[CRC_FIELD_POS] = static_cast<char>(frame[CRC_FIELD_POS] ^ 0x01);
  return frame;
}

TEST(WireTrace, EveryBinaryFrameGetsOneLine) {
  const Bytes ping = createFramePing(SEQ);
  const Bytes ack = createFrameAck(SEQ);
  const Bytes longAck = createAnswerAck(SEQ, Bytes(100, 'i'));
  const Bytes upload = createFrameObstacleUpload(SEQ, 0, 512, Bytes(512, '\x73'));
  struct Case {
    const char* name;
    ScriptedDevice::Responder responder;
    std::function<void(BinaryCommunication&)> exchange;
    std::vector<std::string> expected;
  } cases[] = {
      {"acknowledged at once",
       [](const Frame& f) { return ScriptedDevice::ack(f); },
       [](BinaryCommunication& link) {
         (void)link.sendFrameAndReceiveAndRetry(createFramePing(SEQ));
       },
       {line("Sent", ping, "good", 1), line("Received", ack, "good", 1)}},
      {"a bad CRC, then the second attempt",
       [n = 0](const Frame& f) mutable {
         return ++n == 1 ? wireForm(garbledAck(f.seq)) : ScriptedDevice::ack(f);
       },
       [](BinaryCommunication& link) {
         (void)link.sendFrameAndReceiveAndRetry(createFramePing(SEQ));
       },
       {line("Sent", ping, "good", 1), line("Received", garbledAck(SEQ), "bad", 1),
        line("Sent", ping, "good", 2), line("Received", ack, "good", 2)}},
      {"a refusal, silence, a cut-off answer",
       [n = 0](const Frame& f) mutable -> Bytes {
         ++n;
         if (n == 1) return ScriptedDevice::nack(f);
         if (n == 2) return "";
         if (n == 3) return ScriptedDevice::ack(f).substr(0, 5);
         return ScriptedDevice::ack(f);
       },
       [](BinaryCommunication& link) {
         (void)link.sendFrameAndReceiveAndRetry(createFramePing(SEQ));
       },
       {line("Sent", ping, "good", 1),
        line("Received", unescaped(ScriptedDevice::nack(parseHeader(ping))), "good", 1),
        line("Sent", ping, "good", 2),
        "DEBUG:root:Received nothing attempt=2/10: the read timeout passed",
        line("Sent", ping, "good", 3),
        "DEBUG:root:Received no frame attempt=3/10: 5 bytes, then the read timeout",
        line("Sent", ping, "good", 4), line("Received", ack, "good", 4)}},
      {"long frames cut after 64 bytes with their total length",
       [](const Frame& f) { return ScriptedDevice::ack(f, Bytes(100, 'i')); },
       [&](BinaryCommunication& link) { (void)link.sendFrameAndReceiveAndRetry(upload); },
       {fmt::format("DEBUG:root:Sent OBSTFILEUPLOAD seq={} length=526 crc=good attempt=1/10 "
                    "{}... (526 bytes)",
                    SEQ, bytesLiteral(upload.substr(0, 64))),
        fmt::format("DEBUG:root:Received ACK seq={} length={} crc=good attempt=1/10 {}... ({} "
                    "bytes)",
                    SEQ, longAck.size(), bytesLiteral(longAck.substr(0, 64)), longAck.size())}},
  };
  for (auto& c : cases) {
    for (const auto threshold : {log::Level::debug, log::Level::info}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (threshold == log::Level::info ? " at INFO" : ""));
      serial::FakeSerialPort port;
      ScriptedDevice device(port);
      device.setResponder(c.responder);
      BinaryCommunication link(port, SEQ);
      link.enterIntoBinaryMode();
      LogCapture log(threshold);
      c.exchange(link);
      EXPECT_EQ(log.withPrefix("DEBUG:"),
                threshold == log::Level::debug ? c.expected : std::vector<std::string>{});
    }
  }
}

TEST(WireTrace, FrameTypesHaveNames) {
  EXPECT_EQ(frameTypeName(FRAME_GETIGCDATA), "GETIGCDATA");
  EXPECT_EQ(frameTypeName(FRAME_NACK), "NACK");
  EXPECT_EQ(frameTypeName(0x5A), "0x5A");
}

}  // namespace
}  // namespace device_link
