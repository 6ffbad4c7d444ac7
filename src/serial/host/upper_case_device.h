#pragma once

// Test helper: a peer device that answers every byte upper-cased and records what it was told,
// in order. A '!' makes it fail with "device fault"; a '#' makes it go from the line after it
// answered the bytes before it.

#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/host/peer_device.h"

namespace serial {

class UpperCaseDevice : public PeerDevice {
 public:
  Bytes receive(BytesView bytes, std::uint32_t lineBaudrate) override {
    if (bytes.empty()) return {};
    std::lock_guard lock(mutex_);
    if (bytes.find('!') != BytesView::npos) throw std::runtime_error("device fault");
    if (const std::size_t unplug = bytes.find('#'); unplug != BytesView::npos) {
      bytes = bytes.substr(0, unplug);
      unplugged_ = true;
    }
    events_.push_back("rx " + Bytes(bytes) + " @" + std::to_string(lineBaudrate));
    Bytes out(bytes);
    for (char& c : out)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  void modemLines(bool rts, bool dtr) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string("lines rts=") + (rts ? "1" : "0") + " dtr=" + (dtr ? "1" : "0"));
  }
  bool disconnected() const override { return unplugged_; }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<bool> unplugged_{false};
};

// The bytes the device was given, joined, from its first `count` events.
inline Bytes receivedBytes(const std::vector<std::string>& events, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count && i < events.size(); ++i) {
    if (events[i].starts_with("rx ")) out += events[i].substr(3, events[i].find(" @") - 3);
  }
  return out;
}

}  // namespace serial
