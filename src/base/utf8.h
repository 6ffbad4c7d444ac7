#pragma once

// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <filesystem>
#include <string>

#include "zorva/bytes.h"

namespace base {

using zorva::Bytes;
using zorva::BytesView;

// The length of the well-formed sequence that starts at `in[pos]`, or 0 when it is ill-formed;
// then `maximalSubpart` gets the length of its longest prefix that could begin a valid sequence
// (at least 1). REQUIRES: pos < in.size().
[[nodiscard]] std::size_t utf8SequenceLength(BytesView in, std::size_t pos,
                                             std::size_t* maximalSubpart = nullptr);

[[nodiscard]] bool isValidUtf8(BytesView text);

// `in` with every ill-formed sequence replaced by one U+FFFD per maximal subpart, the replacement
// that Unicode recommends: a lost byte costs one character, never the characters after it.
// `invalid` counts the replacements.
[[nodiscard]] Bytes toValidUtf8(BytesView in, std::size_t& invalid);

// The path named by UTF-8 `text` (a name from the device or the command line). (A path built from
// a std::string would read it in the ANSI code page on Windows.)
[[nodiscard]] std::filesystem::path utf8Path(BytesView text);

// The name of `path` in UTF-8, for log lines. (path::string() would use the ANSI code page on
// Windows and fail on any character outside it.)
[[nodiscard]] std::string pathText(const std::filesystem::path& path);

// The characters of valid UTF-8 text, taken as its width on a terminal (wide characters aside).
[[nodiscard]] std::size_t utf8Width(BytesView text);

// Text from the device made safe for a terminal: `text` itself when it is UTF-8 without control
// characters (C0, DEL, C1), else the log's b'...' form, in which every control byte is escaped.
[[nodiscard]] std::string printableText(BytesView text);

}  // namespace base
