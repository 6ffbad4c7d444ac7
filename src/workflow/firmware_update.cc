/*
 * Picks the container entry that fits a device and writes it through the bootloader.
 * updateFirmwareRecovery waits for the bootloader, then updateThroughBootloader reads the device
 * information, has searchFirmwareInFwFile choose an entry and uploads it. Both record what they
 * learn in the same outcome as they go, so a failure at a later step keeps what was already found.
 * readContainerEntries also serves safe mode. resetWithRtsDtr is not part of the recovery job: a
 * caller that wants the restart has to ask for it separately.
 */
#include "workflow/firmware_update.h"

#include <string>
#include <tuple>
#include <variant>

#include "base/log.h"
#include "base/progress.h"
#include "link/bootloader_communication.h"
#include "zorva/firmware_match.h"

namespace workflow {

using base::Clock;
using base::Outcome;
using device_link::FirmwareRecovery;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;
using zorva::DeviceInfo;
using zorva::FirmwareEntry;

namespace log = base::log;
namespace progress = base::progress;

namespace {

constexpr double RECOVERY_READ_TIMEOUT = 1.0;  // seconds, every read of the bootloader link
constexpr double RESET_PULSE = 0.2;            // seconds RTS stays active

std::string deviceInfoText(const std::optional<DeviceInfo>& info) {
  return info ? zorva::deviceInfoLiteral(*info) : "None";
}

// Handed to matchingEntryIndex, which reports through it why entries do not match.
void debugLine(const std::string& line) {
  log::write(log::Level::debug, line);
}

}  // namespace

ContainerEntries readContainerEntries(BytesView fileContent) {
  zorva::ContainerReport report = zorva::inspectContainer(fileContent);
  ContainerEntries read;
  if (!report.readable()) return read;
  // The number comes from the position in the table, not from the count of entries kept: if the
  // second of three is left out, numbers is {1, 3}. Both vectors must grow together, since callers
  // use one index for both.
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    zorva::EntryReport& e = report.entries[i];
    if (e.outcome != zorva::EntryOutcome::kept) continue;
    // Only the check for kept above makes this dereference valid. The entry is moved out of the
    // local report, so its data is not copied a second time.
    read.entries.push_back(std::move(*e.entry));
    read.numbers.push_back(i + 1);
  }
  return read;
}

std::optional<NumberedEntry> searchFirmwareInFwFile(
    BytesView fileContent, BytesView platformVersion,
    const std::optional<DeviceInfo>& extendedDeviceInfo, bool force) {
  ContainerEntries read = readContainerEntries(fileContent);
  log::info("Found {} entries in firmware", read.entries.size());
  // The count is of readable entries, not of listed ones: with three addresses and one readable
  // entry, force takes that entry without matching it. With two readable entries force has no
  // effect and the normal matching decides.
  const auto chosen =
      force && read.entries.size() == 1
          ? std::optional<std::size_t>(0)
          : zorva::matchingEntryIndex(read.entries, platformVersion, extendedDeviceInfo, debugLine);
  // Tests whether there is an index, not its value: index 0 is a valid choice.
  if (!chosen) return std::nullopt;
  return NumberedEntry{std::move(read.entries[*chosen]), read.numbers[*chosen]};
}

void resetWithRtsDtr(serial::SerialPort& serial, Clock& clock) {
  log::info("Resetting device with RTS/DTR lines...");
  // DTR goes inactive before RTS becomes active, so the whole pulse runs with DTR inactive.
  serial.setDtr(false);
  serial.setRts(true);
  // DTR is rewritten with its own state after each RTS change: a write, not only a read, is
  // part of the sequence that the boards' reset circuits were tested with.
  serial.setDtr(serial.dtr());
  clock.sleep(RESET_PULSE);
  serial.setRts(false);
  serial.setDtr(serial.dtr());
}

