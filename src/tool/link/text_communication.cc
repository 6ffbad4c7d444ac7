#include "tool/link/text_communication.h"

#include <algorithm>
#include <iterator>

#include "tool/base/log.h"
#include "tool/link/silence_notice.h"
#include "zorva/text.h"

namespace tool {
namespace {

// The value field of a property answer is the fourth field of the sentence.
constexpr std::size_t VALUE_FIELD = 3;
// "*" and the two checksum digits that end a device's sentence.
constexpr std::size_t CHECKSUM_SUFFIX = 3;

// The value of a property answer, or nothing when the sentence has no value field.
std::optional<Bytes> answerValue(BytesView line) {
  BytesView sentence = zorva::trimAsciiSpace(line);
  sentence.remove_suffix(std::min(CHECKSUM_SUFFIX, sentence.size()));
  std::size_t field = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = sentence.find(FIELD_SEPARATOR, start);
    if (field == VALUE_FIELD) {
      return Bytes(
          sentence.substr(start, comma == BytesView::npos ? BytesView::npos : comma - start));
    }
    if (comma == BytesView::npos) return std::nullopt;
    start = comma + 1;
    ++field;
  }
}

}  // namespace

TextCommunication::TextCommunication(serial::SerialPort& serial, Clock& clock)
    : serial_(serial), clock_(clock) {}

void TextCommunication::transmitSentence(BytesView data) {
  log::debug("Sent: {}", bytesLiteral(data));
  Bytes line(data);
  line.append(ZORVA_EOL);
  if (serial_.write(line) != line.size()) {
    log::error("Sentence wasn't sent [{}]", bytesLiteral(data));
  }
}

Bytes TextCommunication::_readline(const std::atomic<bool>* stop_event) {
  Bytes line;
  while (line.size() < MAX_LINE_LENGTH) {
    const Bytes in = serial_.read(1);
    if (in.empty()) break;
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
    discarded += std::max<std::size_t>(ignored.size(), 1);
  }
}

bool TextCommunication::sync(const std::atomic<bool>* stop_event) {
  _discardAll();
  Bytes ack = deviceLine(PING_ACK_SENTENCE);
  SilenceNotice silence(serial_, SYNC_ATTEMPTS);
  for (int attempt = 0; attempt < SYNC_ATTEMPTS; ++attempt) {
    if (stop_event && stop_event->load()) break;
    transmitSentence(PING_SENTENCE);
    for (int lines = 0; lines < MAX_LINES_PER_ATTEMPT; ++lines) {
      const Bytes line = _readline(stop_event);
      if (line == ack) return true;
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

bool TextCommunication::answersFor(BytesView line, BytesView parameter) const {
  return line.starts_with(propertyAnswerPrefix(parameter));
}

std::optional<Bytes> TextCommunication::readConfiguration(BytesView parameter, double maxTime) {
  Bytes request(READ_PROPERTY);
  request += parameter;
  transmitSentence(request);
  Bytes error = deviceLine(PROPERTY_ERROR);
  error.resize(error.size() - ZORVA_EOL.size());
  for (;;) {
    const Bytes line = _readline();
    if (line.starts_with(error)) return std::nullopt;
    if (answersFor(line, parameter)) return answerValue(line);
    if (clock_.now() > maxTime) return std::nullopt;
  }
}

std::optional<Bytes> TextCommunication::setConfiguration(BytesView parameter, BytesView value,
                                                         double maxTime) {
  Bytes request(SET_PROPERTY);
  request += parameter;
  request += FIELD_SEPARATOR;
  request += value;
  transmitSentence(request);
  for (;;) {
    if (answersFor(_readline(), parameter)) return Bytes(value);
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
    _discardAll();
  }
  clock_.sleep(BAUD_SETTLE);
  serial_.setBaudrate(baudrate);
  _discardAll();
  serial_.resetInputBuffer();
  serial_.resetOutputBuffer();
}

}  // namespace tool
