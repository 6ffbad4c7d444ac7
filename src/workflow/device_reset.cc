#include "workflow/device_reset.h"

#include "link/binary_communication.h"
#include "link/link_settings.h"

namespace workflow {

using base::Clock;
using device_link::BinaryCommunication;
using device_link::linkSettings;

bool resetDevice(serial::SerialPort& serial, Clock& clock, bool* synchronised) {
  BinaryCommunication link(serial, BinaryCommunication::START_SEQ, clock);
  // No text link finds the device's rate first: with --speed auto the binary pings search.
  link.setFindRate(linkSettings().findRate);
  link.enterIntoBinaryMode();
  // A device that missed the pings may still take the exit frame.
  const bool synced = link.sync();
  if (synchronised) *synchronised = synced;
  return link.resetDevice().has_value();
}

}  // namespace workflow
