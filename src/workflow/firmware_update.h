#pragma once

// Firmware update workflows: choosing the entry of a .fw container that fits the device, and
// writing it through the bootloader after a restart (recovery mode) or through the running
// firmware's binary link (safe mode).

#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/outcome.h"
#include "link/binary_communication.h"
#include "link/page_upload.h"
#include "link/text_communication.h"
#include "serial/serial_port.h"
#include "workflow/job.h"
#include "zorva/bytes.h"
#include "zorva/firmware.h"

namespace workflow {

// Which update an UpdateResult is of: their closing lines and documents differ.
enum class UpdateKind { safe, dryRun, recovery };

// What an update did, for the result that programs read.
struct UpdateResult : SessionEnd {
  UpdateKind kind = UpdateKind::safe;
  // The chosen entry: its number among the container's addresses (from 1, as fw_info numbers
  // them; 0 when none was chosen) and its platform and version, NUL padding stripped.
  std::size_t entryNumber = 0;
  zorva::Bytes platform;
  zorva::Bytes version;
  // What identified the device: the properties the chosen entry asked, as the device answered
  // them (safe mode), or the bootloader's device id, platform and extended information.
  zorva::DeviceInfo device;
  std::uint64_t pages = 0;  // pages the device accepted
  std::uint64_t bytes = 0;  // safe mode: the size of the container committed
  // The device's firmware was touched: the commit acknowledged (safe mode), or flashing begun
  // (recovery, where a failure from then on leaves the device without firmware).
  bool changed = false;
  // Recovery: the bootloader answered within the wait (a wait that timed out said what it
  // waited for, and the job ends without a closing line).
  bool bootloaderFound = false;
};

// The readable entries of a container, read in one walk over it in place: each entry owns a copy
// of its fields and data, nothing else of the container is copied.
struct ContainerEntries {
  std::vector<zorva::FirmwareEntry> entries;  // in address-table order
  // numbers[i]: the number of entries[i] among all the container's addresses, counted from 1 as
  // fw_info shows them: entries the reader leaves out still take their number.
  std::vector<std::size_t> numbers;
};

// The entries zorva::retrieveEntries() reads from `fileContent`, with their numbers. A container
// that cannot be read counts as one without entries.
[[nodiscard]] ContainerEntries readContainerEntries(zorva::BytesView fileContent);

// An entry of a container with its number among the container's addresses (from 1).
struct NumberedEntry {
  zorva::FirmwareEntry entry;
  std::size_t number = 0;
};

// The entry of the container `fileContent` to write to the device named `platformVersion` with
// the bootloader's `extendedDeviceInfo`: with `force` and a container of exactly one entry, that
// entry; otherwise the first that fits (zorva::matchingEntryIndex), or nothing. A container that
// cannot be read counts as one without entries. Logs "Found %d entries in firmware", and the
// matching's DEBUG lines.
[[nodiscard]] std::optional<NumberedEntry> searchFirmwareInFwFile(
    zorva::BytesView fileContent, zorva::BytesView platformVersion,
    const std::optional<zorva::DeviceInfo>& extendedDeviceInfo, bool force);

// Pulses RTS with DTR inactive, which restarts boards wired for it into their bootloader. Logs
// "Resetting device with RTS/DTR lines..." first.
void resetWithRtsDtr(serial::SerialPort& serial, base::Clock& clock = base::realClock());

// Writes the entry of `fileContent` that fits the device through its bootloader. Sets the
// port's read timeout to 1 second for good, waits for the bootloader (at most `timeout` whole
// seconds, or without limit), identifies the device and picks the entry. Failed without the
// bootloader (UpdateResult::bootloaderFound) when the wait timed out; failed when the device
// information is incomplete, the device id is unknown or no entry fits (no byte is written after
// the synchronisation then), partly done when the upload failed once flashing began (the device
// has no whole firmware then); done once the whole entry was accepted. Borrows `serial` and
// `clock` for the call. What was chosen and done is in the outcome however it ended.
[[nodiscard]] base::Outcome<UpdateResult> updateFirmwareRecovery(
    serial::SerialPort& serial, zorva::BytesView fileContent, bool force,
    std::optional<int> timeout, base::Clock& clock = base::realClock());

// Safe mode.

// ADSB_FW_VERSION_KEY, isAdsbFwVersionKey and PROPERTY_DEADLINE: text_communication.h.

// True when the running device behind the synchronised `textCommunication` fits `entry`. Asks
// each key of the entry's extended information except ADSB_FW_VERSION_KEY (compared exactly), in
// order, each with a deadline PROPERTY_DEADLINE after the link clock's current time, and stops at
// the first whose answer is missing, empty or not an item of the entry's value. Logs "Enquiring
// property %s" and "Retrieved %s" for each question ("Retrieved None" when nothing came back), and
// the DEBUG line "%s %s do not match %s %s" for a value that does not match. A key that is not
// printable ASCII, or holds one of the sentence delimiters $ ! * , \ ^ ~, is not sent (a CR LF in
// it would start a sentence of the file's choosing): the entry does not fit, after a warning. A
// StandardEntry, and an entry without keys other than ADSB_FW_VERSION_KEY, fit without a question.
// With `answers`, each property asked is set there to the device's answer.
[[nodiscard]] bool entryFitsRunningDevice(device_link::TextCommunication& textCommunication,
                                          const zorva::FirmwareEntry& entry,
                                          zorva::DeviceInfo* answers = nullptr);

// The entry of a container chosen for the running device, with its number among the container's
// addresses (from 1, as fw_info numbers them).
struct SafeChoice {
  zorva::FirmwareEntry entry;
  std::size_t number = 0;
  zorva::DeviceInfo answers;  // the properties the entry asked, as the device answered them
};

// The first entry of the container `fileContent` that fits the running device named
// `platformVersion`: synchronises the text link (nothing else happens without it), logs each
// entry, and asks the properties of the entries of the platform in container order. Nothing when
// the text link did not synchronise, or after "No matching firmware found" when no entry fits.
// Never leaves text mode. Borrows `serial` and `clock` for the call.
[[nodiscard]] std::optional<SafeChoice> chooseSafeEntry(serial::SerialPort& serial,
                                                        zorva::BytesView fileContent,
                                                        zorva::BytesView platformVersion,
                                                        base::Clock& clock = base::realClock());

// Updates the running device named `platformVersion` with the entry chooseSafeEntry picks: opens
// the binary link on `serial`, asks for `binaryBaudrate` (a refusal or a rate outside the table
// leaves the rate in use) and runs updateFirmware. Done when that entry was uploaded and
// committed; failed otherwise (when no entry fits, the device is never switched to binary mode).
// The entry chosen and the pages the device acknowledged are in the outcome however it ended.
[[nodiscard]] base::Outcome<UpdateResult> updateFirmwareSafe(
    serial::SerialPort& serial, zorva::BytesView fileContent, zorva::BytesView platformVersion,
    std::uint32_t binaryBaudrate, base::Clock& clock = base::realClock());

// Everything updateFirmwareSafe does up to the choice of the entry, then the line that says which
// entry it would upload; the device stays in text mode. Done, with that entry, when one fits.
[[nodiscard]] base::Outcome<UpdateResult> updateFirmwareSafeDryRun(
    serial::SerialPort& serial, zorva::BytesView fileContent, zorva::BytesView platformVersion,
    base::Clock& clock = base::realClock());

// The entry's platform and version as the log shows them: NUL bytes stripped from both ends.
[[nodiscard]] std::pair<zorva::Bytes, zorva::Bytes> entryPlatformVersion(
    const zorva::FirmwareEntry& entry);
// What updateFirmware sent.
struct ContainerUpload : SessionEnd {
  std::uint64_t bytes = 0;  // the size of the container uploaded, once committed
};

// Packs `entry` alone into a new container (its body byte for byte as read), uploads it over the
// synchronised `communication`, then sends the exit frame in every case (without a commit the
// device keeps its firmware). Done when the commit was acknowledged.
[[nodiscard]] base::Outcome<ContainerUpload> updateFirmware(
    device_link::BinaryCommunication& communication, const zorva::FirmwareEntry& entry,
    const device_link::ProgressCallback& progressCallback);

}  // namespace workflow
