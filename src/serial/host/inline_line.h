#pragma once

// A line in memory between the tool and a PeerDevice, served on the tool's own thread: where a
// program has no threads (the browser build), the device takes what is written as it is written
// and speaks unprompted while the tool waits for it. As on MemoryLine, bytes reach the device
// with the rate the port was set to when they were written, a read waits until its deadline
// (pausing, so that the page runs meanwhile), modem line changes reach the device in step with
// the bytes, and a device that goes from the line makes the next read, write or count throw
// SerialError "...: device disconnected".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serial/host/peer_device.h"

namespace serial {

class InlineLine : public DeviceLine {
 public:
  // `name` names the port in messages.
  InlineLine(std::shared_ptr<PeerDevice> device, const PortSettings& settings, std::string name);

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override;
  void write(BytesView data) override;
  // Everything written has reached the device when write() returns.
  void drain() override {}
  std::size_t available() override;
  void discardInput() override { answers_.clear(); }
  void discardOutput() override {}
  void setBaudrate(std::uint32_t baudrate) override { baudrate_ = baudrate; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  std::string hostError() const override { return error_; }

 private:
  // Runs one call of the device; an exception from it ends the line as MemoryLine's host ends.
  template <typename Call>
  void serve(Call&& call);
  void changeLines(std::string_view line, bool on, ModemLines lines);
  // The device is asked whether it has something to say once this long has passed.
  void tickIfDue();

  const std::shared_ptr<PeerDevice> device_;
  const std::string name_;
  ModemLines lines_;
  Bytes answers_;  // not yet read by the tool
  std::uint32_t baudrate_;
  bool unplugged_ = false;
  bool ended_ = false;  // the device unplugged, or error_
  std::string error_;
  std::chrono::steady_clock::time_point lastTick_;
};

}  // namespace serial
