#pragma once

// What a synchronisation of the text or the binary link says while the device stays silent: a
// device that is off, on another cable or at another rate otherwise costs minutes without a word.
// After the first attempt that waited a whole read timeout without a byte, one INFO line says
// where the tool waits, what to check and how long it goes on at most; the progress display
// shows the attempt under way. A device that answers in time never sees either.

#include <string>

#include "serial/serial_port.h"

namespace tool {

class SilenceNotice {
 public:
  // For a synchronisation of `attempts` attempts on `port`, each waiting at most the port's
  // read timeout.
  SilenceNotice(const serial::SerialPort& port, int attempts);
  // Clears the waiting from the progress display.
  ~SilenceNotice();
  SilenceNotice(const SilenceNotice&) = delete;
  SilenceNotice& operator=(const SilenceNotice&) = delete;

  // Attempt `attempt` (from 1) ended after the read timeout without a byte from the device.
  void silentAttempt(int attempt);

  // The INFO line after attempt `attempt` of `attempts`, each up to `timeout` seconds, on a port
  // of that name at `baudrate`.
  [[nodiscard]] static std::string line(const std::string& port, std::uint32_t baudrate,
                                        double timeout, int attempt, int attempts);
  // "45 s", "2 min 15 s", "49 min 45 s", "1 h 5 min".
  [[nodiscard]] static std::string span(double seconds);

 private:
  const serial::SerialPort& port_;
  int attempts_;
  bool said_ = false;
  bool shown_ = false;
};

}  // namespace tool
