#include "zorva/bytes.h"

#include <fmt/format.h>

namespace zorva {

std::string bytesLiteral(BytesView bytes) {
  const bool hasSingle = bytes.find('\'') != BytesView::npos;
  const bool hasDouble = bytes.find('"') != BytesView::npos;
  const char quote = (hasSingle && !hasDouble) ? '"' : '\'';
  std::string out = "b";
  out.push_back(quote);
  for (char c : bytes) {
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
      out += fmt::format("\\x{:02x}", u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace zorva
