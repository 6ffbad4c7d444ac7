/*
 * Converts between raw bytes and the printable b'...' literals shown in the log.
 * appendBytesLiteral does the rendering and bytesLiteral wraps it for a fresh string.
 * parseBytesLiteral turns such a literal back into bytes, with hexValue decoding the \x pairs.
 */
#include "zorva/bytes.h"

namespace zorva {
namespace {

constexpr char HEX[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void appendBytesLiteral(std::string& out, BytesView bytes) {
  const bool hasSingle = bytes.find('\'') != BytesView::npos;
  const bool hasDouble = bytes.find('"') != BytesView::npos;
  const char quote = (hasSingle && !hasDouble) ? '"' : '\'';
  // Three extra characters cover the b and the two quotes; escapes can still make the string grow
  // further.
  out.reserve(out.size() + bytes.size() + 3);
  out += 'b';
  out.push_back(quote);
  // Byte by byte without formatting calls: a recording renders every byte of a transfer.
  for (char c : bytes) {
    // char may be signed, so the range test and the shift need the unsigned value: 0x80 gives the
    // digits 8 and 0.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == quote) {
      out += '\\';
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u >= 0x7F) {
      const char escape[4] = {'\\', 'x', HEX[u >> 4], HEX[u & 0xF]};
      out.append(escape, 4);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
}

std::string bytesLiteral(BytesView bytes) {
  std::string out;
  appendBytesLiteral(out, bytes);
  return out;
}

std::optional<Bytes> parseBytesLiteral(std::string_view text, std::size_t& pos) {
  std::size_t i = pos;
  if (i + 2 > text.size() || text[i] != 'b' || (text[i + 1] != '\'' && text[i + 1] != '"')) {
    return std::nullopt;
  }
  const char quote = text[i + 1];
  i += 2;
  Bytes out;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == quote) {
      // pos moves only here, so a failed parse leaves the caller's position unchanged.
      pos = i;
      return out;
    }
    if (c != '\\') {
      // Only what bytesLiteral writes bare: printable ASCII.
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        return std::nullopt;
      }
      out.push_back(c);
      continue;
    }
    if (i >= text.size()) return std::nullopt;
    const char e = text[i++];
    if (e == '\\' || e == '\'' || e == '"') {
      out.push_back(e);
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'r') {
      out.push_back('\r');
    } else if (e == 'x' && i + 2 <= text.size() && hexValue(text[i]) >= 0 &&
               hexValue(text[i + 1]) >= 0) {
      // The digits 1 and f give 1 * 16 + 15 = 31.
      out.push_back(static_cast<char>(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  // The text ended before a closing quote, so the bytes collected so far are dropped.
  return std::nullopt;
}

}  // namespace zorva
