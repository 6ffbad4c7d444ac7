#include "workflow/device_reset.h"

#include "link/binary_communication.h"
#include "link/link_settings.h"

namespace workflow {

using base::Clock;
using base::Outcome;
using device_link::BinaryCommunication;
using device_link::linkSettings;

Outcome<DeviceReset> resetDevice(serial::SerialPort& serial, Clock& clock) {
  std::optional<BinaryCommunication> session;
  return runJob<DeviceReset>(
      [&](Outcome<DeviceReset>& outcome) {
        BinaryCommunication& link = session.emplace(serial, BinaryCommunication::START_SEQ, clock);
        // No text link finds the device's rate first: with --speed auto the binary pings search.
        link.setFindRate(linkSettings().findRate);
        link.enterIntoBinaryMode();
        // A device that missed the pings may still take the exit frame.
        outcome.done.synchronised = link.sync();
        outcome.done.exitAcknowledged = link.resetDevice().has_value();
        if (outcome.done.exitAcknowledged) {
          outcome.succeed();
        } else {
          outcome.fail("the device did not acknowledge the exit frame");
        }
      },
      &session);
}

}  // namespace workflow
