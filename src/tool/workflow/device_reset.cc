#include "tool/workflow/device_reset.h"

#include "tool/link/binary_communication.h"

namespace tool {

bool reset_device(serial::SerialPort& serial, Clock& clock) {
  BinaryCommunication link(serial, BinaryCommunication::START_SEQ, clock);
  link.enterIntoBinaryMode();
  // Its result does not matter: a device that missed the pings may still take the exit frame.
  (void)link.sync();
  return link.resetDevice().has_value();
}

}  // namespace tool
