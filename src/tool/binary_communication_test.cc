/*
 * Checks the binary link against a fake serial port, so that retries, damaged input, rate changes
 * and start-up run without hardware. In most tests a ScriptedDevice hooks the port's writes: the
 * link writes a frame, the hook decodes it and queues the answer, and the link then reads that
 * answer. The hook refers to both port and device, so both must stay alive while the link is in
 * use.
 */
#include "tool/binary_communication.h"

#include <gtest/gtest.h>

#include "serial/fake_serial_port.h"
#include "tool/common.h"
#include "tool/log_capture.h"

namespace tool {
namespace {

using serial::FakeSerialPort;

// A device on a fake port: every frame the tool writes is decoded and handed to `answer`, whose
// result is queued as the device's reply (an empty reply is silence until the read timeout).
class ScriptedDevice {
 public:
  using Answer = std::function<Bytes(const Frame& frame, int index)>;
  // The hook keeps `this` and a reference to the port, so the device must not be moved and must
  // outlive the last write.
  ScriptedDevice(FakeSerialPort& port, Answer answer) : answer_(std::move(answer)) {
    port.onWrite([this, &port](BytesView written) {
      // A new decoder for each write: a frame split over two writes would not be recognised, and
      // bytes that complete no frame get no answer.
      FrameDecoder decoder;
      for (char c : written) {
        if (decoder.push(c) == FrameDecoder::Result::frame) {
          // Stored before `answer_` is called, so `index` counts from 1.
          received.push_back(decoder.frame());
          const Bytes reply = answer_(decoder.frame(), static_cast<int>(received.size()));
          if (reply.empty()) {
            port.feedTimeout();
          } else {
            port.feed(reply);
          }
        }
      }
    });
  }
  std::vector<Frame> received;

