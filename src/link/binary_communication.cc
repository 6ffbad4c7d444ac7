#include "link/binary_communication.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/compile.h>

#include "base/log.h"
#include "link/failure_advice.h"
#include "link/silence_notice.h"
#include "serial/interrupt.h"

namespace device_link {

using base::Clock;
using protocol::BINARY_BAUD_RATES;
using protocol::BINARY_MODE_SENTENCE;
using protocol::binaryBaudIndex;
using protocol::crcMatches;
using protocol::createFrameAck;
using protocol::createFrameExit;
using protocol::createFramePing;
using protocol::createFrameSetBaudRate;
using protocol::Frame;
using protocol::FRAME_ACK;
using protocol::FRAME_NACK;
using protocol::frameBytes;
using protocol::FrameDecoder;
using protocol::frameTypeName;
using protocol::HEADER_SIZE;
using protocol::parseHeader;
using protocol::wireForm;
using protocol::ZORVA_EOL;
using zorva::Bytes;
using zorva::BytesView;

namespace log = base::log;

namespace {

// One line of the wire trace for a whole frame (header and payload, before the start byte and
// the escaping), sent or received.
// `good`: whether the frame's CRC matches, when the caller knows it already.
void traceFrame(std::string_view direction, BytesView bytes, int attempt,
                std::optional<bool> good = std::nullopt) {
  const Frame header = parseHeader(bytes);
  if (!good) good = crcMatches(bytes);
  // Compiled: a line for every frame of a transfer.
  log::wireFrame(fmt::format(FMT_COMPILE("{} {} seq={} length={} crc={} attempt={}/{}"), direction,
                             frameTypeName(header.type), header.seq, header.length,
                             *good ? "good" : "bad", attempt, BinaryCommunication::MAX_RETRY),
                 bytes, !*good || attempt > 1 || header.type == FRAME_NACK);
}

// The wire trace's line for an attempt's receive that ended without a frame, after `received`
// bytes.
void traceNoFrame(std::size_t received, int attempt) {
  constexpr int attempts = BinaryCommunication::MAX_RETRY;
  if (received >= BinaryCommunication::MAX_RECEIVE_BYTES) {
    log::wireEvent(fmt::format("Received no frame attempt={}/{}: {} bytes without one, giving up",
                               attempt, attempts, received),
                   true);
  } else if (received > 0) {
    log::wireEvent(fmt::format("Received no frame attempt={}/{}: {} bytes, then the read timeout",
                               attempt, attempts, received),
                   true);
  } else {
    log::wireEvent(
        fmt::format("Received nothing attempt={}/{}: the read timeout passed", attempt, attempts),
        true);
  }
}

}  // namespace

BinaryCommunication::BinaryCommunication(serial::SerialPort& serial, std::uint16_t seq,
                                         Clock& clock)
    : serial_(serial),
      seq_(seq),
      clock_(clock),
      startRate_(serial.baudrate()),
      uncaught_(std::uncaught_exceptions()),
      timeout_(linkSettings().timeout) {}

BinaryCommunication::RequestWait::RequestWait(BinaryCommunication& link)
    : reads_(
          link.serial_,
          std::exchange(link.begun_, std::nullopt).value_or(WaitBound(link.clock_, link.timeout_))),
      using_(link.reads_, reads_) {}

void BinaryCommunication::timedOut(const std::string& line, log::Level level) {
  log::write(level, line);
  timedOut_ = true;
}

std::optional<LeftInBinaryMode> BinaryCommunication::leftInBinaryMode() const {
  if (!inBinaryMode_) return std::nullopt;
  return LeftInBinaryMode{serial_.baudrate(), serial_.baudrate() != startRate_, startRate_, seq_,
                          silent_};
}

BinaryCommunication::~BinaryCommunication() {
  // Only a stop unwinding the session sends anything here; every other end is its owner's to
  // report (resetDevice(), leftInBinaryMode()).
  if (!inBinaryMode_ || std::uncaught_exceptions() <= uncaught_ || !serial::interruptionRequested())
    return;
  // A command stopped by the user leaves the device as it found it, out of binary mode: the
  // exit frame with its usual attempts while the device was answering, a few short ones when it
  // owed an answer at the stop; the stop is held off meanwhile (a second one still ends the
  // program at once).
  const serial::InterruptionHold hold;
  log::info(
      "Stopping: sending the exit frame so that the device leaves binary mode (up to {}); "
      "press Ctrl+C again to quit at once, which may leave the device in binary mode until "
      "reset_device is run or the device is powered off and on",
      silent_ ? SilenceNotice::span(QUICK_EXIT_ATTEMPTS * QUICK_EXIT_TIMEOUT)
              : fmt::format("{} attempts", MAX_RETRY));
  try {
    (void)resetDevice();
  } catch (const serial::SerialError& e) {
    // A destructor must not throw; the port failing now leaves nothing more to do.
    log::error("Exception {}", e.what());
    log::info("{}", portFailureLine(
                        e, serial_.name(),
                        LeftInBinaryMode{serial_.baudrate(), serial_.baudrate() != startRate_}));
  }
}

std::optional<Frame> BinaryCommunication::resetLeftDevice(serial::SerialPort& serial,
                                                          const LeftInBinaryMode& left) {
  BinaryCommunication link(serial, left.seq);
  link.startRate_ = left.startRate;
  link.silent_ = left.silent;
  link.inBinaryMode_ = true;
  const serial::InterruptionHold hold;
  log::info(
      "Sending the exit frame so that the device leaves binary mode (up to {}); press Ctrl+C "
      "twice to quit at once, which may leave the device in binary mode until reset_device is "
      "run or the device is powered off and on",
      left.silent ? SilenceNotice::span(QUICK_EXIT_ATTEMPTS * QUICK_EXIT_TIMEOUT)
                  : fmt::format("{} attempts", MAX_RETRY));
  // An answer to the request under way when the session ended would pass for the exit frame's.
  serial.resetInputBuffer();
  auto ack = link.resetDevice();
  link.inBinaryMode_ = false;  // said by resetDevice when unacknowledged; nothing more to send
  return ack;
}

void BinaryCommunication::enterIntoBinaryMode() {
  Bytes sentence(BINARY_MODE_SENTENCE);
  sentence.append(ZORVA_EOL);
  serial_.write(sentence);
  inBinaryMode_ = true;
  serial_.flush();
}

bool BinaryCommunication::sync() {
  SilenceNotice silence(serial_, MAX_RETRY, SilenceNotice::Link::binary);
  silence_ = &silence;
  struct Forget {
    SilenceNotice*& notice;
    ~Forget() { notice = nullptr; }
  } forget{silence_};
  int acknowledged = 0;
  if (findRate_) {
    std::vector<std::uint32_t> tried;
    if (findRate(tried)) {
      acknowledged = 1;
    } else {
      silence.searchedRates(std::move(tried));
    }
  }
  for (; acknowledged < NUM_PING; ++acknowledged) {
    if (!sendFrameAndReceiveAndRetry(createFramePing(seq_))) return false;
  }
  return true;
}

bool BinaryCommunication::findRate(std::vector<std::uint32_t>& tried) {
  const std::uint32_t given = serial_.baudrate();
  std::vector<std::uint32_t> rates{given};
  for (auto rate = std::rbegin(BINARY_BAUD_RATES); rate != std::rend(BINARY_BAUD_RATES); ++rate)
    if (*rate != given) rates.push_back(*rate);
  const WaitBound bound(clock_, timeout_);
  for (const std::uint32_t rate : rates) {
    if (bound.over()) break;
    if (rate != given) {
      if (!portTakesRate(serial_, rate)) continue;
      tried.push_back(rate);
      // A device in text mode at this rate takes it here; one in binary mode skips it.
      enterIntoBinaryMode();
    }
    BoundedReads reads(serial_, bound.within(clock_, RATE_SEARCH_WAIT));
    const UsingReads using_(reads_, reads);
    if (!reads.next()) break;
    const ReceivedFrame answer = sendFrameAndReceive(createFramePing(seq_));
    if (answer && answer->type == FRAME_ACK) {
      seq_ = static_cast<std::uint16_t>(seq_ + 1);
      if (rate != given)
        log::info("The device answers at {} bit/s (--speed auto; no answer at {} bit/s)", rate,
                  given);
      return true;
    }
  }
  serial_.setBaudrate(given);
  begun_ = bound;  // the pings that follow wait within what is left
  return false;
}

std::optional<Frame> BinaryCommunication::sendFrameAndReceiveAndRetry(BytesView frame,
                                                                      const AnswerCheck& usable) {
  RequestWait wait(*this);
  RequestNotice notice(serial_, frame, attempts_, wait.bound());
  if (silence_) silence_->setBound(wait.bound());
  AttemptTally tally;  // what the device did with each attempt, for the line after the last
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    if (!wait.next()) {
      timedOut(silence_ ? silence_->timedOutLine() : notice.timedOutLine(attempt));
      return std::nullopt;
    }
    auto answer = sendFrameAndReceive(frame, attempt + 1);
    if (answer && answer->type == FRAME_ACK) {
      if (!usable || usable(*answer)) {
        seq_ = static_cast<std::uint16_t>(seq_ + 1);
        timedOut_ = false;
        return answer;
      }
      notice.answered();  // damaged: sent again at once, as after a CRC mismatch
      ++tally.unfit;
      continue;
    }
    if (answer && answer->type == FRAME_NACK && untilRefused_) {
      refused_ = true;
      return std::nullopt;
    }
    tally.add(answer);
    if (!answer && untilSilent_) {  // resetDevice goes on with the short attempts
      unsettled_ = true;
      return std::nullopt;
    }
    if (!answer && !answer.garbled) {
      if (wait.bound().over()) continue;  // said at the next pass
      if (silence_) {
        silence_->silentAttempt(attempt + 1);
      } else {
        notice.silentAttempt(attempt + 1);
      }
    } else {
      notice.answered();
    }
  }
  log::error("Maximum number of retries reached for sendFrame");
  log::info("{}", unacknowledgedLine(frame, tally, serial_.name(), serial_.baudrate(), rateMoved_));
  return std::nullopt;
}

