#pragma once

// Serves one device on one line in a thread of its own until stopped: what the tool sends goes to
// the device with the rate of the tool's end of the line (or, where the line carries none, the
// device's own), and the answers go back in order, at once or paced like a UART at the device's
// rate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "serial/host/peer_device.h"
#include "sim_app/served_line.h"

namespace sim_app {

struct ServedDevice {
  std::shared_ptr<serial::PeerDevice> device;
  std::function<std::uint32_t()> baudrate;  // the rate the device speaks at now
};

enum class Pace {
  none,  // answers go out as fast as the line takes them
  uart,  // each byte takes its ten bits at the device's rate
};

class DeviceServer {
 public:
  DeviceServer(std::unique_ptr<ServedLine> line, ServedDevice device, Pace pace);
  // Stops serving and closes the line.
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  // Asks the thread to stop; the destructor waits for it.
  void stop() { stop_ = true; }

 private:
  void run();
  void serve();

  std::unique_ptr<ServedLine> line_;
  const std::string name_;
  ServedDevice device_;
  const Pace pace_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace sim_app
