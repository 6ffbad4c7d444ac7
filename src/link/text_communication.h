#pragma once

// The text link: the NMEA-style sentences that a running device speaks on its data port before it
// is switched to binary mode (ping, property read and write, text baud rate).

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "link/link_settings.h"
#include "protocol/text_sentence.h"
#include "serial/serial_port.h"

namespace device_link {

// Seconds a workflow gives the device for each property answer.
inline constexpr double PROPERTY_DEADLINE = 5.0;
// The property key that a firmware entry may name but that is never asked of the running device.
inline constexpr zorva::BytesView ADSB_FW_VERSION_KEY = "ADSBFwVer";
// True when `key` is ADSB_FW_VERSION_KEY byte for byte: that is the rule by which a firmware
// entry's keys are skipped, so another spelling is asked like any key.
[[nodiscard]] inline bool isAdsbFwVersionKey(zorva::BytesView key) {
  return key == ADSB_FW_VERSION_KEY;
}

class TextCommunication {
 public:
  static constexpr zorva::BytesView ZORVA_EOL = protocol::ZORVA_EOL;
  static constexpr int SYNC_ATTEMPTS = 200;   // pings sent by sync before it gives up
  static constexpr double BAUD_SETTLE = 0.2;  // seconds between a rate change and the next step
  // A line ends here even without CR LF, and an attempt of sync reads at most this many lines:
  // a device that streams without pause must not keep the tool reading forever.
  static constexpr std::size_t MAX_LINE_LENGTH = 4096;
  static constexpr int MAX_LINES_PER_ATTEMPT = 64;
  // discardAll stops after this many bytes even if more keep arriving.
  static constexpr std::size_t MAX_DISCARD = 65536;

  // Borrows `serial` and `clock` for the link's lifetime; never closes the port. Takes --timeout
  // and --speed auto from the link settings in force (link_settings.h).
  explicit TextCommunication(serial::SerialPort& serial, base::Clock& clock = base::realClock());
  TextCommunication(const TextCommunication&) = delete;
  TextCommunication& operator=(const TextCommunication&) = delete;

  // Writes `data` and CR LF in one write. A short write logs "Sentence wasn't sent [...]" and is
  // otherwise ignored.
  void transmitSentence(zorva::BytesView data);
  // One line, CR LF included when it is complete; shorter (maybe empty) when a read timed out,
  // `stopEvent` was found set, or MAX_LINE_LENGTH bytes came without CR LF.
  [[nodiscard]] zorva::Bytes readLine(const std::atomic<bool>* stopEvent = nullptr);
  // Reads and drops whatever is waiting, until the port reports nothing waiting (or MAX_DISCARD
  // bytes have gone).
  void discardAll();
  // Pings until the device acknowledges: true then; false after SYNC_ATTEMPTS pings or as soon as
  // `stopEvent` is found set before an attempt. Under --timeout, false (after an ERROR line
  // that says where it waited) once that long has passed. With --speed auto, when the first ping
  // is not acknowledged, one ping at each other rate of TEXT_BAUD_RATES, fastest first: the rate
  // that is acknowledged stays the port's (an INFO line names it); with none, the pings go on at
  // the first rate.
  bool sync(const std::atomic<bool>* stopEvent = nullptr);
  // Asks the device for property `parameter`. Returns its value; nothing on the error answer, on
  // an answer without a value field, or when a line arrives after `maxTime` (on the link's clock),
  // or once --timeout has passed (after an ERROR line).
  [[nodiscard]] std::optional<zorva::Bytes> readConfiguration(zorva::BytesView parameter,
                                                              double maxTime);
  // Sets property `parameter` to `value`. Returns `value` once the device has answered for that
  // property; nothing when a line arrives after `maxTime` without that answer.
  [[nodiscard]] std::optional<zorva::Bytes> setConfiguration(zorva::BytesView parameter,
                                                             zorva::BytesView value,
                                                             double maxTime);
  [[nodiscard]] std::optional<std::int64_t> setConfiguration(zorva::BytesView parameter,
                                                             std::int64_t value, double maxTime);
  // Tells the device, at each rate of the text table, to move to `baudrate`, then moves the port.
  // A rate outside the table logs "Wrong baudrate %d" and sends nothing.
  void setBaudrate(std::uint32_t baudrate);
  // Index 0..5 of `baudrate` in the text baud-rate table, or nothing.
  [[nodiscard]] static std::optional<std::uint8_t> baudMapping(std::uint32_t baudrate);
  // The clock that readConfiguration's and setConfiguration's deadlines are compared against.
  [[nodiscard]] base::Clock& clock() const { return clock_; }
  // In place of the link settings': the bound of each wait (--timeout) and the rate search.
  void setWaitBound(std::optional<int> seconds) { timeout_ = seconds; }
  void setFindRate(bool find) { findRate_ = find; }

 private:
  enum class Ping { acknowledged, silent, unanswered };
  // One ping and the lines that follow while bytes wait.
  Ping ping(const std::atomic<bool>* stopEvent);
  // One ping at each rate of TEXT_BAUD_RATES but the port's, fastest first, each waiting
  // RATE_SEARCH_WAIT at most, all within `bound`: true at the first acknowledged, the port left
  // at that rate; otherwise the port back at its rate, and `tried` the rates pinged.
  bool findRate(const std::atomic<bool>* stopEvent, const WaitBound& bound,
                std::vector<std::uint32_t>& tried);

  serial::SerialPort& serial_;
  base::Clock& clock_;
  std::optional<int> timeout_;
  bool findRate_ = false;
  BoundedReads* reads_ = nullptr;  // of the wait under way; each byte read waits within it
};

}  // namespace device_link