ReceivedFrame BinaryCommunication::sendFrameAndReceive(BytesView frame, int attempt) {
  attempt_ = attempt;
  current_ = frame;
  noteSent(frame);
  if (log::enabled(log::Level::debug) && frame.size() >= HEADER_SIZE)
    traceFrame("Sent", frame, attempt);
  silent_ = true;  // until a byte comes: a stop now finds the device owing an answer
  serial_.write(wireForm(frame));
  // The read timeout bounds the attempt; after a late answer is dropped, what is left of it.
  struct Restore {
    serial::SerialPort& port;
    double timeout;
    ~Restore() { port.setTimeout(timeout); }
  } restore{serial_, serial_.timeout()};
  const double deadline = clock_.now() + restore.timeout;
  matcher_.beginAttempt();
  // The attempt's time is over: a single unsure answer was this request's after all.
  const auto timeUp = [this]() -> ReceivedFrame {
    std::optional<Frame> unsure = matcher_.timeUp();
    if (!unsure) return {std::nullopt, matcher_.droppedLate()};
    return {std::move(*unsure), false};
  };
  for (;;) {
    waiting_ = true;
    ReceivedFrame answer = receiveFrame();
    waiting_ = false;
    if (received_ > 0) silent_ = false;
    if (!answer && !answer.garbled) return timeUp();
    const AnswerMatcher::Decision decision = matcher_.offer(answer);
    if (decision.late) {
      log::wireEvent(
          fmt::format("Dropped a late answer seq={} attempt={}/{}: it answers an earlier request",
                      *decision.late, attempt, MAX_RETRY),
          true);
    }
    if (decision.verdict == AnswerMatcher::Verdict::take) return answer;
    const double left = deadline - clock_.now();
    if (left <= 0) return timeUp();
    serial_.setTimeout(left);
  }
}

