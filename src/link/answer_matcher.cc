/*
 * Decides whether an answer is taken, dropped or held back, from the numbers it carries and what
 * past requests still owe. An attempt runs through noteSent, beginAttempt, offer for whatever
 * arrives, and timeUp when the wait ends. They share sent_, whose owed counts go up with an
 * attempt and down with an answer taken; an earlier request still owing one makes an equal number
 * ambiguous.
 */
#include "link/answer_matcher.h"

#include <algorithm>
#include <utility>

#include "protocol/binary_answer.h"

namespace device_link {

using protocol::ANSWER_SEQ_SIZE;
using protocol::Frame;

AnswerMatcher::Sent AnswerMatcher::noteSent(std::uint16_t seq, std::uint8_t type,
                                            bool waitCutShort) {
  Sent sent = Sent::again;
  if (sent_.empty() || sent_.back().seq != seq || sent_.back().type != type) {
    sent = Sent::next;
    if (!sent_.empty()) {
      SentFrame& earlier = sent_.back();
      // A request sent twice and answered once has owed 2 - 1 = 1: its other answer may still
      // come. One never answered is cleared to 0, unless its wait was cut short.
      earlier.owed = waitCutShort ? 1 : earlier.answered ? std::min(earlier.owed, 1) : 0;
      // Nothing in such a device's answers tells a late one from the next request's: it must
      // come before the next request goes out.
      if (earlier.owed > 0 && unnumbered_) {
        sent = Sent::quietFirst;
        earlier.owed = 0;
      }
    }
    sent_.push_back({seq, type, 0});
    if (sent_.size() > SENT_HISTORY) sent_.pop_front();
  }
  // Counts this attempt, first or resent, which is why a new entry starts at 0.
  ++sent_.back().owed;
  return sent;
}

std::optional<std::uint16_t> AnswerMatcher::numberOf(const Frame& answer) const {
  const auto recent = [this](std::uint16_t seq) {
    return std::any_of(sent_.begin(), sent_.end(),
                       [seq](const SentFrame& sent) { return sent.seq == seq; });
  };
  if (recent(answer.seq)) return answer.seq;
  if (answer.payload.size() >= ANSWER_SEQ_SIZE) {
    const std::uint16_t acknowledged = zorva::getU16le(answer.payload, 0);
    if (recent(acknowledged)) return acknowledged;
  }
  return std::nullopt;
}

AnswerMatcher::Freshness AnswerMatcher::freshnessOf(std::optional<std::uint16_t> number) const {
  if (sent_.empty() || !number) return Freshness::current;
  const SentFrame& current = sent_.back();
  // Nearest first, skipping the current request; an entry that shares its number but owes nothing
  // does not end the search.
  for (auto earlier = sent_.rbegin() + 1; earlier != sent_.rend(); ++earlier) {
    if (earlier->seq != *number) continue;
    if (*number != current.seq) return Freshness::earlier;
    if (earlier->owed > 0) return Freshness::unsure;
  }
  return Freshness::current;
}

void AnswerMatcher::beginAttempt() {
  unsure_.reset();
  dropped_ = false;
}

AnswerMatcher::Decision AnswerMatcher::offer(const std::optional<Frame>& answer) {
  const std::optional<std::uint16_t> number = answer ? numberOf(*answer) : std::nullopt;
  const Freshness freshness = answer ? freshnessOf(number) : Freshness::current;
  if (freshness == Freshness::earlier) {
    dropped_ = true;
    return {Verdict::wait, number};
  }
  // Only the first unsure answer is held; with one held already, a second falls through and is
  // taken.
  if (freshness == Freshness::unsure && !unsure_) {
    unsure_ = answer;
    return {Verdict::wait, std::nullopt};
  }
  Decision decision{Verdict::take, std::nullopt};
  if (unsure_) {
    // A second answer came: the first was the earlier request's.
    settleEarlier();
    decision.late = sent_.back().seq;
    unsure_.reset();
  }
  answered();
  // Garbled bytes say nothing about numbering, so the flag keeps its value.
  if (answer) unnumbered_ = !number;
  return decision;
}

std::optional<Frame> AnswerMatcher::timeUp() {
  if (!unsure_) return std::nullopt;
  settleEarlier();
  answered();
  unnumbered_ = false;
  return std::exchange(unsure_, std::nullopt);
}

void AnswerMatcher::answered() {
  if (sent_.empty()) return;
  sent_.back().owed = std::max(0, sent_.back().owed - 1);
  sent_.back().answered = true;
}

void AnswerMatcher::settleEarlier() {
  const std::uint16_t seq = sent_.back().seq;
  // back() above needs a non-empty history: both callers hold an unsure answer, which freshnessOf
  // yields only when there is one.
  for (auto earlier = sent_.rbegin() + 1; earlier < sent_.rend(); ++earlier)
    if (earlier->seq == seq) earlier->owed = 0;
}

}  // namespace device_link