 private:
  Answer answer_;
};

Bytes ack(const Frame& f) {
  return wireForm(createFrameAck(f.seq));
}

Bytes nack(const Frame& f) {
  Bytes frame = _generateHeader(0, 1, f.seq, FRAME_NACK);
  return wireForm(_computeAndSetCrc(frame));
}

TEST(BinaryCommunication, RetriesUntilTheTenthAttemptThenGivesUp) {
  // 1 succeeds at once, 10 on the last attempt allowed, and 11 would need one more than the link
  // makes, so the device then sees ten frames and refuses them all.
  for (int acceptedAt : {1, 10, 11}) {
    SCOPED_TRACE(acceptedAt);
    FakeSerialPort port;
    LogCapture log;
    ScriptedDevice device(
        port, [&](const Frame& f, int index) { return index == acceptedAt ? ack(f) : nack(f); });
    BinaryCommunication link(port, 0x1234);
    const Bytes frame = createFrameExit(link.seq());
    const auto answer = link.sendFrameAndReceiveAndRetry(frame);
    const bool delivered = acceptedAt <= BinaryCommunication::MAX_RETRY;
    EXPECT_EQ(answer.has_value(), delivered);
    EXPECT_EQ(link.seq(), delivered ? 0x1235 : 0x1234);
    EXPECT_EQ(device.received.size(), static_cast<std::size_t>(std::min(acceptedAt, 10)));
    // A resend repeats the frame byte for byte, old sequence number included.
    for (const auto& write : port.writes())
      EXPECT_EQ(write, wireForm(frame));
    EXPECT_EQ(log.has("ERROR:root:Maximum number of retries reached for sendFrame"), !delivered);
  }
}

// The single attempt leaves the number at 0xFFFF although it was acknowledged; the retrying call
// advances it, and 0xFFFF + 1 wraps to 0 in 16 bits.
TEST(BinaryCommunication, SequenceNumberWrapsAndSingleAttemptNeverAdvances) {
  FakeSerialPort port;
  ScriptedDevice device(port, [](const Frame& f, int) { return ack(f); });
  BinaryCommunication link(port, 0xFFFF);
  ASSERT_TRUE(link._sendFrameAndReceive(createFramePing(link.seq())));
  EXPECT_EQ(link.seq(), 0xFFFF);
  ASSERT_TRUE(link.sendFrameAndReceiveAndRetry(createFramePing(link.seq())));
  EXPECT_EQ(link.seq(), 0);
}

TEST(BinaryCommunication, ReceiveDropsDamageAndKeepsWhatFollows) {
  const Bytes good = wireForm(createFrameAck(9, "\x01\x02payload"));
  Bytes badCrc = createFrameAck(9, "xx");
  // One bit is flipped in the stored CRC before the wire form is made, so the framing stays whole
  // and only the check fails.
  badCrc[CRC_FIELD_POS] ^= 1;
  // `frame` says whether the good frame comes out, `garbled` what lastReceiveGarbled() reports.
  // Damage skipped on the way to a good frame does not count as garbled, but a CRC mismatch ends
  // the receive even with a good frame behind it. Silence and a cut-off frame both yield nothing;
  // only the flag tells them apart.
  const struct {
    const char* name;
    Bytes input;
    bool frame;
    bool garbled;
  } cases[] = {
      {"clean", good, true, false},
      {"noise before the answer", "\r\nOK garbage" + good, true, false},
      {"start byte in the header", good.substr(0, 5) + good, true, false},
      {"start byte in the payload", good.substr(0, 12) + good, true, false},
      {"bad escape", Bytes("s\x01\x02") + "xz" + good, true, false},
      {"crc mismatch", wireForm(badCrc) + good, false, true},
      {"silence", "", false, false},
      {"cut off by the timeout", good.substr(0, 10), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialPort port;
    port.feed(c.input);
    BinaryCommunication link(port, 1);
    const auto frame = link._receiveFrame();
    ASSERT_EQ(frame.has_value(), c.frame);
    if (frame) {
      EXPECT_EQ(frame->payload, "\x01\x02payload");
    }
    EXPECT_EQ(link.lastReceiveGarbled(), c.garbled);
  }
}

TEST(BinaryCommunication, CrcMismatchIsRetriedWithTheSameBytes) {
  FakeSerialPort port;
  ScriptedDevice device(port, [](const Frame& f, int index) {
    // The length is given because the payload starts with NUL bytes, at which a plain literal
    // would end.
    Bytes reply = createFrameAck(f.seq, Bytes("\0\0ok", 4));
    // Changed after the CRC was computed, so the first reply fails the check and the second,
    // unchanged, passes.
    if (index == 1) reply.back() ^= 0x40;
    return wireForm(reply);
  });
  BinaryCommunication link(port, 0x2000);
  const auto answer = link.sendFrameAndReceiveAndRetry(createFrameGetIgcInfo(0x2000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload.substr(2), "ok");
  ASSERT_EQ(port.writes().size(), 2u);
  EXPECT_EQ(port.writes()[0], port.writes()[1]);
}

TEST(BinaryCommunication, EndlessGarbageEndsTheReceive) {
  FakeSerialPort port;
  // Refills the port whenever it runs dry, so no timeout ends the wait; _receiveFrame has to stop
  // by a limit of its own.
  port.onStarved([&] { port.feed(Bytes(4096, 'x')); });
  BinaryCommunication link(port, 1);
  EXPECT_FALSE(link._receiveFrame());
  EXPECT_TRUE(link.lastReceiveGarbled());
}

TEST(BinaryCommunication, SyncUsesFiveNumbersAndStopsAtTheFirstFailure) {
  {
    FakeSerialPort port;
    ScriptedDevice device(port, [](const Frame& f, int) { return ack(f); });
    BinaryCommunication link(port, 0x1234);
    EXPECT_TRUE(link.sync());
    ASSERT_EQ(device.received.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(device.received[i].seq, 0x1234 + i);
    EXPECT_EQ(link.seq(), 0x1239);
  }
  {
    FakeSerialPort port;
    // Silent from the third frame on: two are acknowledged, the third is sent MAX_RETRY times, and
    // the number stays at 0x1236.
    ScriptedDevice device(port,
                          [](const Frame& f, int index) { return index <= 2 ? ack(f) : Bytes(); });
    BinaryCommunication link(port, 0x1234);
    EXPECT_FALSE(link.sync());
    EXPECT_EQ(device.received.size(), 2u + BinaryCommunication::MAX_RETRY);
    EXPECT_EQ(link.seq(), 0x1236);
  }
}

TEST(BinaryCommunication, BaudRateChange) {
  {
    FakeSerialPort port;
    LogCapture log;
    BinaryCommunication link(port, 1);
    EXPECT_FALSE(link.setBaudRate(14400));
    EXPECT_TRUE(port.written().empty());
    EXPECT_TRUE(log.has("ERROR:root:Wrong baudrate 14400"));
  }
  {
    FakeSerialPort port;
    LogCapture log;
    FakeClock clock;
    ScriptedDevice device(port, [](const Frame& f, int) { return ack(f); });
    BinaryCommunication link(port, 0x1239, clock);
    EXPECT_TRUE(link.setBaudRate(115200));
    ASSERT_EQ(device.received.size(), 1u);
    // One byte of value 6: the rate travels as a code, not as a number.
    EXPECT_EQ(device.received[0].payload, Bytes(1, 6));
    // The request leaves at the old rate; the port moves to 115200 only after the acknowledgement.
    EXPECT_EQ(port.writeRates(), std::vector<std::uint32_t>{57600});
    EXPECT_EQ(port.baudrate(), 115200u);
    EXPECT_TRUE(log.has("INFO:root:Changed baudrate to 115200"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.1});
  }
  {
    FakeSerialPort port;
    LogCapture log;
    ScriptedDevice device(port, [](const Frame&, int) { return Bytes(); });
    BinaryCommunication link(port, 1);
    EXPECT_FALSE(link.setBaudRate(115200));
    EXPECT_TRUE(port.rateChanges().empty());
    EXPECT_TRUE(log.has("ERROR:root:Failed to change baudrate"));
  }
}

TEST(BinaryCommunicationStub, AcknowledgesEverythingWithoutReading) {
  FakeSerialPort port;
  port.feedError("must not be read");
  BinaryCommunicationStub link(port, 0x1234);
  link.enterIntoBinaryMode();
  EXPECT_TRUE(link.sync());
  EXPECT_TRUE(link.setBaudRate(115200));
  const auto answer = link.resetDevice();
  ASSERT_TRUE(answer);
  // sync() takes 0x1234 to 0x1238, the rate change 0x1239 and the reset 0x123A.
  EXPECT_EQ(answer->seq, 0x123A);
  EXPECT_EQ(answer->type, FRAME_ACK);
  EXPECT_EQ(link.seq(), 0x123B);
  EXPECT_EQ(port.readCalls(), 0u);
  // Seven frames, one per sequence number, and the write that enters binary mode.
  EXPECT_EQ(port.writes().size(), 8u);
}

TEST(BinaryCommunicationInitiation, SendsTheSentenceThenSyncs) {
  FakeSerialPort port;
  LogCapture log;
  ScriptedDevice device(port, [](const Frame& f, int) { return ack(f); });
  auto link = binary_communication_initiation(port);
  ASSERT_TRUE(link);
  EXPECT_EQ(port.writes().front(), "$PZRVX\r\n");
  EXPECT_EQ(port.flushes(), 1u);
  EXPECT_EQ(link->seq(), 0x1239);
  EXPECT_TRUE(log.has("INFO:root:Binary communication synchronized"));

  // Nothing is hooked to this port, so no frame is acknowledged and no link is returned.
  FakeSerialPort silent;
  EXPECT_FALSE(binary_communication_initiation(silent));
  EXPECT_TRUE(log.has("ERROR:root:Binary communication failed to synchronize"));
}

}  // namespace
}  // namespace tool
