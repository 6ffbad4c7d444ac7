/*
 * Runs the binary session against a fake serial port and checks what it writes, returns, logs and
 * leaves in its state. A test either attaches a scripted device, whose responder turns the frames
 * written into reply bytes, or feeds raw bytes to the port itself, beforehand or from the callback
 * that runs when the port has nothing left to read. Device and session share one port, and where
 * elapsed time matters the test hands the session a fake clock and moves it from that callback.
 * Expected sequence numbers and frame counts follow from one rule: an acknowledged request
 * advances the number by one, a retry does not. The tests of the notices call the functions that
 * build the lines directly, without a session.
 */
#include "link/binary_communication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/common.h"
#include "link/silence_notice.h"
#include "serial/host/fake_serial_port.h"
#include "support/link_fixture.h"
#include "support/log_capture.h"
#include "support/recording_display.h"
#include "support/scripted_device.h"

namespace device_link {

using base::FakeClock;
using protocol::COMMIT_PAGE;
using protocol::CRC_FIELD_POS;
using protocol::createFrameAck;
using protocol::createFrameExit;
using protocol::createFrameFirmwareUpload;
using protocol::createFrameFlashDownload;
using protocol::createFrameGetFlashInfo;
using protocol::createFrameGetIgcData;
using protocol::createFrameGetIgcInfo;
using protocol::createFrameObstacleUpload;
using protocol::createFramePing;
using protocol::createFrameSelectIgcRecord;
using protocol::Frame;
using protocol::FRAME_ACK;
using protocol::wireForm;
using zorva::Bytes;

namespace log = base::log;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;

using testsupport::ScriptedDevice;
using Mode = ScriptedDevice::Mode;

// The three values cover the first attempt, the last one allowed and the one just past it. With 11
// the device would accept a frame that is never sent, so ten refusals end the exchange.
TEST(BinaryCommunication, RetriesUntilTheTenthAttemptThenGivesUp) {
  for (int acceptedAt : {1, 10, 11}) {
    SCOPED_TRACE(acceptedAt);
    FakeSerialPort port;
    LogCapture log;
    ScriptedDevice device(port, Mode::binary);
    // The frame being answered is already counted in frames() when the responder runs, so the size
    // is 1 at the first attempt.
    device.setResponder([&](const Frame& f) {
      return static_cast<int>(device.frames().size()) == acceptedAt ? ScriptedDevice::ack(f)
                                                                    : ScriptedDevice::nack(f);
    });
    BinaryCommunication link(port, 0x1234);
    const Bytes frame = createFrameExit(link.seq());
    const auto answer = link.sendFrameAndReceiveAndRetry(frame);
    const bool delivered = acceptedAt <= BinaryCommunication::MAX_RETRY;
    EXPECT_EQ(answer.has_value(), delivered);
    // Only an acknowledgement uses the number up. After a failure it stays at 0x1234, and the next
    // frame has to be built with that same number.
    EXPECT_EQ(link.seq(), delivered ? 0x1235 : 0x1234);
    EXPECT_EQ(device.frames().size(), static_cast<std::size_t>(std::min(acceptedAt, 10)));
    // The frame is built once, before the first attempt, so a retry repeats the same sequence
    // number and CRC byte for byte.
    for (const auto& write : port.writes())
      EXPECT_EQ(write, wireForm(frame));
    EXPECT_EQ(log.has("ERROR:root:Maximum number of retries reached for sendFrame"), !delivered);
  }
}

// The number is 16 bits wide: 0xFFFF plus one gives 0, which the next frame then carries. The
// single attempt leaves the number alone, so the second ping here goes out with 0xFFFF again.
TEST(BinaryCommunication, SequenceNumberWrapsAndSingleAttemptNeverAdvances) {
  FakeSerialPort port;
  ScriptedDevice device(port, Mode::binary);
  BinaryCommunication link(port, 0xFFFF);
  ASSERT_TRUE(link.sendFrameAndReceive(createFramePing(link.seq())));
  EXPECT_EQ(link.seq(), 0xFFFF);
  ASSERT_TRUE(link.sendFrameAndReceiveAndRetry(createFramePing(link.seq())));
  EXPECT_EQ(link.seq(), 0);
}

TEST(BinaryCommunication, ReceiveDropsDamageAndKeepsWhatFollows) {
  // A hex escape swallows the hex digits that follow it, so the text after \x02 must begin with a
  // letter outside a to f, as "payload" and "next" do.
  const Bytes good = wireForm(createFrameAck(9, "\x01\x02payload"));
  Bytes badCrc = createFrameAck(9, "xx");
  // The bit is flipped before wireForm, so the frame arrives properly delimited and only the CRC
  // comparison fails.
  badCrc[CRC_FIELD_POS] ^= 1;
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
  // A frame that came right behind the answer, already there with it: the next receive's.
  const Bytes next = wireForm(createFrameAck(10, "\x01\x02next"));
  // Damage that never completes a frame is skipped and the sound frame behind it is returned. A
  // complete frame with a wrong CRC ends the receive instead, even though a good one follows, so
  // that the caller can send its request again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialPort port;
    port.feed(c.input);
    // Fed only where an answer is expected. In the silence and cut-off cases the receive would
    // otherwise find this frame and return it, and the case would no longer test an empty result.
    if (c.frame) port.feed(next);
    BinaryCommunication link(port, 1);
    const auto frame = link.receiveFrame();
    ASSERT_EQ(frame.has_value(), c.frame);
    if (frame) {
      EXPECT_EQ(frame->payload, "\x01\x02payload");
      // The first receive may already have taken these bytes from the port. They must be kept for
      // this one, and a third receive must find nothing left over.
      const auto following = link.receiveFrame();
      ASSERT_TRUE(following);
      EXPECT_EQ(following->payload, "\x01\x02next");
      EXPECT_FALSE(link.receiveFrame());
    }
    // The flag describes a receive without a frame: it stays false when noise came before a sound
    // answer, and it tells a cut-off answer from plain silence.
    EXPECT_EQ(frame.garbled, c.garbled);
  }
}

