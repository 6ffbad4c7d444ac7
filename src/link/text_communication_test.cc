/*
 * Runs the text link against a fake port whose hooks play the device: onWrite reacts to a
 * sentence, and onStarved acts when no input is left, by feeding more or by moving a FakeClock on.
 * Waits of many seconds therefore pass without real time. The tests then compare the port's
 * recorded writes and rates, the captured log lines and the progress display with exact values.
 * Many expected counts follow from the link's limits, such as 200 pings in sync, and from the
 * port's read timeout of 15 s.
 */
#include "link/text_communication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/common.h"
#include "serial/host/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/recording_display.h"

namespace device_link {

using base::FakeClock;
using protocol::deviceLine;
using protocol::PING_ACK_SENTENCE;
using protocol::PING_SENTENCE;
using zorva::Bytes;
using zorva::BytesView;

namespace log = base::log;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;
using ::testing::Each;
using ::testing::ElementsAre;

// Written out rather than built with deviceLine: the ping goes out without a checksum.
const Bytes PING = "$PZRVP\r\n";
const Bytes ACK = deviceLine(PING_ACK_SENTENCE);

// Feeds answers[i] when the (i+1)-th ping is written; later pings meet silence.
void answerPings(FakeSerialPort& port, std::vector<Bytes> answers) {
  // Shared, so that copies of the callback keep one count.
  auto pings = std::make_shared<std::size_t>(0);
  port.onWrite([&port, answers = std::move(answers), pings](BytesView data) {
    if (data != PING) return;
    if (*pings < answers.size()) port.feed(answers[*pings]);
    ++*pings;
  });
}

// Counting whole writes works because transmitSentence sends the sentence and its CR LF in a
// single write.
std::size_t pingsSent(const FakeSerialPort& port) {
  return static_cast<std::size_t>(std::count(port.writes().begin(), port.writes().end(), PING));
}

TEST(TextSync, AcceptsOnlyTheExactAcknowledgementLine) {
  // Pins the helper's output, since the cases below alter this text by hand. The checksum is the
  // XOR of the bytes between $ and *: for PZRVP,A that gives hex 33.
  ASSERT_EQ(ACK, "$PZRVP,A*33\r\n");
  struct Case {
    const char* name;
    std::vector<Bytes> answers;  // per ping
    bool synced;
    std::size_t pings;
  } cases[] = {
      {"plain acknowledgement", {ACK}, true, 1},
      {"among streamed sentences",
       {"$GPGGA,1*00\r\n$PZRVC,A,X,1*11\r\n" + ACK + "$GPRMC*22\r\n"},
       true,
       1},
      {"answered on the third ping", {"", "$GPGGA*00\r\n", ACK}, true, 3},
      // The checksum 33 has no letter to lower-case; any other digits must fail the same way.
      {"wrong checksum", {"$PZRVP,A*3e\r\n"}, false, 200},
      {"other bytes before it on the line", {"$GPGGA" + ACK}, false, 200},
      {"a byte missing", {"$PZRVP,A*33\n"}, false, 200},
      {"a byte added", {"$PZRVP,A*33 \r\n"}, false, 200},
      {"silent device", {}, false, 200},
  };
  // A failing case must use up all of SYNC_ATTEMPTS, hence 200 pings. In the streamed case the
  // acknowledgement is the third line waiting, so one ping is enough.
  for (const auto& c : cases) {
    FakeSerialPort port;
    answerPings(port, c.answers);
    TextCommunication link(port);
    EXPECT_EQ(link.sync(), c.synced) << c.name;
    EXPECT_EQ(pingsSent(port), c.pings) << c.name;
  }
}

TEST(TextSync, DiscardsStaleInputOnceAndHonoursTheStopSignal) {
  FakeSerialPort port;
  port.feed("stale " + ACK);  // left over from before: must not count as the answer
  std::atomic<bool> stop{false};
  // The device never answers; the signal is set while the second ping is out.
  port.onWrite([&](BytesView data) {
    // The hook runs before the write is recorded: during the first ping the count is 0, during the
    // second it is 1. The signal thus comes with the second ping, and sync finds it set before a
    // third.
    if (data == PING && pingsSent(port) == 1) stop = true;
  });
  TextCommunication link(port);
  // Also false because the stale acknowledgement was discarded; read as an answer, it would have
  // ended sync with true at the first ping.
  EXPECT_FALSE(link.sync(&stop));
  EXPECT_EQ(pingsSent(port), 2u);

  FakeSerialPort quiet;
  std::atomic<bool> already{true};
  EXPECT_FALSE(TextCommunication(quiet).sync(&already));
  // The signal is checked before each attempt, the first included, so not even one ping goes out.
  EXPECT_TRUE(quiet.writes().empty());
}

// A device that leaves a whole read timeout without a byte gets one INFO line that says where the
// tool waits and for how long at most; the display shows each attempt after it. One that answers
// before, even with other sentences, gets none.
TEST(TextSync, SaysOnceWhereItWaitsForASilentDevice) {
  // The longest wait named is 199 further attempts of 15 s: 2985 s, or 49 min 45 s.
  const std::string waiting =
      "INFO:root:The device does not answer on /dev/ttyUSB0 at 57600 bit/s (15 s without a "
      "byte): check that it is powered and its cable connected, that --speed is the rate it "
      "uses, and that no earlier run left it in binary mode (reset_device brings it back). "
      "Trying 199 more times, for at most 49 min 45 s (Ctrl+C stops; --timeout SECONDS waits "
      "less)";
  struct Case {
    const char* name;
    std::vector<Bytes> answers;  // per ping
    std::vector<std::string> info;
    std::size_t statuses;  // attempts shown, then one clear
  } cases[] = {
      {"answers at once", {ACK}, {}, 0},
      {"streams other sentences first", {"$GPGGA*00\r\n", ACK}, {}, 0},
      {"answers the third ping", {"", "", ACK}, {waiting}, 3},
      {"silent", {}, {waiting}, 200},
  };
  // Each silent attempt shows the number of the next one. A silent device therefore gives attempts
  // 2 to 200, which is 199 statuses, and the clear makes 200; an answer to the third ping gives
  // attempts 2 and 3 and the clear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture(log::Level::info);
    testsupport::RecordingDisplay display;
    FakeSerialPort port;
    port.setName("/dev/ttyUSB0");
    answerPings(port, c.answers);
    (void)TextCommunication(port).sync();
    // The whole capture is compared, so this also shows that giving up without a --timeout logs no
    // ERROR line in sync itself.
    EXPECT_EQ(capture.lines(), c.info);
    const auto& shown = display.statuses();
    ASSERT_EQ(shown.size(), c.statuses);
    // front and back need at least one status.
    if (shown.empty()) continue;
    EXPECT_EQ(shown.front(), "Waiting for the device on /dev/ttyUSB0: attempt 2 of 200");
    EXPECT_EQ(shown.back(), "");
  }
}

