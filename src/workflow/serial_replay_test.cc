/*
 * Replays small captures on a fake port and a fake clock, and checks the bytes written, the echo,
 * the log and the time of each write. A `Replay` runs the whole replay in its constructor, so a
 * test only reads its members afterwards. The line grammar and the wait are also tested directly,
 * without a port.
 */
#include "workflow/serial_replay.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "serial/host/fake_serial_port.h"
#include "support/log_capture.h"

namespace workflow {

using base::FakeClock;
using zorva::Bytes;
using zorva::BytesView;

namespace {

using testsupport::LogCapture;

// Replays a capture on a fake port and clock, recording when (seconds after the start) each
// write reached the port.
struct Replay {
  // `start` is initialised from `clock` and so has to be declared after it.
  serial::FakeSerialPort port;
  FakeClock clock;
  std::ostringstream out;
  std::vector<double> at;
  double start = clock.now();

  explicit Replay(BytesView file, bool loop = false, std::optional<std::uint64_t> passes = {}) {
    // The hook has to be in place before `replayFile` is called, as the replay is over when that
    // call returns.
    port.onWrite([this](BytesView) { at.push_back(clock.now() - start); });
    replayFile(port, file, loop, out, clock, passes);
  }
};

void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
  // A fatal assertion leaves only this helper, which is enough to keep the loop from reading past
  // the end of `actual`.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-9) << "write " << i;
}

// From 100 to 350 the wait is 0.25 s. The line "x" is skipped, 350 after 350 adds nothing, and the
// fall to 200 adds nothing either, so the last three writes share one time.
TEST(ReplayFile, WaitsTheDifferenceOfRisingTimestampsOnly) {
  Replay r("100 A\nx\n350 B\n350 C\n200 D\n");
  const std::vector<Bytes> lines = {"A\r\n", "B\r\n", "C\r\n", "D\r\n"};
  EXPECT_EQ(r.port.writes(), lines);
  EXPECT_EQ(r.out.str(), "A\r\nB\r\nC\r\nD\r\n");
  expectTimes(r.at, {0.0, 0.25, 0.25, 0.25});
}

// A previous timestamp of 0 counts as none, so the 5 s between the two lines are not waited.
TEST(ReplayFile, NoWaitAfterATimestampOfZero) {
  Replay r("0 A\n5000 B\n");
  expectTimes(r.at, {0.0, 0.0});
  EXPECT_TRUE(r.clock.sleeps().empty());
}

TEST(ReplayFile, EveryLineEndingAndAnUnterminatedLastLine) {
  // The blank lines before "4 D" are skipped and leave the timing alone: D still comes 1 ms after
  // C.
  Replay r("1 A\r2 B\r\n3 C\n\n\r\n4 D");
  const std::vector<Bytes> lines = {"A\r\n", "B\r\n", "C\r\n", "D\r\n"};
  EXPECT_EQ(r.port.writes(), lines);
  expectTimes(r.at, {0.0, 0.001, 0.002, 0.003});
}

TEST(ReplayFile, NonAsciiPayloadGoesOutAsUtf8) {
  Replay r("10 Z\xC3\xBCrich \xE2\x82\xAC 5\xF0\x9F\x9B\xA9\n");
  ASSERT_EQ(r.port.writes().size(), 1u);
  EXPECT_EQ(r.port.writes()[0], "Z\xC3\xBCrich \xE2\x82\xAC 5\xF0\x9F\x9B\xA9\r\n");
  EXPECT_EQ(r.out.str(), r.port.writes()[0]);
}

// The literals are split after "\xFF" because a hex escape takes in every hex digit that follows,
// and B is one.
TEST(ReplayFile, BytesThatAreNotUtf8AreReplacedAndTheReplayGoesOn) {
  LogCapture log;
  // A stray byte, a sequence cut short by the line end, an encoded surrogate, an overlong NUL.
  Replay r(
      "10 A\xFF"
      "B\n20 \xE2\x82\n30 \xED\xA0\x80\n40 \xC0\x80z\n");
  // The replacements per line are 1, 1, 3 and 2, which add up to the 7 in the warning. A sequence
  // cut short is replaced as a whole, while the surrogate and the overlong form are replaced byte
  // by byte.
  const std::vector<Bytes> lines = {
      "A\xEF\xBF\xBD"
      "B\r\n",
      "\xEF\xBF\xBD\r\n",
      "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n",
      "\xEF\xBF\xBD\xEF\xBF\xBDz\r\n",
  };
  EXPECT_EQ(r.port.writes(), lines);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"WARNING:root:Capture file is not valid UTF-8; invalid byte "
                                     "sequences replaced with U+FFFD: 7"});
}

TEST(ReplayFile, ValidFileLogsNothingAndDropsAByteOrderMark) {
  LogCapture log;
  Replay r(
      "\xEF\xBB\xBF"
      "100 A\n");
  EXPECT_EQ(r.port.writes(), std::vector<Bytes>{"A\r\n"});
  EXPECT_TRUE(log.lines().empty());
}

