#pragma once

// The one byte-string type of the project: every protocol field, file content, platform name,
// key and value travels as Bytes; parameters take a BytesView.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

using Bytes = std::string;
using BytesView = std::string_view;

// Renders bytes as the log shows them: b'...' with \\, \', \t, \n, \r and \xNN escapes, or
// b"..." when the bytes hold a single quote and no double quote.
[[nodiscard]] std::string bytesLiteral(BytesView bytes);
// Appends bytesLiteral(bytes) to `out`.
void appendBytesLiteral(std::string& out, BytesView bytes);
// Reads back what bytesLiteral wrote (b'...' or b"...", the same escapes and \xNN in either
// case), starting at text[pos]; on success `pos` is just past the closing quote. Nothing when the
// text there is not such a literal.
[[nodiscard]] std::optional<Bytes> parseBytesLiteral(std::string_view text, std::size_t& pos);

[[nodiscard]] inline std::uint8_t byteAt(BytesView b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]);
}

// Little-endian packing and unpacking. REQUIRES: the view holds the bytes read.
inline void putU16le(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void putU32le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
[[nodiscard]] inline std::uint16_t getU16le(BytesView b, std::size_t pos) {
  return static_cast<std::uint16_t>(byteAt(b, pos) | (byteAt(b, pos + 1) << 8));
}
[[nodiscard]] inline std::uint32_t getU32le(BytesView b, std::size_t pos) {
  return static_cast<std::uint32_t>(byteAt(b, pos)) |
         (static_cast<std::uint32_t>(byteAt(b, pos + 1)) << 8) |
         (static_cast<std::uint32_t>(byteAt(b, pos + 2)) << 16) |
         (static_cast<std::uint32_t>(byteAt(b, pos + 3)) << 24);
}

}  // namespace zorva
