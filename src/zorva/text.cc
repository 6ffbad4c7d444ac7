/*
 * Trims, compares and parses ASCII in byte strings. The functions that return a view hand back a
 * window into the caller's bytes, which must outlive it; those that return Bytes make a copy.
 */
#include "zorva/text.h"

#include <algorithm>

namespace zorva {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

BytesView stripNulView(BytesView bytes) {
  const auto first = bytes.find_first_not_of('\0');
  if (first == BytesView::npos) return {};
  return bytes.substr(first, bytes.find_last_not_of('\0') - first + 1);
}

Bytes stripNul(BytesView bytes) {
  return Bytes(stripNulView(bytes));
}

BytesView trimAsciiSpace(BytesView bytes) {
  while (!bytes.empty() && isAsciiSpace(bytes.front()))
    bytes.remove_prefix(1);
  while (!bytes.empty() && isAsciiSpace(bytes.back()))
    bytes.remove_suffix(1);
  return bytes;
}

Bytes asciiUpper(BytesView text) {
  Bytes out(text);
  for (char& c : out)
    c = asciiUpper(c);
  return out;
}

bool equalsIgnoreAsciiCase(BytesView a, BytesView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::optional<std::uint64_t> parseDecimal(BytesView digits, std::uint64_t ceiling) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamps at each digit and keeps looping, so a later non-digit is still refused. With ceiling
    // 100, "1234" goes 1, 12, 101, then min(1014, 101) = 101.
    value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), ceiling + 1);
  }
  return value;
}

}  // namespace zorva