TEST(ReplayFile, NoReplayableLineWritesNothingAndReturns) {
  // "1500" has digits but neither separator nor payload, so it is no replayable line.
  Replay r("x\n1500\n\n");
  EXPECT_TRUE(r.port.writes().empty());
  EXPECT_EQ(r.out.str(), "");
  EXPECT_TRUE(r.clock.sleeps().empty());
}

TEST(ReplayFile, LoopReplaysFromTheFirstLineWithTheTimestampCarriedOver) {
  Replay r("1000 A\n3000 B\n", true, 2);
  const std::vector<Bytes> lines = {"A\r\n", "B\r\n", "A\r\n", "B\r\n"};
  EXPECT_EQ(r.port.writes(), lines);
  EXPECT_EQ(r.out.str(), "A\r\nB\r\nA\r\nB\r\n");
  // The second pass starts with 3000 as the previous timestamp. A at 1000 therefore follows at
  // once, at 2.0 s, and B waits another 2 s.
  expectTimes(r.at, {0.0, 2.0, 2.0, 4.0});
}

TEST(ReplayFile, LoopWithoutReplayableLineSleepsInsteadOfSpinning) {
  // The limit of three passes is what ends this loop; each pass sleeps once.
  Replay r("no timestamps here\n", true, 3);
  EXPECT_TRUE(r.port.writes().empty());
  EXPECT_EQ(r.clock.sleeps(), (std::vector<double>{IDLE_SLEEP, IDLE_SLEEP, IDLE_SLEEP}));
}

TEST(ParseCapture, LineGrammar) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // `expected` is empty for a line that has to be skipped. The timestamp of 23 nines is beyond 64
  // bits and is held at the maximum.
  struct Case {
    const char* line;
    std::optional<CaptureLine> expected;
  } cases[] = {
      {"1500 hello", CaptureLine{1500, "hello"}},
      {"1500  hello", CaptureLine{1500, " hello"}},  // further whitespace is payload
      {"1500\tvalue", CaptureLine{1500, "value"}},
      {"1500 \t x ", CaptureLine{1500, "\t x "}},
      {"0042 x", CaptureLine{42, "x"}},
      {"7\xC2\xA0x", CaptureLine{7, "x"}},      // U+00A0 as the separator
      {"7\xE3\x80\x80x", CaptureLine{7, "x"}},  // U+3000 as the separator
      {"99999999999999999999999 x", CaptureLine{MAX, "x"}},
      {"1500 ", std::nullopt},  // no payload
      {"1500", std::nullopt},
      {" 1500 hello", std::nullopt},
      {"1500hello", std::nullopt},
      {"x1500 hello", std::nullopt},
      {"\xD9\xA1 x", std::nullopt},  // a digit, but not an ASCII one
      {"7\xC2\xA1x", std::nullopt},  // U+00A1 is no whitespace
  };
  for (const auto& c : cases) {
    const Capture capture = parseCapture(c.line);
    if (c.expected) {
      ASSERT_EQ(capture.lines.size(), 1u) << c.line;
      EXPECT_EQ(capture.lines[0], *c.expected) << c.line;
    } else {
      EXPECT_TRUE(capture.lines.empty()) << c.line;
    }
  }
}

TEST(WaitUntil, SleepsInThousandthSlicesAndStopsAtTheDeadline) {
  for (double delta : {2.0, 0.25, 0.001}) {
    FakeClock clock;
    const double start = clock.now();
    waitUntil(delta, clock);
    const double slice = delta / 1000.0;
    EXPECT_GE(clock.now(), start + delta) << delta;
    // The fake clock moves by what is slept, so only rounding in the sum of about a thousand
    // slices needs the tolerance.
    EXPECT_LE(clock.now(), start + delta + 1e-9) << delta;
    for (double s : clock.sleeps())
      EXPECT_LE(s, slice + 1e-15) << delta;
  }
}

TEST(WaitUntil, OvershootsByLessThanOneSliceWhenEachLookAtTheClockCostsTime) {
  FakeClock clock;
  clock.setStep(0.0007);  // reading the clock takes 0.7 ms, a third of a slice
  const double start = clock.now();
  waitUntil(2.0, clock);
  const double end = clock.now();
  EXPECT_GE(end, start + 2.0);
  // The bound is one slice of 2 ms plus two looks at the clock, since the readings made around the
  // wait cost time as well.
  EXPECT_LT(end, start + 2.0 + 0.002 + 2 * 0.0007);
}

TEST(WaitUntil, ZeroOrNegativeReturnsAtOnce) {
  for (double delta : {0.0, -1.5}) {
    FakeClock clock;
    waitUntil(delta, clock);
    // The empty list shows that the wait returned without even a zero-length sleep.
    EXPECT_TRUE(clock.sleeps().empty()) << delta;
  }
}

}  // namespace
}  // namespace workflow
