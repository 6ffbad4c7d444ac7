#pragma once

// What a synchronisation of the text or the binary link says while the device stays silent: a
// device that is off, on another cable or at another rate otherwise costs minutes without a word.
// After the first attempt that waited a whole read timeout without a byte, one INFO line says
// where the tool waits, what to check and how long it goes on at most; the progress display
// shows the attempt under way. A device that answers in time never sees either. The line names
// --timeout, which bounds the wait: without it, as the way to wait less; with it, as what ends
// the wait, and the ERROR line once it has passed (timedOutLine) takes the place of the attempts
// that were left.

#include <string>

#include <string_view>
#include <vector>

#include "link/link_settings.h"
#include "serial/serial_port.h"
#include "zorva/bytes.h"

namespace device_link {

class SilenceNotice {
 public:
  // Which link the synchronisation is for: a device left in binary mode by an earlier run never
  // answers the text link's pings.
  enum class Link { text, binary };
  // For a synchronisation of `attempts` attempts on `port`, each waiting at most the port's
  // read timeout, all within `bound`.
  SilenceNotice(const serial::SerialPort& port, int attempts, Link link,
                const WaitBound& bound = {});
  // Clears the waiting from the progress display.
  ~SilenceNotice();
  SilenceNotice(const SilenceNotice&) = delete;
  SilenceNotice& operator=(const SilenceNotice&) = delete;

  // Attempt `attempt` (from 1) ended after the read timeout without a byte from the device.
  void silentAttempt(int attempt);
  // The bound of the attempts from now on (each request of a binary synchronisation has its own).
  void setBound(const WaitBound& bound) { bound_ = bound; }
  // The pings went out at these rates too (--speed auto), none answered.
  void searchedRates(std::vector<std::uint32_t> rates) { searched_ = std::move(rates); }
  // The ERROR line once the bound has passed.
  [[nodiscard]] std::string timedOutLine() const;

  // The INFO line after attempt `attempt` of `attempts`, each up to `timeout` seconds, on a port
  // of that name at `baudrate` (and once at each rate `searched`), within `bound`.
  [[nodiscard]] static std::string line(const std::string& port, std::uint32_t baudrate,
                                        double timeout, int attempt, int attempts, Link link,
                                        const WaitBound& bound = {},
                                        const std::vector<std::uint32_t>& searched = {});
  // The ERROR line once --timeout `seconds` has passed without an answer on `port` at `baudrate`
  // (nor at the rates `searched`).
  [[nodiscard]] static std::string timedOutLine(const std::string& port, std::uint32_t baudrate,
                                                int seconds, Link link,
                                                const std::vector<std::uint32_t>& searched = {});
  // "45 s", "2 min 15 s", "49 min 45 s", "1 h 5 min".
  [[nodiscard]] static std::string span(double seconds);

 private:
  const serial::SerialPort& port_;
  int attempts_;
  Link link_;
  WaitBound bound_;
  std::vector<std::uint32_t> searched_;
  bool said_ = false;
  bool shown_ = false;
};

// What a request after the synchronisation says while the device stays silent: after an attempt
// that waited a whole read timeout without a byte, one INFO line naming the request, how many
// attempts follow and how long they take at most, and the attempt on the progress display; once
// per stretch of silence, so that a device that answers again and then falls silent is told
// again. The line of a request that is answered in time never comes.
class RequestNotice {
 public:
  // For `frame`, sent up to `attempts` times on `port`, all within `bound`.
  RequestNotice(const serial::SerialPort& port, zorva::BytesView frame, int attempts,
                const WaitBound& bound = {});
  // Clears the waiting from the progress display.
  ~RequestNotice();
  RequestNotice(const RequestNotice&) = delete;
  RequestNotice& operator=(const RequestNotice&) = delete;

  // Attempt `attempt` (from 1) ended after the read timeout without a byte from the device.
  void silentAttempt(int attempt);
  // The device sent something: a later silence starts a new stretch.
  void answered() { said_ = false; }

  // The ERROR line once the bound has passed, after `attempts` attempts.
  [[nodiscard]] std::string timedOutLine(int attempts) const;

  // The INFO line after attempt `attempt` of `attempts` of the request `what`, within `bound`.
  [[nodiscard]] static std::string line(std::string_view what, const std::string& port,
                                        double timeout, int attempt, int attempts,
                                        const WaitBound& bound = {});
  // The ERROR line once --timeout `seconds` has passed without an answer to `what`, after
  // `attempts` attempts.
  [[nodiscard]] static std::string timedOutLine(std::string_view what, const std::string& port,
                                                int seconds, int attempts);
  // The request a frame makes, for messages: "flash page 12", "the select of flight record 2".
  [[nodiscard]] static std::string requestName(zorva::BytesView frame);
  // The INFO line for an attempt at the request `what` that has taken `bytes` bytes over
  // `seconds` (a whole read timeout or more) without a frame among them: a device that restarted
  // in text mode and streams its sentences, or a noisy line, would otherwise keep the tool
  // waiting without a word while each byte comes within the read timeout.
  [[nodiscard]] static std::string streamingLine(std::string_view what, const std::string& port,
                                                 std::size_t bytes, double seconds);

 private:
  const serial::SerialPort& port_;
  // The request's header and the start of its body, enough to name it; named only once the
  // device is silent.
  zorva::Bytes request_;
  int attempts_;
  WaitBound bound_;
  bool said_ = false;
  bool shown_ = false;
};

}  // namespace device_link
