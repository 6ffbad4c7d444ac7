#pragma once

// Matches text against a shape in which '#' stands for one ASCII digit and every other character
// for itself: times and dates in file names and log lines, without std::regex (which gcc's
// sanitized build warns about inside the library).

#include <string_view>

namespace testsupport {

[[nodiscard]] inline bool matchesShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace testsupport
