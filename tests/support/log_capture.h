/*
 * Registers a callback with the logger on construction and stores each line it receives in arrival
 * order, for tests to query by exact text or by prefix.
 */
#pragma once

// Test helper: collects every log line, DEBUG included, while it lives.

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"

namespace testsupport {

class LogCapture {
 public:
  explicit LogCapture(base::log::Level threshold = base::log::Level::debug) {
    base::log::setThreshold(threshold);
    // The callback holds this object's address, so copying is deleted and the destructor replaces
    // the sink.
    base::log::setSink([this](const std::string& line) { lines_.push_back(line); });
  }
  ~LogCapture() {
    // Sets fixed values rather than those found at construction, so captures should not overlap.
    base::log::setSink({});
    base::log::setThreshold(base::log::Level::info);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Refers to the live list: later log lines and clear() change what the caller sees.
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  [[nodiscard]] bool has(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  [[nodiscard]] std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  // Lines at or above `prefix` such as "ERROR:" or "INFO:".
  [[nodiscard]] std::vector<std::string> withPrefix(const std::string& prefix) const {
    // Matches are copied, so the result outlasts clear().
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace testsupport
