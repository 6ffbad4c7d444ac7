#pragma once

// Which request of the binary link an answer belongs to. The device answers in order, but an
// answer may come late: after the attempt it answers waited out its read timeout, during the
// resend, or during the next request after a stop cut a wait short. The matcher remembers the
// recent requests, what each may still owe, and tells an answer to the current request from a
// late one by the number it carries. Pure: no port, no log, no clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "protocol/binary_frame.h"

namespace device_link {

class AnswerMatcher {
 public:
  // Requests remembered for telling a late answer from the answer to the current request.
  static constexpr std::size_t SENT_HISTORY = 16;

  // What noteSent found the frame to be: another attempt of the current request, or the first
  // of a new one; quietFirst when the request before may still answer one of its attempts and
  // the device numbers its answers on its own, so that nothing would tell that late answer from
  // the new request's: the caller drops what comes until the line is quiet before sending.
  enum class Sent { again, next, quietFirst };
  // Notes an attempt about to go out, numbered `seq`, of frame type `type`. `waitCutShort`: the
  // wait of the attempt before was cut short (by a stop), so that request owes its answer.
  Sent noteSent(std::uint16_t seq, std::uint8_t type, bool waitCutShort);

  // Whom an answer that names `number` (numberOf), a sound frame that came while the current
  // request waits, answers. earlier: an earlier request's number. unsure: the current number
  // while an earlier request with that same number (a select before the info request, a request
  // cut short before the exit frame) may still be answered; the device answers in order, so of
  // two such answers the first is the earlier request's. current otherwise, also for an answer
  // that names no recent request.
  enum class Freshness { current, earlier, unsure };
  // The sequence number of a recent request that `answer` names: its header's, else the one its
  // payload begins with (the number of the frame acknowledged, for a device that numbers its
  // frames on its own but says which one it answers); nothing when it names none.
  [[nodiscard]] std::optional<std::uint16_t> numberOf(const protocol::Frame& answer) const;
  [[nodiscard]] Freshness freshnessOf(std::optional<std::uint16_t> number) const;

  // One attempt's answers, from beginAttempt() on. offer() takes each thing that came: a sound
  // frame, or nothing for bytes without one (a CRC mismatch, garbage). wait: keep waiting
  // within the attempt (a late answer dropped, or an unsure one held); take: the attempt ends
  // with what was offered. `late`: the number of an answer dropped as an earlier request's, for
  // the wire trace.
  enum class Verdict { wait, take };
  struct Decision {
    Verdict verdict;
    std::optional<std::uint16_t> late;
  };
  void beginAttempt();
  Decision offer(const std::optional<protocol::Frame>& answer);
  // The attempt's time is over: an unsure answer held was the current request's after all.
  [[nodiscard]] std::optional<protocol::Frame> timeUp();
  // Whether the attempt dropped a late answer.
  [[nodiscard]] bool droppedLate() const { return dropped_; }

 private:
  // A request sent lately: its sequence number and type, and how many of its attempts may still
  // be answered. Once a later request is sent, at most one: the answer to a wait that a stop cut
  // short, or one still on its way from a device that answered this request late. A request
  // whose every attempt waited out its read timeout in silence owes nothing: a device that
  // answers at all would have answered an earlier attempt during a later one.
  struct SentFrame {
    std::uint16_t seq;
    std::uint8_t type;
    int owed;               // attempts sent without an answer seen
    bool answered = false;  // some attempt got bytes back
  };
  // The current request got an answer.
  void answered();
  // The earlier requests numbered as the current one owe no answer any more.
  void settleEarlier();

  std::deque<SentFrame> sent_;  // oldest first; the current request last
  // The last answer taken named no recent request: the device numbers its answers on its own.
  bool unnumbered_ = false;
  // Of the attempt under way: an answer with the current number while an earlier request of the
  // same number may still be answered (the first of two such answers is the earlier one's, a
  // single one is this one's), and whether a late answer was dropped.
  std::optional<protocol::Frame> unsure_;
  bool dropped_ = false;
};

}  // namespace device_link