TEST(TextSync, EndsWithADeviceThatStreamsWithoutPause) {
  // Two limits let sync return here: discardAll stops after MAX_DISCARD bytes, and each ping stops
  // after 64 lines although more are waiting.
  FakeSerialPort port;
  // Sentences without end: bytes are always waiting.
  port.onStarved([&] { port.feed("$GPGGA,0*00\r\n"); });
  TextCommunication link(port);
  EXPECT_FALSE(link.sync());
  EXPECT_EQ(pingsSent(port), 200u);
}

TEST(TextReadline, KeepsWhatCameBeforeATimeoutAndALoneCr) {
  FakeSerialPort port;
  // Only CR LF ends a line, so the CR after A stays inside the first one. The CR after ABC is the
  // last byte before the timeout and is returned as it came.
  port.feed("A\rB\r\nABC\r");
  port.feedTimeout();
  TextCommunication link(port);
  EXPECT_EQ(link.readLine(), "A\rB\r\n");
  EXPECT_EQ(link.readLine(), "ABC\r");
  EXPECT_EQ(link.readLine(), "");

  // With no CR LF in 5000 bytes the line is cut at 4096; the other 904 stay in the port.
  port.feed(Bytes(5000, 'g'));
  EXPECT_EQ(link.readLine(), Bytes(TextCommunication::MAX_LINE_LENGTH, 'g'));
}

