#include "base/json.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace base::json {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      std::size_t subpart = 1;
      (void)utf8SequenceLength(text, i, &subpart);
      i += subpart;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (n == 1) {
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += static_cast<char>(c);
      }
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C1 controls, U+0080 to U+009F.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

void Writer::beforeValue() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

Writer& Writer::beginObject() {
  beforeValue();
  out_ += '{';
  needComma_ = false;
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  needComma_ = true;
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_ += '[';
  needComma_ = false;
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  beforeValue();
  out_ += quoted(name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  out_ += quoted(text);
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  beforeValue();
  out_ += fmt::format("{}", value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  beforeValue();
  out_ += fmt::format("{}", value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace base::json
