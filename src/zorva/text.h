#pragma once

// Small text helpers on byte strings: NUL padding, ASCII case and whitespace, decimal numbers.
// Only ASCII is ever changed or compared loosely; every other byte stays as it is.

#include <cstdint>
#include <optional>

#include "zorva/bytes.h"

namespace zorva {

// `bytes` without the NUL bytes at its start and its end (inner NUL bytes stay).
[[nodiscard]] BytesView stripNulView(BytesView bytes);
[[nodiscard]] Bytes stripNul(BytesView bytes);

// `bytes` without the ASCII whitespace (space, \t, \r, \n, \v, \f) at its start and its end.
[[nodiscard]] BytesView trimAsciiSpace(BytesView bytes);

[[nodiscard]] constexpr char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// `text` with a-z turned into A-Z.
[[nodiscard]] Bytes asciiUpper(BytesView text);

// True when `a` and `b` are equal with A-Z and a-z taken as the same; every other byte must be
// equal as it is.
[[nodiscard]] bool equalsIgnoreAsciiCase(BytesView a, BytesView b);

// The value of `digits`, one or more of 0-9 and nothing else; nothing otherwise. Values above
// `ceiling` come out as `ceiling` + 1, so that a huge number is refused as too large by the
// caller's range check rather than overflowing. REQUIRES: ceiling < UINT64_MAX.
[[nodiscard]] std::optional<std::uint64_t> parseDecimal(BytesView digits, std::uint64_t ceiling);

}  // namespace zorva
