/*
 * Sends sentences to the device and sifts the lines that come back for the one that answers. Each
 * wait (sync, one rate of the search, a property question) builds a BoundedReads and puts it in
 * reads_, where readLine consults it before every byte, so the calls in between need no limit
 * passed in. sync relies on ping and, with the rate search on, on findRate; the property calls
 * write one sentence and read until an answer or a limit. setBaudrate alone waits for no answer.
 */
#include "link/text_communication.h"

#include <algorithm>
#include <iterator>

#include "base/log.h"
#include "link/silence_notice.h"

namespace device_link {

using base::Clock;
using protocol::answersProperty;
using protocol::deviceLine;
using protocol::isPropertyError;
using protocol::PING_ACK_SENTENCE;
using protocol::PING_SENTENCE;
using protocol::propertyAnswerValue;
using protocol::readPropertySentence;
using protocol::setPropertySentence;
using protocol::setTextBaudSentence;
using protocol::TEXT_BAUD_RATES;
using protocol::textBaudIndex;
using protocol::ZORVA_EOL;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace log = base::log;

// Both settings are copied here; on an existing link only setWaitBound and setFindRate change
// them.
TextCommunication::TextCommunication(serial::SerialPort& serial, Clock& clock)
    : serial_(serial),
      clock_(clock),
      timeout_(linkSettings().timeout),
      findRate_(linkSettings().findRate) {}

void TextCommunication::transmitSentence(BytesView data) {
  log::debug("Sent: {}", bytesLiteral(data));
  Bytes line(data);
  line.append(ZORVA_EOL);
  if (serial_.write(line) != line.size()) {
    log::error("Sentence wasn't sent [{}]", bytesLiteral(data));
  }
}

Bytes TextCommunication::readLine(const std::atomic<bool>* stopEvent) {
  Bytes line;
  while (line.size() < MAX_LINE_LENGTH) {
    if (reads_ && !reads_->next()) break;  // the wait's bound has passed
    // Single bytes let the read stop right behind CR LF, so the next line stays in the port for
    // the next call.
    const Bytes in = serial_.read(1);
    if (in.empty()) break;
    // Looked at only after a read has brought a byte; that byte is then dropped, not added to the
    // line.
    if (stopEvent && stopEvent->load()) break;
    line += in;
    if (line.ends_with(ZORVA_EOL)) break;
  }
  log::debug("Read {}", bytesLiteral(line));
  return line;
}

void TextCommunication::discardAll() {
  for (std::size_t discarded = 0; discarded < MAX_DISCARD;) {
    const std::size_t waiting = serial_.inWaiting();
    if (waiting == 0) return;
    const Bytes ignored = serial_.read(waiting);
    log::debug("Ignoring {}", bytesLiteral(ignored));
    // A read that brings nothing although bytes were reported counts as one, so the loop still
    // reaches its limit.
    discarded += std::max<std::size_t>(ignored.size(), 1);
  }
}

TextCommunication::Ping TextCommunication::ping(const std::atomic<bool>* stopEvent) {
  static const Bytes ack = deviceLine(PING_ACK_SENTENCE);
  transmitSentence(PING_SENTENCE);
  for (int lines = 0; lines < MAX_LINES_PER_ATTEMPT; ++lines) {
    const Bytes line = readLine(stopEvent);
    // The whole line must match, checksum and CR LF included; an acknowledgement behind other
    // bytes on the same line does not count.
    if (line == ack) return Ping::acknowledged;
    // With nothing waiting after a line the attempt is over: the caller pings again instead of
    // sitting through another read timeout.
    if (serial_.inWaiting() == 0) {
      log::debug("No more lines waiting");
      // Not a byte within the read timeout.
      return lines == 0 && line.empty() ? Ping::silent : Ping::unanswered;
    }
    if (reads_ && reads_->bound().over()) break;
  }
  return Ping::unanswered;
}

bool TextCommunication::findRate(const std::atomic<bool>* stopEvent, const WaitBound& bound,
                                 std::vector<std::uint32_t>& tried) {
  const std::uint32_t given = serial_.baudrate();
  for (auto rate = std::rbegin(TEXT_BAUD_RATES); rate != std::rend(TEXT_BAUD_RATES); ++rate) {
    if (*rate == given) continue;
    if ((stopEvent && stopEvent->load()) || bound.over()) break;
    if (!portTakesRate(serial_, *rate)) continue;
    // Input from before this rate's ping must not be read as its answer.
    discardAll();
    tried.push_back(*rate);
    BoundedReads reads(serial_, bound.within(clock_, RATE_SEARCH_WAIT));
    // Declared after the reads it refers to and so destroyed before them; keep this order wherever
    // the pair appears.
    const UsingReads using_(reads_, reads);
    if (ping(stopEvent) == Ping::acknowledged) {
      log::info("The device answers at {} bit/s (--speed auto; no answer at {} bit/s)", *rate,
                given);
      return true;
    }
  }
  // Reached when no rate was acknowledged, on a stop or once the bound is over: sync's further
  // pings need the port's first rate again.
  serial_.setBaudrate(given);
  discardAll();
  return false;
}

bool TextCommunication::sync(const std::atomic<bool>* stopEvent) {
  discardAll();
  // One bound spans all attempts and the rate search. With 40 s and a read timeout of 15 s, a
  // silent device gets reads of 15, 15 and 10 s, and no fourth ping.
  const WaitBound bound(clock_, timeout_);
  BoundedReads reads(serial_, bound);
  const UsingReads using_(reads_, reads);
  SilenceNotice silence(serial_, SYNC_ATTEMPTS, SilenceNotice::Link::text, bound);
  for (int attempt = 0; attempt < SYNC_ATTEMPTS && !bound.over(); ++attempt) {
    if (stopEvent && stopEvent->load()) return false;
    Ping answer = Ping::unanswered;
    if (attempt == 0 && findRate_) {
      // The port's own rate first, as briefly as the others.
      BoundedReads first(serial_, bound.within(clock_, RATE_SEARCH_WAIT));
      const UsingReads firstUsing(reads_, first);
      answer = ping(stopEvent);
    } else {
      answer = ping(stopEvent);
    }
    // Tested before the bound, so an acknowledgement that comes just as time runs out still
    // counts.
    if (answer == Ping::acknowledged) return true;
    if (attempt == 0 && findRate_) {
      std::vector<std::uint32_t> tried;
      if (findRate(stopEvent, bound, tried)) return true;
      // Handed over before silentAttempt below, whose line can then name these rates.
      silence.searchedRates(std::move(tried));
    }
    if (answer == Ping::silent && !bound.over()) silence.silentAttempt(attempt + 1);
  }
  if (bound.over()) log::error("{}", silence.timedOutLine());
  return false;
}

std::optional<Bytes> TextCommunication::readConfiguration(BytesView parameter, double maxTime) {
  BoundedReads reads(serial_, WaitBound(clock_, timeout_));
  const UsingReads using_(reads_, reads);
  transmitSentence(readPropertySentence(parameter));
  for (;;) {
    const Bytes line = readLine();
    if (isPropertyError(line)) return std::nullopt;
    if (answersProperty(line, parameter)) return propertyAnswerValue(line);
    // The line just read is judged before either limit, so an answer that arrives late is still
    // taken. This bound comes before maxTime so that the ERROR line appears even when both have
    // passed.
    if (reads.bound().over()) {
      const int seconds = reads.bound().timeout().value_or(0);
      log::error(
          "The device did not answer the question for property {} on {} within {} "
          "(--timeout {})",
          bytesLiteral(parameter), serial_.name().empty() ? "the port" : serial_.name(),
          SilenceNotice::span(seconds), seconds);
      return std::nullopt;
    }
    // Checked only between lines: with a 15 s read timeout and 5 s allowed, a silent device holds
    // the call for 15 s unless the bound caps the read.
    if (clock_.now() > maxTime) return std::nullopt;
  }
}

std::optional<Bytes> TextCommunication::setConfiguration(BytesView parameter, BytesView value,
                                                         double maxTime) {
  BoundedReads reads(serial_, WaitBound(clock_, timeout_));
  const UsingReads using_(reads_, reads);
  transmitSentence(setPropertySentence(parameter, value));
  for (;;) {
    // The caller's value is returned, not the one in the answer, and the two are not compared. An
    // error answer is passed over like an unrelated line.
    if (answersProperty(readLine(), parameter)) return Bytes(value);
    if (reads.bound().over() || clock_.now() > maxTime) return std::nullopt;
  }
}

std::optional<std::int64_t> TextCommunication::setConfiguration(BytesView parameter,
                                                                std::int64_t value,
                                                                double maxTime) {
  if (!setConfiguration(parameter, std::to_string(value), maxTime)) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> TextCommunication::baudMapping(std::uint32_t baudrate) {
  return textBaudIndex(baudrate);
}

void TextCommunication::setBaudrate(std::uint32_t baudrate) {
  // Looked up before the port is touched, so a refused rate leaves it as it was.
  const auto index = baudMapping(baudrate);
  if (!index) {
    log::error("Wrong baudrate {}", baudrate);
    return;
  }
  const Bytes sentence = setTextBaudSentence(*index);
  // The device may listen at any rate of the table, so the sentence goes out at each of them.
  for (std::uint32_t rate : TEXT_BAUD_RATES) {
    log::info("Setting baudrate {} on {}", baudrate, rate);
    serial_.setBaudrate(rate);
    clock_.sleep(BAUD_SETTLE);
    transmitSentence(sentence);
    // Drops whatever came in at this rate before the port moves to the next.
    discardAll();
  }
  clock_.sleep(BAUD_SETTLE);
  // The loop leaves the port at the table's last rate, whatever rate was asked for.
  serial_.setBaudrate(baudrate);
  discardAll();
  serial_.resetInputBuffer();
  serial_.resetOutputBuffer();
}

}  // namespace device_link
