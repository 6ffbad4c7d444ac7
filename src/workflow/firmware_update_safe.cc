// Safe mode of the firmware update: the running firmware identifies itself property by property
// over the text link, and takes the fitting entry, packed alone, over the binary link.

#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/progress.h"
#include "link/common.h"
#include "link/page_upload.h"
#include "workflow/firmware_update.h"
#include "zorva/firmware_match.h"

namespace workflow {

using base::Clock;
using base::Outcome;
using device_link::BinaryCommunication;
using device_link::initiateTextCommunication;
using device_link::isAdsbFwVersionKey;
using device_link::ProgressCallback;
using device_link::PROPERTY_DEADLINE;
using device_link::sendFirmware;
using device_link::startBinarySession;
using device_link::TextCommunication;
using protocol::fitsInSentence;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace log = base::log;
namespace progress = base::progress;

namespace {

using zorva::FirmwareEntry;

// The entry's text fields as the log shows them: NUL bytes stripped from both ends.
struct EntryTexts {
  Bytes platform;
  Bytes version;
  Bytes extendedInfo;  // empty for a StandardEntry
};

EntryTexts textsOf(const FirmwareEntry& entry) {
  return std::visit(
      [](const auto& e) {
        EntryTexts texts{
            zorva::stripNul(e.deviceDescriptor), zorva::stripNul(e.versionDescriptor), {}};
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, zorva::ExtendedEntry>) {
          texts.extendedInfo = zorva::stripNul(e.extendedInfo);
        }
        return texts;
      },
      entry);
}

}  // namespace

std::pair<Bytes, Bytes> entryPlatformVersion(const FirmwareEntry& entry) {
  EntryTexts texts = textsOf(entry);
  return {std::move(texts.platform), std::move(texts.version)};
}

bool entryFitsRunningDevice(TextCommunication& textCommunication, const FirmwareEntry& entry,
                            zorva::DeviceInfo* answers) {
  for (const auto& [key, value] : zorva::extendedEntryToDictionary(entry)) {
    if (isAdsbFwVersionKey(key)) continue;
    // The key comes from the file and must not become a sentence of the file's choosing.
    if (!fitsInSentence(key)) {
      log::warning("Property {} cannot be sent to the device; the entry does not fit",
                   bytesLiteral(key));
      return false;
    }
    log::info("Enquiring property {}", bytesLiteral(key));
    const double deadline = textCommunication.clock().now() + PROPERTY_DEADLINE;
    const auto answer = textCommunication.readConfiguration(key, deadline);
    log::info("Retrieved {}", answer ? bytesLiteral(*answer) : std::string("None"));
    if (answers && answer) answers->set(key, *answer);
    if (!answer || answer->empty()) return false;
    if (!zorva::isItemInExtendedEntryField(value, *answer)) {
      log::debug("{} {} do not match {} {}", bytesLiteral(key), bytesLiteral(value),
                 bytesLiteral(key), bytesLiteral(*answer));
      return false;
    }
  }
  return true;
}

std::optional<SafeChoice> chooseSafeEntry(serial::SerialPort& serial, BytesView fileContent,
                                          BytesView platformVersion, Clock& clock) {
  const auto text = initiateTextCommunication(serial, clock);
  if (!text) return std::nullopt;
  ContainerEntries read = readContainerEntries(fileContent);
  log::info("Found {} entries in firmware", read.entries.size());
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    FirmwareEntry& entry = read.entries[i];
    const EntryTexts texts = textsOf(entry);
    log::info("Checking entry with platform={}, version={} extendedInfo={}",
              bytesLiteral(texts.platform), bytesLiteral(texts.version),
              bytesLiteral(texts.extendedInfo));
    // Only entries of the platform cost a question to the device.
    zorva::DeviceInfo answers;
    if (zorva::platformVersionMatches(entry, platformVersion) &&
        entryFitsRunningDevice(*text, entry, &answers)) {
      log::info("Found matching firmware");
      return SafeChoice{std::move(entry), read.numbers[i], std::move(answers)};
    }
  }
  log::warning("No matching firmware found");
  return std::nullopt;
}

