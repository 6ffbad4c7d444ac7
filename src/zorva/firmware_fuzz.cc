// Fuzz target for the container reader and the entry-matching rules. Besides the sanitizers'
// checks it aborts when the reader and the report disagree, when what was read does not survive
// writing again, or when matching breaks its own rules.

#include <algorithm>
#include <cstdint>

#include "support/fuzz_check.h"
#include "zorva/firmware_match.h"

namespace zorva {
namespace {

void sink(const std::string& line) {
  FUZZ_CHECK(!line.empty());
}

// A device that reports, for every key the entry names, the first item of the entry's value.
// Such a device fits the entry; without one of the keys it does not. Items with a NUL at either
// end are not reported as they are (the device value is stripped), so those entries are skipped.
void checkSelfMatch(const ExtendedEntry& entry) {
  const DeviceInfo pairs = extendedEntryToDictionary(entry);
  DeviceInfo device;
  for (const auto& [key, value] : pairs) {
    const Bytes item = value.substr(0, value.find(','));
    if (stripNul(item) != item) return;
    device.set(key, item);
  }
  if (device.empty()) return;
  FUZZ_CHECK(extEntryMatches(entry, device, sink));
  if (device.size() < 2) return;
  DeviceInfo missingOne;
  for (auto it = device.begin(); it + 1 != device.end(); ++it)
    missingOne.set(it->first, it->second);
  FUZZ_CHECK(!extEntryMatches(entry, missingOne, sink));
}

void checkExtendedInfo(BytesView raw) {
  ExtendedEntry entry;
  entry.extendedInfo = Bytes(raw);
  entry.deviceDescriptor = Bytes(raw.substr(0, 32));
  const DeviceInfo pairs = extendedEntryToDictionary(entry);
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    FUZZ_CHECK(it->first.find_first_of(";=") == Bytes::npos);
    FUZZ_CHECK(it->second.find_first_of(";=") == Bytes::npos);
    FUZZ_CHECK(pairs.find(it->first) == &it->second);  // keys are unique
    FUZZ_CHECK(getFieldFromExtendedEntry(entry, it->first) == it->second);
  }
  checkSelfMatch(entry);
  FUZZ_CHECK(platformVersionMatches(entry, stripNul(entry.deviceDescriptor)));
  const std::size_t half = raw.size() / 2;
  (void)isItemInExtendedEntryField(raw.substr(0, half), raw.substr(half));
  (void)extEntryMatches(entry, std::nullopt, sink);
  (void)extEntryMatches(entry, pairs, sink);
}

void checkContainer(const Bytes& raw) {
  const auto entries = retrieveEntries(raw);
  const ContainerReport report = inspectContainer(raw);
  FUZZ_CHECK(entries.has_value() == report.readable());
  FUZZ_CHECK(!describe(report.problem).empty());
  if (!entries) return;
  FUZZ_CHECK(report.entryCount && report.entries.size() == *report.entryCount);

  std::vector<FirmwareEntry> kept;
  for (const EntryReport& r : report.entries) {
    FUZZ_CHECK(!describe(r.outcome).empty());
    FUZZ_CHECK(r.header == retrieveEntryHeader(raw, r.address));
    if (r.outcome == EntryOutcome::kept) kept.push_back(*r.entry);
  }
  FUZZ_CHECK(kept == *entries);

  const FirmwareWriter plain;
  const FirmwareWriterAddressesHack padded;
  for (const FirmwareWriter* writer : {&plain, static_cast<const FirmwareWriter*>(&padded)}) {
    const auto rewritten = writer->generateFirmware(*entries);
    FUZZ_CHECK(rewritten);
    FUZZ_CHECK(retrieveEntries(*rewritten) == entries);
  }

  // Selection walks the whole list for each entry; a few entries are enough to cover it.
  const std::optional<DeviceInfo> none;
  const std::size_t tried = std::min<std::size_t>(entries->size(), 8);
  for (std::size_t i = 0; i < tried; ++i) {
    const FirmwareEntry& entry = (*entries)[i];
    const DeviceInfo pairs = extendedEntryToDictionary(entry);
    if (const auto* ext = std::get_if<ExtendedEntry>(&entry)) checkSelfMatch(*ext);
    const Bytes platform =
        stripNul(std::visit([](const auto& e) { return e.deviceDescriptor; }, entry));
    FUZZ_CHECK(platformVersionMatches(entry, platform));
    const auto chosen = retrieveMatchingEntry(*entries, platform, pairs, sink);
    if (chosen) FUZZ_CHECK(platformVersionMatches(*chosen, platform));
    (void)retrieveMatchingEntry(*entries, platform, none, sink);
  }
}

}  // namespace
}  // namespace zorva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zorva::Bytes raw(reinterpret_cast<const char*>(data), size);
  zorva::checkContainer(raw);
  zorva::checkExtendedInfo(raw);
  return 0;
}