void BinaryCommunication::noteSent(BytesView frame) {
  if (frame.size() < HEADER_SIZE) return;
  const Frame header = parseHeader(frame);
  const AnswerMatcher::Sent sent = matcher_.noteSent(header.seq, header.type, waiting_);
  if (sent == AnswerMatcher::Sent::quietFirst) dropUntilQuiet();
  if (sent != AnswerMatcher::Sent::again) streamingSaid_ = false;
}

void BinaryCommunication::dropUntilQuiet() {
  struct Restore {
    serial::SerialPort& port;
    double timeout;
    ~Restore() { port.setTimeout(timeout); }
  } restore{serial_, serial_.timeout()};
  const double started = clock_.now();
  const double deadline = started + QUIET_AFTER_RESEND + restore.timeout;
  std::size_t dropped = std::exchange(unread_, {}).size();
  for (double left = deadline - started; left > 0 && dropped < MAX_RECEIVE_BYTES;
       left = deadline - clock_.now()) {
    serial_.setTimeout(std::min(QUIET_AFTER_RESEND, left));
    const std::size_t got =
        serial_.read(std::clamp<std::size_t>(serial_.inWaiting(), 1, MAX_RECEIVE_BYTES - dropped))
            .size();
    if (got == 0) break;
    dropped += got;
  }
  log::wireEvent(fmt::format("Waited {:.1f} s for the line to go quiet after a request sent again "
                             "(the device numbers its answers on its own): {} bytes dropped",
                             clock_.now() - started, dropped),
                 dropped > 0);
}

