#pragma once

// JSON output for programs (the --json documents). Text from the device or the system need not
// be UTF-8 and may hold control bytes: a string is written as its UTF-8 with each ill-formed
// sequence replaced by U+FFFD, and every control character (C0, DEL, C1) as a \u escape, so that
// a document is always valid JSON in UTF-8 and never carries a raw control byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace base::json {

// The version of the --json documents' shape, their "format" field: a field added keeps it, a
// field changed or removed raises it.
inline constexpr std::uint64_t DOCUMENT_FORMAT = 1;

// `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string quoted(std::string_view text);

// Writes one document into a string, compact, commas placed by the writer. The caller nests
// begin/end pairs correctly and gives a key before each member of an object.
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(std::uint64_t value);
  Writer& number(std::int64_t value);
  Writer& boolean(bool value);
  Writer& null();

  // The document so far, ended with a line feed.
  [[nodiscard]] std::string document() const { return out_ + "\n"; }

 private:
  void beforeValue();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace base::json
