#pragma once

// Firmware update workflows: choosing the entry of a .fw container that fits the device, and
// writing it through the bootloader after a restart (recovery mode).

#include <optional>

#include "serial/serial_port.h"
#include "tool/clock.h"
#include "zorva/bytes.h"
#include "zorva/firmware.h"

namespace tool {

// The entry of the container `fileContent` to write to the device named `platformVersion` with
// the bootloader's `extendedDeviceInfo`: with `force` and a container of exactly one entry, that
// entry; otherwise the first that fits (FirmwareReader::retrieveMatchingEntry), or nothing. A
// container that cannot be read counts as one without entries. Logs "Found %d entries in
// firmware", and the matching's DEBUG lines.
[[nodiscard]] std::optional<zorva::FirmwareEntry> searchFirmwareInFwFile(
    zorva::BytesView fileContent, zorva::BytesView platformVersion,
    const std::optional<zorva::DeviceInfo>& extendedDeviceInfo, bool force);

// Pulses RTS with DTR inactive, which restarts boards wired for it into their bootloader. Logs
// "Resetting device with RTS/DTR lines..." first.
void resetWithRtsDtr(serial::SerialPort& serial, Clock& clock = realClock());

// Writes the entry of `fileContent` that fits the device through its bootloader. Sets the
// port's read timeout to 1 second for good, waits for the bootloader (at most `timeout` whole
// seconds, or without limit), identifies the device and picks the entry. Nothing when the wait
// timed out; false when the device information is incomplete, the device id is unknown, no entry
// fits or the upload failed (no byte is written after the synchronisation in the first three
// cases); true once the whole entry was accepted. Borrows `serial` and `clock` for the call.
[[nodiscard]] std::optional<bool> update_fw_recovery(serial::SerialPort& serial,
                                                     zorva::BytesView fileContent, bool force,
                                                     std::optional<int> timeout,
                                                     Clock& clock = realClock());

}  // namespace tool