ReceivedFrame BinaryCommunication::receiveFrame() {
  received_ = 0;
  FrameDecoder decoder;
  const double started = clock_.now();
  while (received_ < MAX_RECEIVE_BYTES) {
    if (unread_.empty()) {
      // Within a payload, what has come already, never more than the frame still needs (the
      // bytes after it stay in the port); else, and when nothing has, one byte, waited for
      // within the read timeout. (A header is a few bytes: asking what waits costs more.)
      const std::size_t room = std::min(decoder.bytesLeft(), MAX_RECEIVE_BYTES - received_);
      const std::size_t waiting = room > HEADER_SIZE ? std::min(room, serial_.inWaiting()) : 0;
      // A stream of bytes ends at --timeout as silence would.
      if (received_ > 0 && reads_ && reads_->bound().over()) break;
      unread_ = serial_.read(std::max<std::size_t>(waiting, 1));
      if (unread_.empty()) break;
      // Bytes keep coming, each within the read timeout, but no frame: the receive has no
      // deadline of its own, so the user is told once per request.
      if (!streamingSaid_ &&
          clock_.now() - started >= std::max(serial_.timeout(), STREAMING_NOTICE_AFTER)) {
        streamingSaid_ = true;
        log::info("{}",
                  RequestNotice::streamingLine(RequestNotice::requestName(current_), serial_.name(),
                                               received_ + unread_.size(), clock_.now() - started));
      }
    }
    // A start byte amid the bytes begins a new frame, which may end before them: the rest waits
    // in unread_ for the next receive.
    const BytesView in(unread_);
    const std::size_t limit = std::min(in.size(), MAX_RECEIVE_BYTES - received_);
    std::size_t used = 0;
    FrameDecoder::Result result = FrameDecoder::Result::none;
    while (used < limit && result == FrameDecoder::Result::none) {
      used += decoder.pushPlain(in.substr(used, limit - used));
      if (used < limit) result = decoder.push(in[used++]);
    }
    received_ += used;
    unread_.erase(0, used);
    if (result == FrameDecoder::Result::none) continue;
    Frame frame = decoder.takeFrame();
    if (log::enabled(log::Level::debug))
      traceFrame("Received", frameBytes(frame), attempt_, result == FrameDecoder::Result::frame);
    if (result == FrameDecoder::Result::crcMismatch) return {std::nullopt, true};
    return {std::move(frame), false};
  }
  // Silence, or an answer cut off by the read timeout.
  traceNoFrame(received_, attempt_);
  return {std::nullopt, received_ > 0};
}

