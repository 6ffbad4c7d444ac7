#pragma once

// Test helper: a small firmware container that the simulated device takes in a safe-mode update
// and its bootloader in a recovery update (platform zorva7, DeviceName Kyrvalon, three pages).

#include "zorva/firmware.h"

namespace testsupport {

inline zorva::Bytes simulatedDeviceFirmware() {
  zorva::ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.versionDescriptor = "4.3.0";
  e.extendedInfo = "DeviceName=Kyrvalon";
  e.offset = 0x8000;
  e.useIV = 1;
  e.data = zorva::Bytes(3 * 512, 'k');
  return *zorva::FirmwareWriter().generateFirmware({e});
}

}  // namespace testsupport
