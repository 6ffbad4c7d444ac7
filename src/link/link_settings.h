#pragma once

// What the command line asks of every text and binary link a command opens, beyond the port:
// how long one wait for the device may last (--timeout) and whether the device's rate is to be
// searched for (--speed auto). The command line sets them for the run of one command
// (LinkSettingsScope); a link takes them when it is made. Without a scope, none: the links wait
// as they always did.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "serial/serial_port.h"

namespace device_link {

struct LinkSettings {
  // --timeout: the longest one wait for the device lasts, in seconds: a synchronisation, or a
  // request with all its attempts. Nothing: the attempts and read timeouts as they are.
  std::optional<int> timeout;
  // --speed auto: when the first ping gets no answer at the port's rate, one ping at each other
  // rate of the table.
  bool findRate = false;
};

// The settings of the links made while it lives, on this thread (the command runs on the one
// that parsed its command line).
class LinkSettingsScope {
 public:
  explicit LinkSettingsScope(const LinkSettings& settings);
  ~LinkSettingsScope();
  LinkSettingsScope(const LinkSettingsScope&) = delete;
  LinkSettingsScope& operator=(const LinkSettingsScope&) = delete;

 private:
  LinkSettings previous_;
};

// The settings in force: the innermost scope's, or none.
[[nodiscard]] const LinkSettings& linkSettings();

// One wait for the device under --timeout: it ends `seconds` after it began. Without a bound,
// never over.
class WaitBound {
 public:
  WaitBound() = default;
  WaitBound(base::Clock& clock, std::optional<int> seconds);

  // This bound, or `seconds` from now when that ends first: a short wait within a longer one.
  [[nodiscard]] WaitBound within(base::Clock& clock, double seconds) const;
  [[nodiscard]] bool bounded() const { return clock_ != nullptr; }
  // --timeout as given, when it is what bounds the wait.
  [[nodiscard]] const std::optional<int>& timeout() const { return timeout_; }
  // Seconds left, 0 once over; without a bound, `otherwise`.
  [[nodiscard]] double left(double otherwise) const;
  [[nodiscard]] bool over() const { return bounded() && left(0) <= 0; }

 private:
  base::Clock* clock_ = nullptr;
  std::optional<int> timeout_;
  double deadline_ = 0;
};

// The seconds a ping of a rate search waits at each rate: ping and answer take some 60 ms of
// the line at 4800 bit/s, and a device answers in milliseconds.
inline constexpr double RATE_SEARCH_WAIT = 0.5;

// The reads of one wait: before each, the port's read timeout is at most what is left of the
// bound; once the wait ends it is as it was. Without a bound it is never touched.
class BoundedReads {
 public:
  BoundedReads(serial::SerialPort& port, const WaitBound& bound);
  ~BoundedReads();
  BoundedReads(const BoundedReads&) = delete;
  BoundedReads& operator=(const BoundedReads&) = delete;

  // Before a read: false once the bound is over; otherwise the port's read timeout is the
  // smaller of its own and what is left.
  [[nodiscard]] bool next();
  [[nodiscard]] const WaitBound& bound() const { return bound_; }
  // The port's own read timeout, whatever the bound left of it.
  [[nodiscard]] double readTimeout() const { return timeout_; }

 private:
  serial::SerialPort& port_;
  const WaitBound bound_;
  const double timeout_;
};

// While it lives, a link's pointer to the reads of its wait under way is `reads`; then what it
// was before (a short wait within a longer one).
class UsingReads {
 public:
  UsingReads(BoundedReads*& slot, BoundedReads& reads) : slot_(slot), previous_(slot) {
    slot = &reads;
  }
  ~UsingReads() { slot_ = previous_; }
  UsingReads(const UsingReads&) = delete;
  UsingReads& operator=(const UsingReads&) = delete;

 private:
  BoundedReads*& slot_;
  BoundedReads* previous_;
};

// Moves the port to `rate`, or leaves it at its own when it cannot take that one (a raw TCP port,
// an adapter without that rate): false then. For the searches of a rate, which skip what the
// port cannot reach.
[[nodiscard]] bool portTakesRate(serial::SerialPort& port, std::uint32_t rate);

}  // namespace device_link
