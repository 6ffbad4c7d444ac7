#pragma once

// Matches text against a shape in which '#' stands for one ASCII digit and every other character
// for itself: times and dates in file names and log lines, without std::regex (which gcc's
// sanitized build warns about inside the library).

#include <cctype>
#include <string>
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

// `line` with the time a job took, as its closing line gives it ("in 4.2 s", "in 1 min 21 s",
// "in 1 h 2 min"), replaced by "in T": the one part of the line that differs from run to run.
[[nodiscard]] inline std::string withoutJobTime(std::string line) {
  const auto digits = [&](std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == '.'))
      ++end;
    return end;
  };
  for (std::size_t at = line.find(" in "); at != std::string::npos;
       at = line.find(" in ", at + 1)) {
    const std::size_t start = at + 4;
    std::size_t end = digits(start);
    if (end == start) continue;
    for (const std::string_view unit : {" min ", " h "}) {
      if (std::string_view(line).substr(end).starts_with(unit)) end = digits(end + unit.size());
    }
    for (const std::string_view unit : {" s", " min"}) {
      const std::size_t after = end + unit.size();
      const bool word =
          after < line.size() && std::isalpha(static_cast<unsigned char>(line[after]));
      if (std::string_view(line).substr(end).starts_with(unit) && !word) {
        line.replace(start, end + unit.size() - start, "T");
        break;
      }
    }
  }
  return line;
}

}  // namespace testsupport