TEST(TextReadConfiguration, TakesTheValueOfTheUpperCasedAnswer) {
  struct Case {
    const char* name;
    Bytes parameter;
    std::vector<Bytes> lines;
    std::optional<Bytes> value;
  } cases[] = {
      {"upper-cased name", "DeviceName", {deviceLine("$PZRVC,A,DEVICENAME,zorva7")}, "zorva7"},
      {"answer as sent is not the answer",
       "DeviceName",
       {deviceLine("$PZRVC,A,DeviceName,zorva7")},
       std::nullopt},
      {"unrelated lines first",
       "HwVer",
       {"$GPGGA*00\r\n", "\r\n", deviceLine("$PZRVC,A,HWVER,3")},
       "3"},
      {"error answer",
       "Nope",
       {deviceLine("$PZRVC,A,ERROR"), deviceLine("$PZRVC,A,NOPE,1")},
       std::nullopt},
      {"value with commas", "Ver", {deviceLine("$PZRVC,A,VER,1,2,3")}, "1"},
      {"empty value", "Ver", {deviceLine("$PZRVC,A,VER,")}, ""},
      {"no value field", "Ver", {deviceLine("$PZRVC,A,VER")}, std::nullopt},
      // A longer name that begins with the one asked is another property's answer.
      {"longer name only", "ID", {deviceLine("$PZRVC,A,IDX,77")}, std::nullopt},
      {"longer name, then the name",
       "HwRev",
       {deviceLine("$PZRVC,A,HWREVISION,9"), deviceLine("$PZRVC,A,HWREV,3")},
       "3"},
      {"no checksum loses three bytes", "Ver", {"$PZRVC,A,VER,123456\r\n"}, "123"},
      {"whitespace around the line", "Ver", {"$PZRVC,A,VER,42*00 \t\r\n"}, "42"},
  };
  // The value is the field after the name once trailing whitespace and the last three bytes, the
  // place of *hh, are gone. So 123456 without a checksum becomes 123, and 42*00 followed by blanks
  // becomes 42.
  for (const auto& c : cases) {
    FakeSerialPort port;
    FakeClock clock;
    // The lines are fed before the question is sent: readConfiguration does not discard waiting
    // input, so they count as its answers.
    for (const auto& line : c.lines)
      port.feed(line);
    // Each read timeout costs the port's 15 seconds.
    port.onStarved([&] { clock.advance(15.0); });
    TextCommunication link(port, clock);
    // Where no line fits, the first read that finds nothing moves the clock 15 s on, past the 5 s
    // allowed, and the question ends.
    EXPECT_EQ(link.readConfiguration(c.parameter, clock.now() + 5.0), c.value) << c.name;
    // The name is sent in the caller's spelling; only the answer is expected in upper case.
    EXPECT_EQ(port.writes().front(), "$PZRVC,R," + c.parameter + "\r\n") << c.name;
  }
}

// Under --timeout each read waits at most what is left of the wait: the sync gives up once the
// bound has passed, with the line that says where it waited, and the port keeps its own read
// timeout afterwards; so does a property question.
TEST(TextSync, GivesUpAtTheTimeoutWithEachReadCappedToWhatIsLeft) {
  LogCapture capture;
  FakeSerialPort port;
  FakeClock clock;
  std::vector<double> waits;  // each read's timeout, waited out in silence
  std::size_t reads = 0;
  port.onStarved([&] {
    // Asking what is waiting starves the port too. Without this check such a call would add a wait
    // of its own and move the clock twice for one read.
    if (port.readCalls() == reads) return;  // asked what waits, not read
    reads = port.readCalls();
    waits.push_back(port.timeout());
    clock.advance(port.timeout());
  });
  TextCommunication link(port, clock);
  link.setWaitBound(40);
  EXPECT_FALSE(link.sync());
  // Each silent ping costs one read: 15 and 15 leave 10 of the 40 s, and the third read is cut to
  // that. No fourth ping follows.
  EXPECT_EQ(waits, (std::vector<double>{15, 15, 10}));
  EXPECT_EQ(pingsSent(port), 3u);
  // The cap on the last read must not stay behind in the port.
  EXPECT_EQ(port.timeout(), 15);
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            std::vector<std::string>{
                "ERROR:root:The device did not answer on the port at 57600 bit/s within 40 s "
                "(--timeout 40): check that it is powered and its cable connected, that --speed "
                "is the rate it uses, and that no earlier run left it in binary mode "
                "(reset_device brings it back)"});

  capture.clear();
  waits.clear();
  // Shorter than the 5 s of PROPERTY_DEADLINE, so the bound ends this question and the ERROR line
  // appears; ending on the deadline alone logs nothing.
  link.setWaitBound(3);
  EXPECT_EQ(link.readConfiguration("DeviceName", clock.now() + PROPERTY_DEADLINE), std::nullopt);
  EXPECT_EQ(waits, std::vector<double>{3});
  EXPECT_EQ(port.timeout(), 15);
  EXPECT_EQ(
      capture.withPrefix("ERROR:"),
      std::vector<std::string>{"ERROR:root:The device did not answer the question for "
                               "property b'DeviceName' on the port within 3 s (--timeout 3)"});
}

TEST(TextReadConfiguration, ErrorAnswerEndsAtOnceWhileOtherLinesWaitForTheDeadline) {
  FakeSerialPort port;
  FakeClock clock;
  TextCommunication link(port, clock);
  port.feed(deviceLine("$PZRVC,A,ERROR"));
  port.feed(deviceLine("$PZRVC,A,NAME,late"));
  EXPECT_EQ(link.readConfiguration("Name", clock.now() + 5.0), std::nullopt);
  // The second answer is still in the port, whole: the call returned on the error line without
  // reading further.
  EXPECT_EQ(port.pendingInput(), deviceLine("$PZRVC,A,NAME,late").size());

  // Lines keep coming: unrelated ones are skipped until one arrives after the deadline.
  FakeSerialPort busy;
  std::size_t lines = 0;
  busy.onStarved([&] {
    clock.advance(1.0);
    busy.feed(deviceLine("$GPGGA,1"));
    ++lines;
  });
  TextCommunication busyLink(busy, clock);
  EXPECT_EQ(busyLink.readConfiguration("Name", clock.now() + 5.0), std::nullopt);
  // The deadline must be passed, not just reached. Each line costs 1 s, so the fifth arrives at
  // exactly 5 s and is skipped, and the sixth, at 6 s, ends the wait.
  EXPECT_EQ(lines, 6u);
}

