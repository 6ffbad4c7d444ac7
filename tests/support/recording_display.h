#pragma once

// Test helper: a progress display that records the transfers and the waiting it was shown,
// installed while it lives.

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"

namespace testsupport {

class RecordingDisplay : public base::progress::Display {
 public:
  struct Transfer {
    std::string label;
    std::uint64_t total = 0;
    std::vector<std::uint64_t> steps;  // bytes done at each step
    bool complete = false;
    std::uint64_t done = 0;  // as the end reported it
    bool ended = false;
  };

  RecordingDisplay() { base::progress::setDisplay(this); }
  ~RecordingDisplay() override { base::progress::setDisplay(nullptr); }
  RecordingDisplay(const RecordingDisplay&) = delete;
  RecordingDisplay& operator=(const RecordingDisplay&) = delete;

  void begin(std::string_view label, std::uint64_t total) override {
    transfers_.push_back({std::string(label), total, {}, false, 0, false});
  }
  void step(std::uint64_t done, double, std::string_view) override {
    if (transfers_.empty()) transfers_.emplace_back();  // a step outside any transfer
    transfers_.back().steps.push_back(done);
  }
  void end(bool complete, std::uint64_t done) override {
    transfers_.back().complete = complete;
    transfers_.back().done = done;
    transfers_.back().ended = true;
  }

  void waiting(std::string_view status) override { statuses_.emplace_back(status); }

  [[nodiscard]] const std::vector<Transfer>& transfers() const { return transfers_; }
  // Every waiting status shown, in order; empty ones clear it.
  [[nodiscard]] const std::vector<std::string>& statuses() const { return statuses_; }

 private:
  std::vector<Transfer> transfers_;
  std::vector<std::string> statuses_;
};

}  // namespace testsupport