TEST(BinaryCommunication, CrcMismatchIsRetriedWithTheSameBytes) {
  FakeSerialPort port;
  ScriptedDevice device(port, Mode::binary);
  device.setResponder([&](const Frame& f) {
    // The explicit length is needed because the literal starts with a zero byte, which would end
    // it as a C string. The two zero bytes are what substr(2) skips below.
    Bytes reply = createFrameAck(f.seq, Bytes("\0\0ok", 4));
    // Changed after the CRC was computed, so the first reply fails the check. The second reply is
    // left intact.
    if (device.frames().size() == 1) reply.back() ^= 0x40;
    return wireForm(reply);
  });
  BinaryCommunication link(port, 0x2000);
  const auto answer = link.sendFrameAndReceiveAndRetry(createFrameGetIgcInfo(0x2000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload.substr(2), "ok");
  ASSERT_EQ(port.writes().size(), 2u);
  EXPECT_EQ(port.writes()[0], port.writes()[1]);
}

// The port is refilled each time it runs dry, so no read ever times out and only MAX_RECEIVE_BYTES
// can end the receive: 262144 bytes, or 64 refills of 4096.
TEST(BinaryCommunication, EndlessGarbageEndsTheReceive) {
  FakeSerialPort port;
  port.onStarved([&] { port.feed(Bytes(4096, 'x')); });
  BinaryCommunication link(port, 1);
  const auto frame = link.receiveFrame();
  EXPECT_FALSE(frame);
  EXPECT_TRUE(frame.garbled);
}

// A device that restarted in text mode streams a sentence a second: each byte comes within the
// read timeout, so no attempt is silent, yet no frame comes. Once an attempt has gone a whole
// read timeout that way, one INFO line says so, once for the request, whatever its attempts.
TEST(BinaryCommunication, BytesWithoutAFrameForAWholeReadTimeoutAreSaidOnce) {
  FakeSerialPort port;
  port.setName("/dev/ttyUSB0");
  FakeClock clock;
  int sentences = 0;
  port.onStarved([&] {
    // The comparison holds for the 61st call alone, which feeds nothing. Later calls feed
    // sentences again, so the attempts that follow also see bytes without a frame, and the check
    // for a single line covers them too.
    if (sentences++ == 60) return;  // then silence
    clock.advance(1.0);
    port.feed("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
  });
  LogCapture capture(log::Level::info);
  BinaryCommunication link(port, 0x1234, clock);
  EXPECT_FALSE(link.sendFrameAndReceiveAndRetry(createFramePing(link.seq())));
  const auto streaming = capture.withPrefix("INFO:root:The device sends bytes");
  ASSERT_EQ(streaming.size(), 1u) << testing::PrintToString(capture.lines());
  // Beginning and end are compared separately, which leaves the byte count between them open.
  EXPECT_TRUE(streaming[0].starts_with(
      "INFO:root:The device sends bytes on /dev/ttyUSB0 but no frame in answer to the ping ("))
      << streaming[0];
  // The notice needs both STREAMING_NOTICE_AFTER, 5 s, and a whole read timeout to pass. With the
  // port's 15 s timeout the longer one decides, hence 15 s here.
  EXPECT_TRUE(streaming[0].ends_with(
      " bytes in 15 s): it may have restarted and be sending text, or the line is noisy. Waiting "
      "for a frame or a pause in the bytes (Ctrl+C stops)"))
      << streaming[0];
  // A device that answers in time says nothing of the kind.
  FakeSerialPort quick;
  ScriptedDevice device(quick, Mode::binary);
  // Drops the lines of the streaming link, so that the empty log expected below speaks for the
  // second link alone.
  capture.clear();
  BinaryCommunication answered(quick, 0x1234, clock);
  EXPECT_TRUE(answered.sync());
  EXPECT_TRUE(capture.lines().empty());
}

// The five pings carry 0x1234 to 0x1238, which leaves 0x1239 for the next frame.
TEST(BinaryCommunication, SyncUsesFiveNumbersAndStopsAtTheFirstFailure) {
  {
    FakeSerialPort port;
    ScriptedDevice device(port, Mode::binary);
    BinaryCommunication link(port, 0x1234);
    EXPECT_TRUE(link.sync());
    ASSERT_EQ(device.frames().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(device.frames()[i].seq, 0x1234 + i);
    EXPECT_EQ(link.seq(), 0x1239);
  }
  {
    FakeSerialPort port;
    ScriptedDevice device(port, Mode::binary);
    device.setResponder([&](const Frame& f) {
      return device.frames().size() <= 2 ? ScriptedDevice::ack(f) : Bytes();
    });
    BinaryCommunication link(port, 0x1234);
    EXPECT_FALSE(link.sync());
    // Two acknowledged pings plus ten attempts at the third make 12 frames. The fourth and fifth
    // pings are never sent, and the number stops at 0x1236, the one the third ping carried.
    EXPECT_EQ(device.frames().size(), 2u + BinaryCommunication::MAX_RETRY);
    EXPECT_EQ(link.seq(), 0x1236);
  }
}

// Silence for a whole read timeout during the synchronisation: one INFO line for the whole sync,
// with the attempts of the ping under way on the display. Other attempts (a refusal, garbage,
// any exchange after the sync) are not silence and say nothing.
TEST(BinaryCommunication, SyncSaysOnceWhereItWaitsForASilentDevice) {
  // The second argument of answer is the count of frames the device has received so far, from 1
  // and with retries included, not the number of the ping.
  struct Case {
    const char* name;
    std::function<Bytes(const Frame&, int)> answer;
    bool synced;
    std::size_t infoLines;
    std::vector<std::string> statuses;
  } cases[] = {
      {"answers", [](const Frame& f, int) { return ScriptedDevice::ack(f); }, true, 0, {}},
      {"refuses first",
       [](const Frame& f, int i) {
         return i == 1 ? ScriptedDevice::nack(f) : ScriptedDevice::ack(f);
       },
       true,
       0,
       {}},
      {"silent for two pings",
       [](const Frame& f, int i) {
         // Frame 2 is the second ping and frame 3 its retry; frame 4 is the third ping and frame 5
         // its retry; frames 6 and 7 are the last two pings. Frame 8 is therefore the exchange
         // after the synchronisation, which also needs a silent first attempt. An extra or missing
         // frame in sync() would shift these numbers.
         return i == 2 || i == 4 || i == 8 ? Bytes() : ScriptedDevice::ack(f);
       },
       true,
       1,
       {"Waiting for the device on socket://192.0.2.7:4001: attempt 2 of 10",
        "Waiting for the device on socket://192.0.2.7:4001: attempt 2 of 10", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture(log::Level::info);
    testsupport::RecordingDisplay display;
    FakeSerialPort port;
    port.setName("socket://192.0.2.7:4001");
    ScriptedDevice device(port, Mode::binary);
    device.setResponder(
        [&](const Frame& f) { return c.answer(f, static_cast<int>(device.frames().size())); });
    BinaryCommunication link(port, 0x1234);
    EXPECT_EQ(link.sync(), c.synced);
    const auto info = capture.withPrefix("INFO:");
    ASSERT_EQ(info.size(), c.infoLines);
    // Each silent ping puts its second attempt on the display, while the INFO line came for the
    // first one only. The empty string clears the display when the synchronisation ends.
    EXPECT_EQ(display.statuses(), c.statuses);
    if (info.empty()) continue;
    EXPECT_EQ(info[0],
              "INFO:root:The device does not answer on socket://192.0.2.7:4001 at 57600 bit/s "
              "(15 s without a byte): check that the serial server runs and is connected to the "
              "device, that the device is powered, and that --speed is the rate of its line. "
              "Trying 9 more times, for at most 2 min 15 s (Ctrl+C stops; --timeout SECONDS "
              "waits less)");
    // An exchange after the sync names the request it waits for.
    capture.clear();
    (void)link.sendFrameAndReceiveAndRetry(createFramePing(link.seq()));
    EXPECT_EQ(capture.withPrefix("INFO:"),
              std::vector<std::string>{
                  "INFO:root:The device does not answer the ping on socket://192.0.2.7:4001 (15 s "
                  "without a byte): trying 9 more times, for at most 2 min 15 s (Ctrl+C stops; "
                  "--timeout SECONDS waits less)"});
    // The progress display shows the attempt under way, and is cleared once the request ends.
    const auto statuses = display.statuses();
    // Only the log was cleared, so the display's list still begins with the entries from the
    // synchronisation. The new ones are looked up from the end.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2],
              "Waiting for the device on socket://192.0.2.7:4001: the ping, attempt 2 of 10");
    EXPECT_EQ(statuses.back(), "");
  }
}

TEST(BinaryCommunication, BaudRateChange) {
  {
    FakeSerialPort port;
    LogCapture log;
    BinaryCommunication link(port, 1);
    // 14400 has no entry in the rate table, so the call fails before a frame is written.
    EXPECT_FALSE(link.setBaudRate(14400));
    EXPECT_TRUE(port.written().empty());
    EXPECT_TRUE(log.has("ERROR:root:Wrong baudrate 14400"));
  }
  {
    FakeSerialPort port;
    LogCapture log;
    FakeClock clock;
    ScriptedDevice device(port, Mode::binary);
    BinaryCommunication link(port, 0x1239, clock);
    EXPECT_TRUE(link.setBaudRate(115200));
    ASSERT_EQ(device.frames().size(), 1u);
    // The request carries a one-byte code for the rate, not the rate itself.
    EXPECT_EQ(device.frames()[0].payload, Bytes(1, 6));
    // The request must leave at the old rate, the only one the device listens at until it has
    // acknowledged. Switching the port first would make the request unreadable.
    EXPECT_EQ(port.writeRates(), std::vector<std::uint32_t>{57600});
    EXPECT_EQ(port.baudrate(), 115200u);
    EXPECT_TRUE(log.has("INFO:root:Changed baudrate to 115200"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.1});
  }
  {
    FakeSerialPort port;
    LogCapture log;
    ScriptedDevice device(port, Mode::binary);
    device.setResponder([](const Frame&) { return Bytes(); });
    BinaryCommunication link(port, 1);
    EXPECT_FALSE(link.setBaudRate(115200));
    // Without an acknowledgement the port must keep its rate, or later frames would miss a device
    // that never switched.
    EXPECT_TRUE(port.rateChanges().empty());
    EXPECT_TRUE(log.has("ERROR:root:Failed to change baudrate"));
  }
}

TEST(BinaryCommunicationStub, AcknowledgesEverythingWithoutReading) {
  FakeSerialPort port;
  // Queues a failure for whoever reads the port, so a stub that fell back to a real receive would
  // be noticed.
  port.feedError("must not be read");
  BinaryCommunicationStub link(port, 0x1234);
  link.enterIntoBinaryMode();
  EXPECT_TRUE(link.sync());
  EXPECT_TRUE(link.setBaudRate(115200));
  const auto answer = link.resetDevice();
  ASSERT_TRUE(answer);
  // Five pings take 0x1234 to 0x1238, the rate change 0x1239 and the exit frame 0x123A. The
  // made-up acknowledgement carries the number of its request, as a real one would.
  EXPECT_EQ(answer->seq, 0x123A);
  EXPECT_EQ(answer->type, FRAME_ACK);
  EXPECT_EQ(link.seq(), 0x123B);
  EXPECT_EQ(port.readCalls(), 0u);
  // The binary-mode request, five pings, the rate change and the exit frame. The request has no
  // sequence number, which is why eight writes advance the number by seven.
  EXPECT_EQ(port.writes().size(), 8u);
}

TEST(BinarySessionStart, SendsTheSentenceThenSyncs) {
  FakeSerialPort port;
  LogCapture log;
  ScriptedDevice device(port);  // in text mode until the tool's sentence
  std::optional<BinaryCommunication> session;
  BinaryCommunication* link = startBinarySession(session, port);
  ASSERT_TRUE(link);
  EXPECT_EQ(port.writes().front(), "$PZRVX\r\n");
  EXPECT_EQ(port.flushes(), 1u);
  // The session starts at START_SEQ, 0x1234, and the five pings bring it here.
  EXPECT_EQ(link->seq(), 0x1239);
  EXPECT_TRUE(log.has("INFO:root:Binary communication synchronized"));

  FakeSerialPort silent;
  std::optional<BinaryCommunication> unsynchronised;
  // No device is attached to this port, so the first ping goes unanswered and the caller gets a
  // null pointer.
  EXPECT_FALSE(startBinarySession(unsynchronised, silent));
  EXPECT_TRUE(log.has("ERROR:root:Binary communication failed to synchronize"));
}

using ::testing::ElementsAre;

using testsupport::LinkFixture;

}  // namespace
}  // namespace device_link

namespace device_link {
namespace {

// The name is worked out from the unescaped frame alone, so the caller need not pass a
// description. COMMIT_PAGE in a firmware upload is named as the commit, not as a page number.
TEST(RequestNotice, NamesTheRequestAndWhatIsLeft) {
  const struct {
    Bytes frame;
    const char* name;
  } names[] = {
      {createFrameFlashDownload(1, 12, 512), "flash page 12"},
      {createFrameObstacleUpload(1, 3, 512, "x"), "page 3"},
      {createFrameFirmwareUpload(1, COMMIT_PAGE, 0, {}), "the commit"},
      {createFrameSelectIgcRecord(1, 2), "the select of flight record 2"},
      {createFrameGetIgcData(1), "the request for flight data"},
      {createFrameExit(1), "the exit frame"},
  };
  for (const auto& n : names)
    EXPECT_EQ(RequestNotice::requestName(n.frame), n.name);
  EXPECT_EQ(RequestNotice::line("flash page 12", "/dev/ttyUSB0", 15, 1, 10),
            "The device does not answer flash page 12 on /dev/ttyUSB0 (15 s without a byte): "
            "trying 9 more times, for at most 2 min 15 s (Ctrl+C stops; --timeout SECONDS waits "
            "less)");
  // An empty port name becomes "the port". Attempt 2 of 3 leaves one, which takes the singular,
  // and the advice about --timeout is absent.
  EXPECT_EQ(RequestNotice::line("the exit frame", "", 1, 2, 3),
            "The device does not answer the exit frame on the port (1 s without a byte): trying 1 "
            "more time, for at most 1 s (Ctrl+C stops)");
}

// Under --timeout a request gives up once the bound has passed, each attempt's wait capped to
// what is left, with the line that says which request it was; the exit frame then gets only its
// short attempts, which the bound does not cut.
TEST(BinaryCommunication, GivesUpARequestAtTheTimeoutAndExitsWithTheShortAttempts) {
  LogCapture capture;
  FakeSerialPort port;
  FakeClock clock;
  std::vector<double> waits;  // each attempt's read timeout, waited out in silence
  // Silence costs no real time: the callback moves the session's clock by the timeout in force,
  // which is how the bound comes to run out.
  port.onStarved([&] {
    waits.push_back(port.timeout());
    clock.advance(port.timeout());
  });
  BinaryCommunication link(port, 0x1234, clock);
  link.setWaitBound(20);
  EXPECT_FALSE(link.sendFrameAndReceiveAndRetry(createFrameGetFlashInfo(link.seq())));
  // The first attempt waits the full 15 s, and the second is capped to the 5 s left of 20. Nothing
  // remains for a third.
  EXPECT_EQ(waits, (std::vector<double>{15, 5}));
  // The cap belongs to the request, so the port's own timeout must be back in place afterwards.
  EXPECT_EQ(port.timeout(), 15);
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            std::vector<std::string>{"ERROR:root:The device did not answer the flash information "
                                     "request on the port within 20 s (--timeout 20; 2 attempts)"});
  waits.clear();
  EXPECT_FALSE(link.resetDevice());
  // The bound of 20 s is still set, yet all three attempts get their full second.
  EXPECT_EQ(waits, (std::vector<double>(BinaryCommunication::QUICK_EXIT_ATTEMPTS,
                                        BinaryCommunication::QUICK_EXIT_TIMEOUT)));
}

// An exit frame answered damaged was most likely acted on, the device back in text mode: the
// attempts after it are the short ones, not a whole read timeout of silence before a word is
// said; so too after a synchronisation that every answer failed.
TEST(BinaryCommunication, ExitsWithTheShortAttemptsAfterADamagedAnswer) {
  for (const bool pingsAcknowledged : {true, false}) {
    SCOPED_TRACE(pingsAcknowledged ? "pings acknowledged" : "every answer damaged");
    LogCapture capture;
    FakeSerialPort port;
    FakeClock clock;
    std::vector<double> waits;  // each silent attempt's read timeout
    port.onStarved([&] {
      waits.push_back(port.timeout());
      clock.advance(port.timeout());
    });
    ScriptedDevice device(port, Mode::binary);
    int exits = 0;
    device.setResponder([&](const Frame& f) {
      // The count rises for exit frames only, since the type is tested first. The first exit frame
      // finds 0 and falls through to the damaged answer; those after it get silence.
      if (f.type == protocol::FRAME_EXIT && exits++ > 0) return Bytes();  // reset, in text mode
      return pingsAcknowledged && f.type != protocol::FRAME_EXIT ? ScriptedDevice::ack(f)
                                                                 : ScriptedDevice::garbled(f);
    });
    BinaryCommunication link(port, 0x1234, clock);
    EXPECT_EQ(link.sync(), pingsAcknowledged);
    waits.clear();
    EXPECT_FALSE(link.resetDevice());
    // One attempt with the damaged answer plus three short ones. The first was answered, so it
    // adds no entry to waits, which holds just the three of 1 s.
    EXPECT_EQ(exits, 1 + BinaryCommunication::QUICK_EXIT_ATTEMPTS);
    EXPECT_EQ(waits, (std::vector<double>(BinaryCommunication::QUICK_EXIT_ATTEMPTS,
                                          BinaryCommunication::QUICK_EXIT_TIMEOUT)));
  }
}

// Under --timeout the waiting lines count the attempts and the time that the bound leaves, and
// the line once it has passed says what was waited for.
TEST(RequestNotice, UnderATimeoutCountsWhatTheBoundLeaves) {
  FakeClock clock;
  // The bound counts from its construction, so the clock is moved only after this line.
  const WaitBound bound(clock, 60);
  clock.advance(15);
  // Of 60 s, 45 are left, enough for three waits of 15 s. That is fewer than the nine attempts
  // remaining of ten, so the bound sets the count.
  EXPECT_EQ(RequestNotice::line("flash page 12", "/dev/ttyUSB0", 15, 1, 10, bound),
            "The device does not answer flash page 12 on /dev/ttyUSB0 (15 s without a byte): "
            "trying 3 more times, for at most 45 s (--timeout 60; Ctrl+C stops)");
  clock.advance(40);
  // At 55 s only 5 remain. A started wait counts as an attempt even when it is cut short, hence
  // one more time, for 5 s and not 15.
  EXPECT_EQ(RequestNotice::line("flash page 12", "/dev/ttyUSB0", 15, 3, 10, bound),
            "The device does not answer flash page 12 on /dev/ttyUSB0 (15 s without a byte): "
            "trying 1 more time, for at most 5 s (--timeout 60; Ctrl+C stops)");
  EXPECT_EQ(RequestNotice::timedOutLine("flash page 12", "/dev/ttyUSB0", 60, 4),
            "The device did not answer flash page 12 on /dev/ttyUSB0 within 1 min (--timeout 60; "
            "4 attempts)");
  // After a search of the rates (--speed auto), the rates tried in place of --speed.
  EXPECT_EQ(SilenceNotice::line("/dev/ttyUSB0", 57600, 15, 1, 200, SilenceNotice::Link::text, {},
                                {38400, 28800}),
            "The device does not answer on /dev/ttyUSB0 at 57600 bit/s (nor at 38400 or 28800 "
            "bit/s): check that it is powered and its cable connected, and that no earlier run "
            "left it in binary mode (reset_device brings it back). Trying 199 more times, for at "
            "most 49 min 45 s (Ctrl+C stops; --timeout SECONDS waits less)");
  // No rates were searched here, so the advice about --speed returns.
  EXPECT_EQ(SilenceNotice::timedOutLine("/dev/ttyUSB0", 57600, 5, SilenceNotice::Link::binary),
            "The device did not answer on /dev/ttyUSB0 at 57600 bit/s within 5 s (--timeout 5): "
            "check that it is powered and its cable connected, and that --speed is the rate it "
            "uses");
}

}  // namespace
}  // namespace device_link
