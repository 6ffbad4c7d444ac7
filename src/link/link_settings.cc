/*
 * Holds the link settings of the current thread and turns a timeout into a deadline that port
 * reads keep to. A scope replaces the thread's settings and puts the earlier ones back, so scopes
 * must end in reverse order. WaitBound carries the deadline, and BoundedReads trims the port's
 * read timeout to it before a read.
 */
#include "link/link_settings.h"

#include <algorithm>

namespace device_link {

using base::Clock;

namespace {

LinkSettings& current() {
  thread_local LinkSettings settings;
  return settings;
}

}  // namespace

LinkSettingsScope::LinkSettingsScope(const LinkSettings& settings) : previous_(current()) {
  current() = settings;
}

LinkSettingsScope::~LinkSettingsScope() {
  current() = previous_;
}

const LinkSettings& linkSettings() {
  return current();
}

WaitBound::WaitBound(Clock& clock, std::optional<int> seconds) {
  if (!seconds) return;
  clock_ = &clock;
  timeout_ = seconds;
  deadline_ = clock.now() + *seconds;
}

WaitBound WaitBound::within(Clock& clock, double seconds) const {
  WaitBound shorter = *this;
  const double end = clock.now() + seconds;
  // With 10 s left, a wait of 0.5 s wins and drops timeout(), since --timeout no longer sets the
  // end; with 0.2 s left the bound stays as it is.
  if (!bounded() || end < deadline_) {
    shorter.clock_ = &clock;
    shorter.timeout_.reset();
    shorter.deadline_ = end;
  }
  return shorter;
}

double WaitBound::left(double otherwise) const {
  if (!clock_) return otherwise;
  return std::max(0.0, deadline_ - clock_->now());
}

BoundedReads::BoundedReads(serial::SerialPort& port, const WaitBound& bound)
    : port_(port), bound_(bound), timeout_(port.timeout()) {}

BoundedReads::~BoundedReads() {
  if (bound_.bounded()) port_.setTimeout(timeout_);
}

bool BoundedReads::next() {
  if (!bound_.bounded()) return true;
  const double left = bound_.left(timeout_);
  if (left <= 0) return false;
  // Starts from the saved timeout, not the port's present one, which an earlier call may have
  // shortened: with 3 s saved and 1.2 s left, the read gets 1.2 s.
  port_.setTimeout(std::min(timeout_, left));
  return true;
}

bool portTakesRate(serial::SerialPort& port, std::uint32_t rate) {
  const std::uint32_t own = port.baudrate();
  try {
    port.setBaudrate(rate);
    return true;
  } catch (const serial::SerialError&) {
    // Refused before anything went out at the new rate: the port is where it was.
    port.setBaudrate(own);
    return false;
  }
}

}  // namespace device_link
