#pragma once

// A line in memory between the tool and a PeerDevice, on every platform: no file descriptors, a
// thread of its own serves the device. Where the tool can tell, it behaves as a serial line:
// bytes reach the device with the rate the port was set to when they were written (a device at
// another rate hears garbage), a read waits until its deadline, RTS and DTR changes reach the
// device in step with the bytes, and a device that goes from the line makes the next read, write
// or count throw SerialError "...: device disconnected", as an unplugged adapter does.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "serial/host/peer_device.h"

namespace serial {

class MemoryLine : public DeviceLine {
 public:
  // Starts serving `device` on a line at settings.baudrate; `name` names the port in messages.
  MemoryLine(std::shared_ptr<PeerDevice> device, const PortSettings& settings, std::string name);
  ~MemoryLine() override;

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override;
  // Bytes written after the device went from the line throw; after the host stopped on an
  // error they go nowhere, as into an adapter whose device hangs.
  void write(BytesView data) override;
  // Waits until the device has taken everything written, or its host stopped.
  void drain() override;
  std::size_t available() override;
  void discardInput() override;
  void discardOutput() override;
  // Bytes written from now on reach the device at `baudrate`; those before keep their rate.
  void setBaudrate(std::uint32_t baudrate) override;
  void setRts(bool on) override;
  void setDtr(bool on) override;
  std::string hostError() const override;

 private:
  // What the tool sent, in order: bytes at a rate, or the modem lines after a change.
  struct Sent {
    Bytes bytes;
    std::uint32_t baudrate = 0;
    std::optional<ModemLines> lines;
  };

  void run();
  // Waits until drained(), in the slices of every port's wait (a stop ends it).
  void waitDrained(std::unique_lock<std::mutex>& lock);
  // Hands the device the new lines and waits until it has taken them.
  void changeLines(std::string_view line, bool on, ModemLines lines);
  // The device has taken everything sent, or nobody serves it any more. REQUIRES: mutex_ held.
  [[nodiscard]] bool drained() const { return ended_ || (sent_.empty() && !busy_); }

  const std::shared_ptr<PeerDevice> device_;
  const std::string name_;
  ModemLines lines_;                  // as the tool last set them; the tool's thread only
  mutable std::mutex mutex_;          // everything below
  std::condition_variable toDevice_;  // something was sent, or the line closes
  std::condition_variable toTool_;    // answers came, the device took what was sent, or it ended
  std::deque<Sent> sent_;             // not yet taken by the device
  bool busy_ = false;                 // the device is taking something
  Bytes answers_;                     // not yet read by the tool
  std::uint32_t baudrate_;
  bool unplugged_ = false;
  bool ended_ = false;  // the host stopped serving: the device unplugged, or error_
  std::string error_;
  bool closing_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace serial