std::optional<Frame> BinaryCommunication::resetDevice() {
  log::info("Resetting device");
  std::optional<Frame> ack;
  // After a request that gave up at --timeout, only the short attempts.
  bool shortOnes = silent_ || timedOut_;
  if (!shortOnes) {
    // The usual attempts while the device answers; once one gets no byte at all or a damaged
    // answer, the short ones: the device may have acted on the exit frame, its answer damaged on
    // the way, and be in text mode now (or it is gone), which a whole read timeout of silence
    // without a word would only wait out.
    untilSilent_ = true;
    unsettled_ = false;
    ack = sendFrameAndReceiveAndRetry(createFrameExit(seq_));
    untilSilent_ = false;
    shortOnes = unsettled_ || timedOut_;
  }
  if (!ack && shortOnes) ack = quickReset();
  if (ack) {
    inBinaryMode_ = false;
  } else {
    // What the user must know next: the device may still be where a text command cannot reach
    // it, at a rate other than the one it was first spoken to at.
    const bool moved = serial_.baudrate() != startRate_;
    log::error(
        "The device did not acknowledge the exit frame: it may stay in binary mode{} until "
        "reset_device is run{} or it is powered off and on",
        moved ? fmt::format(" at {} bit/s", serial_.baudrate()) : "", moved ? " at that rate" : "");
  }
  return ack;
}

std::optional<Frame> BinaryCommunication::quickReset() {
  const double timeout = serial_.timeout();
  attempts_ = QUICK_EXIT_ATTEMPTS;
  serial_.setTimeout(std::min(timeout, QUICK_EXIT_TIMEOUT));
  // Its own bound is short: --timeout, which may have ended the request before, does not cut it.
  struct Restore {
    BinaryCommunication& link;
    double timeout;
    std::optional<int> bound;
    ~Restore() {
      link.attempts_ = MAX_RETRY;
      link.serial_.setTimeout(timeout);
      link.timeout_ = bound;
    }
  } restore{*this, timeout, std::exchange(timeout_, std::nullopt)};
  return sendFrameAndReceiveAndRetry(createFrameExit(seq_));
}

std::optional<std::uint8_t> BinaryCommunication::baudMapping(std::uint32_t baudrate) {
  return binaryBaudIndex(baudrate);
}

std::optional<Frame> BinaryCommunication::setBaudRate(std::uint32_t baudrate) {
  if (baudrate == FASTEST_BAUDRATE) return setFastestBaudRate();
  const auto index = baudMapping(baudrate);
  if (!index) {
    log::error("Wrong baudrate {}", baudrate);
    return std::nullopt;
  }
  auto ack = sendFrameAndReceiveAndRetry(createFrameSetBaudRate(seq_, *index));
  if (!ack) {
    log::error("Failed to change baudrate");
    return std::nullopt;
  }
  rateMoved_ = rateMoved_ || serial_.baudrate() != baudrate;
  serial_.setBaudrate(baudrate);
  log::info("Changed baudrate to {}", baudrate);
  clock_.sleep(RATE_CHANGE_PAUSE);
  return ack;
}

std::optional<Frame> BinaryCommunication::setFastestBaudRate() {
  const std::uint32_t current = serial_.baudrate();
  const char* why = "the fastest rate of the table";
  for (auto rate = std::rbegin(BINARY_BAUD_RATES);
       rate != std::rend(BINARY_BAUD_RATES) && *rate > current; ++rate) {
    // A rate the port cannot take is never asked of the device: it would be out of reach.
    if (!portTakesRate(serial_, *rate)) {
      why = "the fastest rate the port takes";
      continue;
    }
    serial_.setBaudrate(current);
    untilRefused_ = true;
    refused_ = false;
    auto ack = sendFrameAndReceiveAndRetry(createFrameSetBaudRate(seq_, *baudMapping(*rate)));
    untilRefused_ = false;
    if (ack) {
      rateMoved_ = rateMoved_ || current != *rate;
      serial_.setBaudrate(*rate);
      log::info("Changed baudrate to {}", *rate);
      log::info("--binary_baudrate auto: {} bit/s, the fastest rate the device takes", *rate);
      clock_.sleep(RATE_CHANGE_PAUSE);
      return ack;
    }
    if (!refused_) {
      // No answer at all, or only damaged ones: a device that does not answer is not asked again.
      log::error("Failed to change baudrate");
      return std::nullopt;
    }
    why = "the fastest rate the device takes";
    log::info("The device does not take {} bit/s", *rate);
  }
  log::info("--binary_baudrate auto: the link stays at {} bit/s, {}", current, why);
  return std::nullopt;
}

ReceivedFrame BinaryCommunicationStub::receiveFrame() {
  return {parseHeader(createFrameAck(seq_)), false};
}

}  // namespace device_link
