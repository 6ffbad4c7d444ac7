#pragma once

// Sentences of the running firmware's text mode: NMEA 0183 style lines ending in CR LF. The
// device ends its answers with "*" and the XOR checksum of the characters between "$" and "*";
// the tool sends its sentences without one.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "zorva/bytes.h"
#include "zorva/text.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

inline constexpr BytesView ZORVA_EOL = "\r\n";
inline constexpr BytesView PING_SENTENCE = "$PZRVP";           // is the device there?
inline constexpr BytesView PING_ACK_SENTENCE = "$PZRVP,A";     // yes (with checksum)
inline constexpr BytesView BINARY_MODE_SENTENCE = "$PZRVX";    // switch to binary mode, no answer
inline constexpr BytesView READ_PROPERTY = "$PZRVC,R,";        // + property name
inline constexpr BytesView SET_PROPERTY = "$PZRVC,S,";         // + name "," value
inline constexpr BytesView PROPERTY_ANSWER = "$PZRVC,A,";      // + NAME "," value (with checksum)
inline constexpr BytesView PROPERTY_ERROR = "$PZRVC,A,ERROR";  // unknown property (with checksum)
inline constexpr BytesView SET_TEXT_BAUD = "$PZRVC,S,BAUD1,";  // + rate index, no answer

inline constexpr char FIELD_SEPARATOR = ',';
inline constexpr char CHECKSUM_MARK = '*';  // a device's sentence ends "*hh" CR LF
// Rates of the text link; the index is what SET_TEXT_BAUD carries.
inline constexpr std::uint32_t TEXT_BAUD_RATES[] = {4800, 9600, 19200, 28800, 38400, 57600};

// Index 0..5 of `rate` in TEXT_BAUD_RATES, or nothing.
[[nodiscard]] inline std::optional<std::uint8_t> textBaudIndex(std::uint32_t rate) {
  for (std::size_t i = 0; i < std::size(TEXT_BAUD_RATES); ++i) {
    if (TEXT_BAUD_RATES[i] == rate) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// The sentence that moves the device to the text rate with index `index`.
[[nodiscard]] inline Bytes setTextBaudSentence(std::uint8_t index) {
  return Bytes(SET_TEXT_BAUD) + std::to_string(index);
}
// The rate a set-text-baud sentence asks for; nothing when `line` is none or names no rate of
// the table.
[[nodiscard]] inline std::optional<std::uint32_t> parseSetTextBaud(BytesView line) {
  if (!line.starts_with(SET_TEXT_BAUD)) return std::nullopt;
  const auto index =
      zorva::parseDecimal(line.substr(SET_TEXT_BAUD.size()), std::size(TEXT_BAUD_RATES));
  if (!index || *index >= std::size(TEXT_BAUD_RATES)) return std::nullopt;
  return TEXT_BAUD_RATES[*index];
}

// The beginning of the device's answer for property `name`: its name travels upper-cased.
[[nodiscard]] inline Bytes propertyAnswerPrefix(BytesView name) {
  return Bytes(PROPERTY_ANSWER) + zorva::asciiUpper(name);
}

// Property requests, as the tool sends them (without CR LF) and the device reads them.
// "$PZRVC,R,<name>" reads a property, "$PZRVC,S,<name>,<value>" sets it.
struct PropertyRequest {
  enum class Kind { read, set };
  Kind kind = Kind::read;
  BytesView name;                  // views into the parsed line
  std::optional<BytesView> value;  // nothing for a read, and for a set without its separator
  bool operator==(const PropertyRequest&) const = default;
};
[[nodiscard]] Bytes readPropertySentence(BytesView name);
[[nodiscard]] Bytes setPropertySentence(BytesView name, BytesView value);
// The request in `line` (without CR LF); nothing when it is none. A set-text-baud sentence is not
// a property request.
[[nodiscard]] std::optional<PropertyRequest> parsePropertyRequest(BytesView line);

// Property answers, as the device sends them: "$PZRVC,A,<NAME>,<value>*hh" CR LF, or the error
// answer "$PZRVC,A,ERROR*hh" CR LF for a property it does not have.
[[nodiscard]] Bytes propertyAnswerLine(BytesView name, BytesView value);
[[nodiscard]] Bytes propertyErrorLine();
// True when `line` is the error answer (its CR LF may be missing).
[[nodiscard]] bool isPropertyError(BytesView line);
// True when `line` is the answer for property `name` (given in any ASCII case): the name, upper
// case, then the field's end ("," or, without a value field, "*"). A longer name that begins with
// it (HWREVISION for HwRev) is the answer for another property.
[[nodiscard]] bool answersProperty(BytesView line, BytesView name);
// The value field of a property answer (the fourth field, before "*hh" and the line end);
// nothing when the sentence has no value field.
[[nodiscard]] std::optional<Bytes> propertyAnswerValue(BytesView line);

// True when `text` may travel as a field of a sentence: printable ASCII without the characters
// that delimit sentences and fields. A CR or LF would end the sentence and send the rest as one of
// the sender's choosing (a property write, binary mode), and so would a "$" to a device that starts
// over at each.
[[nodiscard]] inline bool fitsInSentence(BytesView text) {
  constexpr BytesView RESERVED = "$!*,\\^~";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || RESERVED.find(c) != BytesView::npos) return false;
  }
  return true;
}

// XOR of the characters between a leading "$" and the end of `sentence`.
[[nodiscard]] inline std::uint8_t nmeaChecksum(BytesView sentence) {
  std::uint8_t sum = 0;
  for (std::size_t i = sentence.starts_with('$') ? 1 : 0; i < sentence.size(); ++i) {
    sum ^= static_cast<std::uint8_t>(sentence[i]);
  }
  return sum;
}

// The sentence as the device sends it: "*", two upper-case hex digits, CR LF.
[[nodiscard]] Bytes deviceLine(BytesView sentence);

}  // namespace protocol
