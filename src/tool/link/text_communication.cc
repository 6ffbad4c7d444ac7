/*
 * Exchanges sentences with the device over the text link: each goes out with a line end, and
 * answers are read byte by byte into lines that are matched against what was asked. Lines that do
 * not match are passed over, so other output of the device may come in between. sync bounds its
 * wait by attempts and lines, the configuration calls by a point in time.
 */
#include "tool/link/text_communication.h"

#include <algorithm>
#include <iterator>

#include "tool/base/log.h"
#include "tool/link/silence_notice.h"

namespace tool {

TextCommunication::TextCommunication(serial::SerialPort& serial, Clock& clock)
    : serial_(serial), clock_(clock) {}

void TextCommunication::transmitSentence(BytesView data) {
  log::debug("Sent: {}", bytesLiteral(data));
  Bytes line(data);
  line.append(ZORVA_EOL);
  // A short write is only logged. The caller is not told and notices it by the answer that does
  // not come.
  if (serial_.write(line) != line.size()) {
    log::error("Sentence wasn't sent [{}]", bytesLiteral(data));
  }
}

// A line ends at ZORVA_EOL, at MAX_LINE_LENGTH, at a read that brought nothing, or at a stop. The
// result may therefore be partial or empty, and callers must compare it whole.
Bytes TextCommunication::_readline(const std::atomic<bool>* stop_event) {
  Bytes line;
  while (line.size() < MAX_LINE_LENGTH) {
    const Bytes in = serial_.read(1);
    if (in.empty()) break;
    // Tested after the read, so a stop takes effect once that read returns, and the byte just read
    // is dropped.
    if (stop_event && stop_event->load()) break;
    line += in;
    if (line.ends_with(ZORVA_EOL)) break;
  }
  log::debug("Read {}", bytesLiteral(line));
  return line;
}

void TextCommunication::_discardAll() {
  for (std::size_t discarded = 0; discarded < MAX_DISCARD;) {
    const std::size_t waiting = serial_.inWaiting();
    if (waiting == 0) return;
    const Bytes ignored = serial_.read(waiting);
    log::debug("Ignoring {}", bytesLiteral(ignored));
    // An empty read counts as one byte; otherwise a port that reports waiting bytes but delivers
    // none would keep this loop going forever.
    discarded += std::max<std::size_t>(ignored.size(), 1);
  }
}

bool TextCommunication::sync(const std::atomic<bool>* stop_event) {
  // Bytes from before the first ping must not be read as lines of its answer.
  _discardAll();
  Bytes ack = deviceLine(PING_ACK_SENTENCE);
  SilenceNotice silence(serial_, SYNC_ATTEMPTS, SilenceNotice::Link::text);
  for (int attempt = 0; attempt < SYNC_ATTEMPTS; ++attempt) {
    if (stop_event && stop_event->load()) break;
    transmitSentence(PING_SENTENCE);
    for (int lines = 0; lines < MAX_LINES_PER_ATTEMPT; ++lines) {
      const Bytes line = _readline(stop_event);
      if (line == ack) return true;
      // Reads on only while more bytes wait. With none waiting, a new ping is worth more than
      // another full read timeout.
      if (serial_.inWaiting() == 0) {
        log::debug("No more lines waiting");
        // Not a byte within the read timeout.
        if (lines == 0 && line.empty()) silence.silentAttempt(attempt + 1);
        break;
      }
    }
  }
  return false;
}

// `maxTime` is a reading of the clock, not a duration. It is tested after a line was read and did
// not match, so at least one line is always read and the call may overrun by one read.
std::optional<Bytes> TextCommunication::readConfiguration(BytesView parameter, double maxTime) {
  transmitSentence(readPropertySentence(parameter));
  for (;;) {
    const Bytes line = _readline();
    if (isPropertyError(line)) return std::nullopt;
    if (answersProperty(line, parameter)) return propertyAnswerValue(line);
    if (clock_.now() > maxTime) return std::nullopt;
  }
}

std::optional<Bytes> TextCommunication::setConfiguration(BytesView parameter, BytesView value,
                                                         double maxTime) {
  transmitSentence(setPropertySentence(parameter, value));
  for (;;) {
    // Any answer for the parameter counts as success; the result is the value asked for, not the
    // one in the answer.
    if (answersProperty(_readline(), parameter)) return Bytes(value);
    if (clock_.now() > maxTime) return std::nullopt;
  }
}

std::optional<std::int64_t> TextCommunication::setConfiguration(BytesView parameter,
                                                                std::int64_t value,
                                                                double maxTime) {
  if (!setConfiguration(parameter, std::to_string(value), maxTime)) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> TextCommunication::_baudMapping(std::uint32_t baudrate) {
  return textBaudIndex(baudrate);
}

void TextCommunication::setBaudrate(std::uint32_t baudrate) {
  const auto index = _baudMapping(baudrate);
  // A rate outside the table ends here, before the port or the device is touched.
  if (!index) {
    log::error("Wrong baudrate {}", baudrate);
    return;
  }
  const Bytes sentence = setTextBaudSentence(*index);
  // The device may listen at any rate of the table, so the sentence goes out at each of them.
  for (std::uint32_t rate : TEXT_BAUD_RATES) {
    log::info("Setting baudrate {} on {}", baudrate, rate);
    serial_.setBaudrate(rate);
    // The port gets time to settle at the new rate before the sentence goes out.
    clock_.sleep(BAUD_SETTLE);
    transmitSentence(sentence);
    _discardAll();
  }
  // The last sentence gets the same pause before the port leaves that rate. What arrived meanwhile
  // is then dropped, and nothing here confirms that the device changed over.
  clock_.sleep(BAUD_SETTLE);
  serial_.setBaudrate(baudrate);
  _discardAll();
  serial_.resetInputBuffer();
  serial_.resetOutputBuffer();
}

}  // namespace tool