TEST(TextSetConfiguration, SkipsTheErrorAnswerAndReturnsTheValueGiven) {
  FakeSerialPort port;
  FakeClock clock;
  port.feed(deviceLine("$PZRVC,A,ERROR"));
  port.feed(deviceLine("$PZRVC,A,PILOT,something else"));
  TextCommunication link(port, clock);
  // The device answers with another value, yet the call returns the one it was given: an answer
  // that names the property is enough.
  EXPECT_EQ(link.setConfiguration("Pilot", "Ann", clock.now() + 5.0), "Ann");
  EXPECT_EQ(port.writes().front(), "$PZRVC,S,Pilot,Ann\r\n");

  FakeSerialPort silent;
  silent.onStarved([&] { clock.advance(15.0); });
  TextCommunication silentLink(silent, clock);
  // The integer overload sends 7 as text and passes on the empty result; one silent read of 15 s
  // already exceeds the 5 s.
  EXPECT_EQ(silentLink.setConfiguration("Volume", 7, clock.now() + 5.0), std::nullopt);
  EXPECT_EQ(silent.writes().front(), "$PZRVC,S,Volume,7\r\n");
}

TEST(TextSetBaudrate, SendsTheSentenceAtEveryRateOfTheTable) {
  LogCapture capture;
  FakeSerialPort port;
  FakeClock clock;
  // A rate outside the table, so that the six write rates below can only come from the loop.
  port.setBaudrate(115200);
  TextCommunication link(port, clock);
  link.setBaudrate(57600);
  // 57600 is the last of the six rates, index 5 counted from 0.
  EXPECT_THAT(port.writes(), Each(Bytes("$PZRVC,S,BAUD1,5\r\n")));
  EXPECT_THAT(port.writeRates(), ElementsAre(4800, 9600, 19200, 28800, 38400, 57600));
  EXPECT_EQ(port.baudrate(), 57600u);
  EXPECT_EQ(port.inputResets(), 1u);
  EXPECT_EQ(port.outputResets(), 1u);
  // One pause after each of the six rate changes in the loop and one before the port moves to the
  // final rate.
  EXPECT_EQ(clock.sleeps(), std::vector<double>(7, 0.2));
  EXPECT_TRUE(capture.has("INFO:root:Setting baudrate 57600 on 4800"));
  EXPECT_TRUE(capture.has("INFO:root:Setting baudrate 57600 on 57600"));
}

TEST(TextSetBaudrate, RefusesARateOutsideTheTable) {
  LogCapture capture;
  FakeSerialPort port;
  TextCommunication link(port);
  link.setBaudrate(115200);
  EXPECT_TRUE(port.writes().empty());
  // The refusal comes before the port's rate is changed at all.
  EXPECT_TRUE(port.rateChanges().empty());
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            std::vector<std::string>{"ERROR:root:Wrong baudrate 115200"});
}

TEST(TextTransmit, ReportsAShortWriteAndGoesOn) {
  LogCapture capture;
  FakeSerialPort port;
  port.shortWriteOnce(3);
  TextCommunication link(port);
  link.transmitSentence(PING_SENTENCE);
  // The fake reports a short count but records the full line, so equality here shows that nothing
  // was sent a second time.
  EXPECT_EQ(port.written(), PING);
  EXPECT_TRUE(capture.has("DEBUG:root:Sent: b'$PZRVP'"));
  EXPECT_TRUE(capture.has("ERROR:root:Sentence wasn't sent [b'$PZRVP']"));
}

TEST(TextInitiate, LogsTheOutcome) {
  LogCapture capture(log::Level::info);
  FakeSerialPort port;
  answerPings(port, {ACK});
  // A link is returned only after a successful sync; the silent port below gives a null pointer.
  EXPECT_NE(initiateTextCommunication(port), nullptr);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO:root:Text communication synchronized"});

  capture.clear();
  FakeSerialPort silent;
  EXPECT_EQ(initiateTextCommunication(silent), nullptr);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);  // the waiting line (SaysOnceWhereItWaitsForASilentDevice)
  EXPECT_TRUE(lines[0].starts_with("INFO:root:The device does not answer on the port at "));
  EXPECT_EQ(lines[1], "ERROR:root:Text communication failed to synchronize");
}

}  // namespace
}  // namespace device_link