namespace {

// The recovery update on the bootloader link `link`, once it answered.
void updateThroughBootloader(FirmwareRecovery& link, BytesView fileContent, bool force,
                             Outcome<UpdateResult>& outcome) {
  UpdateResult& result = outcome.done;
  const auto basic = link.readBasicDevInfo();
  if (!basic) return (void)outcome.fail("the device information did not come");
  const auto extended = link.readExtendedDevInfo();
  // Missing extended information alone does not end the job; only a refusal does. Otherwise the
  // search goes on with an empty optional.
  if (link.extendedInfoRefused()) return (void)outcome.fail("the extended information was refused");
  log::debug("Device information {}", deviceInfoText(extended));

  const auto platform = zorva::platformName(basic->deviceId);
  if (!platform) {
    log::error("Unknown device id {}", bytesLiteral(BytesView(&basic->deviceId, 1)));
    log::info(
        "The bootloader names a device that this tool does not know (its ids are those of the "
        "ZORVA family, K for zorva7): nothing was written. Check that the port leads to a ZORVA "
        "device, and power it off and on to leave the bootloader; a newer device needs a newer "
        "zorva-serial");
    return (void)outcome.fail("unknown device id");
  }
  result.device.set("device_id", Bytes(1, basic->deviceId));
  result.device.set("platform", *platform);
  if (extended) {
    // The device id and platform set above win over extended properties of the same name.
    for (const auto& [key, value] : *extended)
      if (!result.device.contains(key)) result.device.set(key, value);
  }
  // Nothing goes to the device while the container is searched: the bootloader waits for "f".
  const auto chosen = searchFirmwareInFwFile(fileContent, *platform, extended, force);
  if (!chosen) {
    log::error("No firmware entry found for {} and {}", bytesLiteral(*platform),
               deviceInfoText(extended));
    return (void)outcome.fail("no entry fits the device");
  }
  const FirmwareEntry& entry = chosen->entry;
  result.entryNumber = chosen->number;
  std::tie(result.platform, result.version) = entryPlatformVersion(entry);
  // Counts the data alone, without the entry's header and descriptor fields.
  const std::uint64_t size = std::visit([](const auto& e) { return e.data.size(); }, entry);
  progress::Transfer transfer("Firmware", size);
  // What was flashed is noted however the upload ends, a port error included.
  struct NoteFlashed {
    const FirmwareRecovery& link;
    UpdateResult& result;
    // Runs during unwinding too, when a port error leaves uploadFirmware as an exception. Nothing
    // called here may throw, because an exception leaving a destructor ends the program.
    ~NoteFlashed() {
      result.changed = link.flashingBegan();
      result.pages = link.pagesAccepted();
    }
  };
  // Declared outside the block because it is needed after it. The block must close before the
  // result is judged: its end runs the destructor that sets result.changed, which the choice
  // between partly and failed below reads.
  bool written = false;
  {
    const NoteFlashed note{link, result};
    written = link.uploadFirmware(*basic, entry);
  }
  if (written) {
    transfer.complete(size);
    outcome.succeed();
  } else {
    outcome.fail("the entry was not written whole",
                 result.changed ? base::Ending::partly : base::Ending::failed);
  }
}

}  // namespace

Outcome<UpdateResult> updateFirmwareRecovery(serial::SerialPort& serial, BytesView fileContent,
                                             bool force, std::optional<int> timeout, Clock& clock) {
  return runJob<UpdateResult>([&](Outcome<UpdateResult>& outcome) {
    // Set before anything can fail, so that a job that ends early is still reported as a recovery.
    outcome.done.kind = UpdateKind::recovery;
    // Must precede the synchronisation, whose reads depend on it. This limits a single read, while
    // the timeout parameter limits the whole wait for the bootloader.
    serial.setTimeout(RECOVERY_READ_TIMEOUT);
    FirmwareRecovery link(serial, clock);
    if (!link.syncBootloader(timeout)) return outcome.fail("the bootloader did not answer in time");
    // Set only after the synchronisation, so a caller can tell a wait that ran out from a failure
    // later on.
    outcome.done.bootloaderFound = true;
    updateThroughBootloader(link, fileContent, force, outcome);
    return outcome;
  });
}

}  // namespace workflow
