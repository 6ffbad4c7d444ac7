/*
 * Checks, repairs and measures UTF-8, and converts it to and from paths. utf8SequenceLength() is
 * the one judge of a sequence; the validating, repairing and printing loops advance by its result
 * and must handle 0 apart, or they would never move on. Paths go through char8_t strings, which
 * std::filesystem reads as UTF-8 on every platform.
 */
#include "base/utf8.h"

namespace base {

using zorva::Bytes;
using zorva::BytesView;

namespace {

constexpr BytesView REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

bool inRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

}  // namespace

std::size_t utf8SequenceLength(BytesView in, std::size_t pos, std::size_t* maximalSubpart) {
  const std::uint8_t lead = zorva::byteAt(in, pos);
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead < 0x80) {
    return 1;
  } else if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  }
  // `n` counts the bytes accepted so far. For E2 82 41 it stops at 2, so the subpart is 2 and the
  // 41 is read afresh as "A". A byte that can begin nothing, such as 80 or C0, leaves `length` at
  // 0 and `n` at 1.
  std::size_t n = 1;
  while (length != 0 && n < length && pos + n < in.size()) {
    const std::uint8_t b = zorva::byteAt(in, pos + n);
    if (n == 1 ? !inRange(b, lo, hi) : !inRange(b, 0x80, 0xBF)) break;
    ++n;
  }
  if (length != 0 && n == length) return length;
  if (maximalSubpart) *maximalSubpart = n;
  return 0;
}

bool isValidUtf8(BytesView text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Bytes toValidUtf8(BytesView in, std::size_t& invalid) {
  Bytes out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    std::size_t subpart = 1;
    const std::size_t n = utf8SequenceLength(in, i, &subpart);
    if (n != 0) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      out.append(REPLACEMENT);
      // Adds to the caller's count, which is not set to zero here.
      ++invalid;
      i += subpart;
    }
  }
  return out;
}

std::filesystem::path utf8Path(BytesView text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::size_t utf8Width(BytesView text) {
  // Every byte but the continuation bytes begins a character.
  std::size_t characters = 0;
  // For C3 A9 only C3 counts, as A9 masked with C0 gives 80: one character.
  for (char c : text)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return characters;
}

std::string printableText(BytesView text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceLength(text, i);
    const std::uint8_t lead = zorva::byteAt(text, i);
    // A length of 2 already proves that the byte at i + 1 exists. C2 9B is a control, C2 A0 is
    // not.
    const bool control = n == 1 ? (lead < 0x20 || lead == 0x7F)
                                // U+0080 to U+009F, among them the one-character CSI
                                : (n == 2 && lead == 0xC2 && zorva::byteAt(text, i + 1) < 0xA0);
    // One bad byte puts the whole text in the escaped form, not just that byte.
    if (n == 0 || control) return zorva::bytesLiteral(text);
    i += n;
  }
  return std::string(text);
}

}  // namespace base