namespace {

void noteChoice(const SafeChoice& choice, UpdateResult& result) {
  result.entryNumber = choice.number;
  std::tie(result.platform, result.version) = entryPlatformVersion(choice.entry);
  result.device = choice.answers;
}

}  // namespace

Outcome<UpdateResult> updateFirmwareSafe(serial::SerialPort& serial, BytesView fileContent,
                                         BytesView platformVersion, std::uint32_t binaryBaudrate,
                                         Clock& clock) {
  std::optional<BinaryCommunication> session;
  const auto steps = [&](Outcome<UpdateResult>& outcome) {
    UpdateResult& result = outcome.done;
    const auto choice = chooseSafeEntry(serial, fileContent, platformVersion, clock);
    if (!choice) return outcome.fail("no entry fits the device");
    noteChoice(*choice, result);
    BinaryCommunication* link = startBinarySession(session, serial, clock);
    if (!link) return outcome.fail("the binary link did not synchronise");
    // A refused rate leaves the link at the rate in use, which still works.
    link->setBaudRate(binaryBaudrate);
    // The observer is told of each page once the device has acknowledged it.
    const auto counted = [&result](double) { ++result.pages; };
    const Outcome<ContainerUpload> upload = updateFirmware(*link, choice->entry, counted);
    result.exitAcknowledged = upload.done.exitAcknowledged;
    if (!upload.ok()) return outcome.fail(upload.reason);
    result.bytes = upload.done.bytes;
    result.changed = true;
    return outcome.succeed();
  };
  return runJob<UpdateResult>(steps, &session);
}

Outcome<UpdateResult> updateFirmwareSafeDryRun(serial::SerialPort& serial, BytesView fileContent,
                                               BytesView platformVersion, Clock& clock) {
  const auto steps = [&](Outcome<UpdateResult>& outcome) {
    outcome.done.kind = UpdateKind::dryRun;
    const auto choice = chooseSafeEntry(serial, fileContent, platformVersion, clock);
    if (!choice) return outcome.fail("no entry fits the device");
    noteChoice(*choice, outcome.done);
    const EntryTexts texts = textsOf(choice->entry);
    log::info(
        "Dry run: would upload entry {} of the container, platform={}, version={}; stopping "
        "before binary mode",
        choice->number, bytesLiteral(texts.platform), bytesLiteral(texts.version));
    return outcome.succeed();
  };
  return runJob<UpdateResult>(steps);
}

Outcome<ContainerUpload> updateFirmware(BinaryCommunication& communication,
                                        const FirmwareEntry& entry,
                                        const ProgressCallback& progressCallback) {
  Outcome<ContainerUpload> outcome;
  const auto container = zorva::FirmwareWriter().generateFirmware({entry});
  if (!container) {
    // Only a body of 4 GiB or more gets here; nothing is sent for it.
    log::error("Firmware entry too large for a container");
    outcome.done.exitAcknowledged = communication.resetDevice().has_value();
    outcome.fail("the entry is too large for a container");
    return outcome;
  }
  progress::Transfer transfer("Firmware", container->size());
  const bool uploaded = sendFirmware(communication, *container, progressCallback);
  if (uploaded) {
    transfer.complete(container->size());
    outcome.done.bytes = container->size();
    outcome.succeed();
  } else {
    outcome.fail("a page or the commit was not acknowledged");
  }
  // The commit is what counts: an exit frame that goes unacknowledged changes nothing. Without a
  // commit the device drops what came and keeps its firmware; the exit frame takes it out of
  // binary mode, as after every other transfer, so that it answers on the text link again.
  outcome.done.exitAcknowledged = communication.resetDevice().has_value();
  return outcome;
}

}  // namespace workflow
