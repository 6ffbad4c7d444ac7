/*
 * Checks how late answers are told from current ones, first on the matcher alone and then through
 * a whole download. The table test feeds scripted steps to run(), which calls the matcher in the
 * order the link does and turns each result into text to compare. A second test fills the history
 * past its limit. The last lets a scripted device answer page requests under three ways of
 * numbering, and looks at the data, the number of frames sent and the logged waits for quiet.
 */
#include "link/answer_matcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/binary_communication.h"
#include "link/flash.h"
#include "protocol/binary_answer.h"
#include "support/link_fixture.h"
#include "support/log_capture.h"
#include "zorva/bytes.h"

namespace device_link {

using protocol::createAnswerAck;
using protocol::createFrameAck;
using protocol::Frame;
using protocol::FRAME_ACK;
using protocol::FRAME_GETRECORDINFO;
using protocol::FRAME_PING;
using protocol::FRAME_SELECTRECORD;
using protocol::wireForm;
using zorva::Bytes;

namespace log = base::log;

namespace {

using testsupport::LinkFixture;
using testsupport::LogCapture;

// What the matcher makes of each event of an exchange, as text: a table row reads as the wire.
struct Step {
  enum What { send, answer, answerInPayload, garbled, timeUp } what;
  std::uint16_t seq = 0;  // send: the request's; answer: the number the answer carries
  std::uint8_t type = FRAME_PING;
  bool cutShort = false;  // send: a stop cut the wait of the attempt before short
  const char* expected = "";
};

// A send goes through noteSent and then beginAttempt, so a held answer or a dropped mark does not
// reach the next attempt; the history stays in the matcher between calls.
std::string run(AnswerMatcher& matcher, const Step& step) {
  const auto decided = [](const AnswerMatcher::Decision& d) {
    std::string text = d.verdict == AnswerMatcher::Verdict::take ? "take" : "wait";
    // Present with either verdict: "wait, late 1" is an answer dropped on sight, "take, late 5" a
    // held one given up when a second came.
    if (d.late) text += ", late " + std::to_string(*d.late);
    return text;
  };
  Frame frame;
  frame.type = FRAME_ACK;
  switch (step.what) {
    case Step::send: {
      const auto sent = matcher.noteSent(step.seq, step.type, step.cutShort);
      matcher.beginAttempt();
      return sent == AnswerMatcher::Sent::again  ? "again"
             : sent == AnswerMatcher::Sent::next ? "next"
                                                 : "quiet first";
    }
    case Step::answer:
      frame.seq = step.seq;
      return decided(matcher.offer(frame));
    case Step::answerInPayload:
      frame.seq = 0x9999;  // the device's own number
      zorva::putU16le(frame.payload, step.seq);
      return decided(matcher.offer(frame));
    case Step::garbled:
      return decided(matcher.offer(std::nullopt));
    case Step::timeUp: {
      const auto held = matcher.timeUp();
      if (held) return "held " + std::to_string(held->seq);
      // timeUp() leaves the dropped mark alone, so it can still be read here; beginAttempt()
      // clears it.
      return matcher.droppedLate() ? "nothing, dropped late" : "nothing";
    }
  }
  return "";
}

// In the cut-short row with a single answer, the select owes 1, so answer 5 is held; time running
// out hands it over and clears that debt. Once request 6 is out, another 5 is an earlier number
// and is dropped. In the row answered on a resend, owed goes 1, 2, then back to 1 with the answer,
// and as 0x9000 names no request, the next send reports quiet first.
TEST(AnswerMatcher, TellsTheCurrentAnswerFromALateOne) {
  // Both are sent as number 5 below, so the differing type alone makes noteSent see a new request.
  constexpr std::uint8_t SELECT = FRAME_SELECTRECORD, INFO = FRAME_GETRECORDINFO;
  const struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"an echoed answer in time",
       {{Step::send, 1, FRAME_PING, false, "next"}, {Step::answer, 1, 0, false, "take"}}},
      {"a resend is the same request",
       {{Step::send, 1, FRAME_PING, false, "next"},
        {Step::timeUp, 0, 0, false, "nothing"},
        {Step::send, 1, FRAME_PING, false, "again"},
        {Step::answer, 1, 0, false, "take"}}},
      {"the late answer to the request before is dropped, the wait goes on",
       {{Step::send, 1, FRAME_PING, false, "next"},
        {Step::answer, 1, 0, false, "take"},
        {Step::send, 2, FRAME_PING, false, "next"},
        {Step::answer, 1, 0, false, "wait, late 1"},
        {Step::answer, 2, 0, false, "take"}}},
      {"a late answer named in the payload",
       {{Step::send, 1, FRAME_PING, false, "next"},
        {Step::answer, 1, 0, false, "take"},
        {Step::send, 2, FRAME_PING, false, "next"},
        {Step::answerInPayload, 1, 0, false, "wait, late 1"},
        {Step::timeUp, 0, 0, false, "nothing, dropped late"}}},
      {"an answer naming no recent request is the current one's",
       {{Step::send, 1, FRAME_PING, false, "next"}, {Step::answer, 7, 0, false, "take"}}},
      {"garbled bytes end the attempt",
       {{Step::send, 1, FRAME_PING, false, "next"}, {Step::garbled, 0, 0, false, "take"}}},
      {"same number after a wait cut short: of two answers the first is the earlier request's",
       {{Step::send, 5, SELECT, false, "next"},
        {Step::send, 5, INFO, true, "next"},
        {Step::answer, 5, 0, false, "wait"},
        {Step::answer, 5, 0, false, "take, late 5"}}},
      {"same number after a wait cut short: a single answer is this request's",
       {{Step::send, 5, SELECT, false, "next"},
        {Step::send, 5, INFO, true, "next"},
        {Step::answer, 5, 0, false, "wait"},
        {Step::timeUp, 0, 0, false, "held 5"},
        {Step::send, 6, FRAME_PING, false, "next"},
        {Step::answer, 5, 0, false, "wait, late 5"}}},
      {"same number after a request answered in silence owes nothing",
       {{Step::send, 5, SELECT, false, "next"},
        {Step::timeUp, 0, 0, false, "nothing"},
        {Step::send, 5, INFO, false, "next"},
        {Step::answer, 5, 0, false, "take"}}},
      {"a device of its own numbers answered a resend: quiet before the next request",
       {{Step::send, 1, FRAME_PING, false, "next"},
        {Step::timeUp, 0, 0, false, "nothing"},
        {Step::send, 1, FRAME_PING, false, "again"},
        {Step::answer, 0x9000, 0, false, "take"},
        {Step::send, 2, FRAME_PING, false, "quiet first"},
        {Step::answer, 0x9001, 0, false, "take"},
        {Step::send, 3, FRAME_PING, false, "next"}}},
      {"a device of its own numbers whose every attempt got an answer never waits for quiet",
       {{Step::send, 1, FRAME_PING, false, "next"},
        {Step::garbled, 0, 0, false, "take"},
        {Step::send, 1, FRAME_PING, false, "again"},
        {Step::answer, 0x9000, 0, false, "take"},
        {Step::send, 2, FRAME_PING, false, "next"}}},
      {"a device of its own numbers that answers at once never waits for quiet",
       {{Step::send, 1, FRAME_PING, false, "next"},
        {Step::answer, 0x9000, 0, false, "take"},
        {Step::send, 2, FRAME_PING, false, "next"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row: history, debts and the numbering flag would otherwise leak into the next
    // one.
    AnswerMatcher matcher;
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(run(matcher, c.steps[i]), c.steps[i].expected) << "step " << i;
  }
}

TEST(AnswerMatcher, RemembersTheLastSixteenRequests) {
  const auto answer = [](std::uint16_t seq) {
    Frame frame;
    frame.seq = seq;
    frame.type = FRAME_ACK;
    return frame;
  };
  AnswerMatcher matcher;
  // Sends 1 to 17; the seventeenth pushes request 1 out, leaving 2 to 17.
  for (std::uint16_t seq = 1; seq <= AnswerMatcher::SENT_HISTORY + 1; ++seq) {
    (void)matcher.noteSent(seq, FRAME_PING, false);
    matcher.beginAttempt();
    (void)matcher.offer(answer(seq));
  }
  EXPECT_EQ(matcher.numberOf(answer(1)), std::nullopt);
  EXPECT_EQ(matcher.numberOf(answer(2)), 2);
  // 2 is the oldest kept. Its request was answered and owes nothing, yet its number differs from
  // the current 17, which is enough for earlier.
  EXPECT_EQ(matcher.freshnessOf(2), AnswerMatcher::Freshness::earlier);
  EXPECT_EQ(matcher.freshnessOf(std::nullopt), AnswerMatcher::Freshness::current);
}

// A device answers the first request late, after its read timeout: the late answer comes during
// the resend, ahead of the answer to that, both carrying page 0. Whatever the device numbers,
// the second request gets page 1: the second answer to page 0 is dropped, by the number it
// carries (in its header, or at the start of its payload), or, when it carries none of ours, in
// the quiet the link waits for before the next request. A device that answers in time never
// pays for that wait.
TEST(AnswerMatcher, NoAnswerIsTakenForTheNextRequestWhateverTheDeviceNumbers) {
  enum class Numbers { echoed, inPayload, own };
  struct Case {
    const char* name;
    Numbers numbers;
    bool late;
    bool quiet;  // the link waited for the line to go quiet
  } cases[] = {
      {"echoed", Numbers::echoed, true, false},
      {"in the payload only", Numbers::inPayload, true, false},
      {"its own", Numbers::own, true, true},
      {"its own, in time", Numbers::own, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture(log::Level::debug);
    LinkFixture f;
    // Has to stay clear of the link's own request numbers: a match would pass for an echoed one.
    std::uint16_t own = 0x9000;
    const auto answer = [&](const Frame& request) {
      // Page 0 gives AAA, page 1 BBB: an answer taken for the wrong request shows in the
      // downloaded data.
      const Bytes page(3, static_cast<char>('A' + zorva::getU32le(request.payload, 0)));
      if (c.numbers == Numbers::echoed) return wireForm(createAnswerAck(request.seq, page));
      if (c.numbers == Numbers::own) return wireForm(createAnswerAck(own++, page));
      Bytes payload;
      zorva::putU16le(payload, request.seq);
      return wireForm(createFrameAck(own++, payload + page));
    };
    f.device.setResponder([&](const Frame& request) -> Bytes {
      if (!c.late) return answer(request);
      // The count takes in the request being answered: 1 is the first request, 2 its resend.
      switch (f.device.frames().size()) {
        case 1:
          return "";  // answered late, with the resend
        case 2:
          // Both answers come in one go; the first ends the resend's wait, and the second is left
          // over for the request for page 1 to meet.
          return answer(f.device.frames().front()) + answer(request);
        default:
          return answer(request);
      }
    });
    EXPECT_EQ(Flash(f.link).download(3, 3), "AAABBBCCC");
    // Late: page 0 twice, then pages 1 and 2, makes 4. A further resend caused by a dropped answer
    // would show here.
    EXPECT_EQ(f.device.frames().size(), c.late ? 4u : 3u);
    std::size_t quiet = 0;
    // Matches the text dropUntilQuiet() logs, so the two must change together.
    for (const auto& line : capture.lines())
      quiet += line.find("for the line to go quiet") != std::string::npos;
    // One wait is enough: noteSent clears the debt when it reports quiet first, and pages 1 and 2
    // are answered on their first attempt.
    EXPECT_EQ(quiet, c.quiet ? 1u : 0u);
  }
}

}  // namespace
}  // namespace device_link
