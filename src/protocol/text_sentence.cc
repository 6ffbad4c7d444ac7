/*
 * Builds and reads the text-mode sentences for property requests and answers, for both ends of the
 * link. Requests are built without checksum or line end; answers go through deviceLine, which adds
 * both. propertyAnswerValue cuts out the fourth field without looking at the prefix or the
 * checksum, so matching the line with isPropertyError and answersProperty has to come first.
 */
#include "protocol/text_sentence.h"

#include <algorithm>

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

// The value field of a property answer is the fourth field of the sentence.
constexpr std::size_t VALUE_FIELD = 3;
// "*" and the two checksum digits that end a device's sentence.
constexpr std::size_t CHECKSUM_SUFFIX = 3;

}  // namespace

Bytes deviceLine(BytesView sentence) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Taken before the mark is appended. A sum of 0x0A is written "0A", both digits kept.
  const std::uint8_t sum = nmeaChecksum(sentence);
  Bytes line(sentence);
  line.push_back(CHECKSUM_MARK);
  line.push_back(HEX[sum >> 4]);
  line.push_back(HEX[sum & 0xF]);
  line.append(ZORVA_EOL);
  return line;
}

Bytes readPropertySentence(BytesView name) {
  Bytes sentence(READ_PROPERTY);
  sentence += name;
  return sentence;
}

Bytes setPropertySentence(BytesView name, BytesView value) {
  Bytes sentence(SET_PROPERTY);
  sentence += name;
  sentence += FIELD_SEPARATOR;
  sentence += value;
  return sentence;
}

std::optional<PropertyRequest> parsePropertyRequest(BytesView line) {
  // SET_TEXT_BAUD starts like a set request; it is a command of its own.
  if (line.starts_with(SET_TEXT_BAUD)) return std::nullopt;
  using Kind = PropertyRequest::Kind;
  if (line.starts_with(READ_PROPERTY)) {
    return PropertyRequest{Kind::read, line.substr(READ_PROPERTY.size()), std::nullopt};
  }
  if (!line.starts_with(SET_PROPERTY)) return std::nullopt;
  const BytesView rest = line.substr(SET_PROPERTY.size());
  // Only the first separator splits, so a value such as "1,2" stays whole.
  const std::size_t comma = rest.find(FIELD_SEPARATOR);
  if (comma == BytesView::npos) return PropertyRequest{Kind::set, rest, std::nullopt};
  return PropertyRequest{Kind::set, rest.substr(0, comma), rest.substr(comma + 1)};
}

Bytes propertyAnswerLine(BytesView name, BytesView value) {
  Bytes sentence = propertyAnswerPrefix(name);
  sentence.push_back(FIELD_SEPARATOR);
  sentence += value;
  return deviceLine(sentence);
}

Bytes propertyErrorLine() {
  return deviceLine(PROPERTY_ERROR);
}

bool isPropertyError(BytesView line) {
  const Bytes error = propertyErrorLine();
  // The checksum stays in the comparison, so a property whose name merely begins with ERROR does
  // not match.
  return line.starts_with(BytesView(error).substr(0, error.size() - ZORVA_EOL.size()));
}

bool answersProperty(BytesView line, BytesView name) {
  const Bytes prefix = propertyAnswerPrefix(name);
  // A line that stops right after the name has no next character to read.
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return false;
  const char next = line[prefix.size()];
  return next == FIELD_SEPARATOR || next == CHECKSUM_MARK;
}

std::optional<Bytes> propertyAnswerValue(BytesView line) {
  BytesView sentence = zorva::trimAsciiSpace(line);
  // Removing more than the size is undefined, so a shorter line is cut to empty and yields
  // nothing.
  sentence.remove_suffix(std::min(CHECKSUM_SUFFIX, sentence.size()));
  std::size_t field = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = sentence.find(FIELD_SEPARATOR, start);
    // In "$PZRVC,A,HWREV,7*hh" field 3 is "7". A further separator would end the value there.
    if (field == VALUE_FIELD) {
      return Bytes(
          sentence.substr(start, comma == BytesView::npos ? BytesView::npos : comma - start));
    }
    if (comma == BytesView::npos) return std::nullopt;
    start = comma + 1;
    ++field;
  }
}

}  // namespace protocol
