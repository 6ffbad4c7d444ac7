#pragma once

// Test helper: a small firmware container that the simulated device takes in a safe-mode update
// and its bootloader in a recovery update (platform zorva7, DeviceName Kyrvalon, three pages).
// The build's sample firmware (examples/) is this entry too, so that what the README tries is
// what the tests try.

#include "zorva/firmware.h"

namespace testsupport {

inline zorva::ExtendedEntry simulatedDeviceEntry() {
  zorva::ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.versionDescriptor = "4.3.0";
  e.extendedInfo = "DeviceName=Kyrvalon";
  e.offset = 0x8000;
  e.useIV = 1;
  e.data = zorva::Bytes(3 * 512, 'k');
  return e;
}

inline zorva::Bytes simulatedDeviceFirmware() {
  return *zorva::FirmwareWriter().generateFirmware({simulatedDeviceEntry()});
}

}  // namespace testsupport
