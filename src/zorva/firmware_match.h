#pragma once

// The rules that pick the entry of a .fw container fitting a device, beside the container
// (zorva/firmware.h). They read entries already taken out of a container and write their DEBUG
// lines to a DebugSink (zorva/debug_sink.h).
//
// extendedInfo reads: strip NUL bytes from both ends, split at ";", keep segments with exactly
// one "=" as key=value (nothing trimmed; a later value replaces an earlier one). A segment that is
// empty, has no "=" or has more than one "=" is ignored.

#include <cstddef>
#include <optional>
#include <vector>

#include "zorva/bytes.h"
#include "zorva/debug_sink.h"
#include "zorva/firmware.h"

namespace zorva {

// The entry's key/value pairs; empty for a StandardEntry.
[[nodiscard]] DeviceInfo extendedEntryToDictionary(const FirmwareEntry& entry);
[[nodiscard]] DeviceInfo extendedEntryToDictionary(const ExtendedEntry& entry);

// The value of key `what` (exact bytes) in the entry's extended information, or no result.
[[nodiscard]] std::optional<Bytes> getFieldFromExtendedEntry(const ExtendedEntry& extEntry,
                                                             BytesView what);

// True when the device value `what`, NUL bytes stripped from both ends, equals one of the
// ","-separated items of `extEntryField` without regard to ASCII case. Items are not trimmed.
[[nodiscard]] bool isItemInExtendedEntryField(BytesView extEntryField, BytesView what);

// True when the entry's deviceDescriptor, NUL bytes stripped from both ends, equals
// `platformVersion` (not stripped) without regard to ASCII case.
[[nodiscard]] bool platformVersionMatches(const FirmwareEntry& entry, BytesView platformVersion);

// True when the entry fits the bootloader's device information. A StandardEntry always fits.
// An ExtendedEntry without information (absent or empty) fits only when its DeviceName value,
// whole, is "Kyrvalon" (ASCII case ignored); with information, when every key it names is
// present in `extDevInfo` with a value that matches an item. Writes "ExtendedEntry: %s" and
// "%s %s do not match %s %s" to `debug` as the check goes.
[[nodiscard]] bool extEntryMatches(const FirmwareEntry& entry,
                                   const std::optional<DeviceInfo>& extDevInfo,
                                   const DebugSink& debug = {});

// The index in `entries` of the first entry, in list order, that matches the platform and then
// fits the device information, or no result.
[[nodiscard]] std::optional<std::size_t> matchingEntryIndex(
    const std::vector<FirmwareEntry>& entries, BytesView platformVersion,
    const std::optional<DeviceInfo>& extDevInfo, const DebugSink& debug = {});

// A copy of the entry matchingEntryIndex() picks, or no result.
[[nodiscard]] std::optional<FirmwareEntry> retrieveMatchingEntry(
    const std::vector<FirmwareEntry>& entries, BytesView platformVersion,
    const std::optional<DeviceInfo>& extDevInfo, const DebugSink& debug = {});

}  // namespace zorva
