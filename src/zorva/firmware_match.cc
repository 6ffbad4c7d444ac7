// The entry-selection rules, and the ordered map they read into.

#include "zorva/firmware_match.h"
#include "zorva/device_facts.h"
#include "zorva/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zorva {
namespace {

// Calls `f` with each piece of `text` between separators; "" gives one empty piece.
template <typename F>
void forEachPiece(BytesView text, char separator, F&& f) {
  // A separator at the very end still gives a last empty piece: for "a," split at ',' the second
  // search starts at 2, finds nothing, and substr(2) is "", since a start equal to the size is
  // allowed.
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    if (end == BytesView::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

DeviceInfo parseExtendedInfo(BytesView field) {
  DeviceInfo pairs;
  forEachPiece(stripNulView(field), ';', [&](BytesView segment) {
    // Only a segment with exactly one "=" is a pair; "a=b=c" is as meaningless as "comment".
    if (std::count(segment.begin(), segment.end(), '=') != 1) return;
    // The count above guarantees that this search succeeds. Either side may be empty, so "K="
    // stores {"K", ""}, and spaces or NULs inside the segment stay part of the key or value.
    const auto eq = segment.find('=');
    pairs.set(Bytes(segment.substr(0, eq)), Bytes(segment.substr(eq + 1)));
  });
  return pairs;
}

// The lambda's explicit reference return type is needed: with a deduced type it would return a
// copy, and the reference handed out here would dangle. The result is valid as long as `entry` is.
const Bytes& deviceDescriptorOf(const FirmwareEntry& entry) {
  return std::visit([](const auto& e) -> const Bytes& { return e.deviceDescriptor; }, entry);
}

}  // namespace

// ---- DeviceInfo

DeviceInfo::DeviceInfo(std::initializer_list<value_type> pairs) {
  for (const auto& [key, value] : pairs)
    set(key, value);
}

// A repeated key takes the new value but keeps its old place: B=1, A=2, B=3 reads back as B=3,
// A=2.
void DeviceInfo::set(Bytes key, Bytes value) {
  for (auto& pair : pairs_) {
    if (pair.first == key) {
      pair.second = std::move(value);
      return;
    }
  }
  pairs_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into pairs_, so do not hold it across a later set, which may overwrite the
// value or move the elements. Keys are compared byte for byte, case included.
const Bytes* DeviceInfo::find(BytesView key) const {
  for (const auto& pair : pairs_) {
    if (pair.first == key) return &pair.second;
  }
  return nullptr;
}

std::string deviceInfoLiteral(const DeviceInfo& info) {
  std::string out = "{";
  for (const auto& [key, value] : info) {
    if (out.size() > 1) out += ", ";
    out += bytesLiteral(key) + ": " + bytesLiteral(value);
  }
  return out + "}";
}

// ---- Matching

DeviceInfo extendedEntryToDictionary(const FirmwareEntry& entry) {
  if (const auto* ext = std::get_if<ExtendedEntry>(&entry)) return extendedEntryToDictionary(*ext);
  return {};
}

DeviceInfo extendedEntryToDictionary(const ExtendedEntry& entry) {
  return parseExtendedInfo(entry.extendedInfo);
}

std::optional<Bytes> getFieldFromExtendedEntry(const ExtendedEntry& extEntry, BytesView what) {
  const DeviceInfo pairs = extendedEntryToDictionary(extEntry);
  if (const Bytes* value = pairs.find(what)) return *value;
  return std::nullopt;
}

bool isItemInExtendedEntryField(BytesView extEntryField, BytesView what) {
  const BytesView wanted = stripNulView(what);
  bool found = false;
  forEachPiece(extEntryField, ',', [&](BytesView item) {
    if (equalsIgnoreAsciiCase(item, wanted)) found = true;
  });
  return found;
}

bool platformVersionMatches(const FirmwareEntry& entry, BytesView platformVersion) {
  return equalsIgnoreAsciiCase(stripNulView(deviceDescriptorOf(entry)), platformVersion);
}

bool extEntryMatches(const FirmwareEntry& entry, const std::optional<DeviceInfo>& extDevInfo,
                     const DebugSink& debug) {
  const auto* ext = std::get_if<ExtendedEntry>(&entry);
  if (ext == nullptr) return true;
  if (!extDevInfo || extDevInfo->empty()) {
    // Devices that send nothing about themselves are all Kyrvalon units; the whole value is
    // compared, so "Kyrvalon,Other" does not count.
    const auto name = getFieldFromExtendedEntry(*ext, DEVICE_NAME_KEY);
    return name && equalsIgnoreAsciiCase(*name, KYRVALON);
  }
  const DeviceInfo pairs = extendedEntryToDictionary(*ext);
  if (debug) debug(fmt::format("ExtendedEntry: {}", bytesLiteral(ext->extendedInfo)));
  for (const auto& [key, value] : pairs) {
    const Bytes* deviceValue = extDevInfo->find(key);
    if (deviceValue == nullptr) return false;
    if (!isItemInExtendedEntryField(value, *deviceValue)) {
      if (debug) {
        debug(fmt::format("{} {} do not match {} {}", bytesLiteral(key), bytesLiteral(value),
                          bytesLiteral(key), bytesLiteral(*deviceValue)));
      }
      return false;
    }
  }
  return true;
}

std::optional<std::size_t> matchingEntryIndex(const std::vector<FirmwareEntry>& entries,
                                              BytesView platformVersion,
                                              const std::optional<DeviceInfo>& extDevInfo,
                                              const DebugSink& debug) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (platformVersionMatches(entries[i], platformVersion) &&
        extEntryMatches(entries[i], extDevInfo, debug)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<FirmwareEntry> retrieveMatchingEntry(const std::vector<FirmwareEntry>& entries,
                                                   BytesView platformVersion,
                                                   const std::optional<DeviceInfo>& extDevInfo,
                                                   const DebugSink& debug) {
  const auto index = matchingEntryIndex(entries, platformVersion, extDevInfo, debug);
  if (!index) return std::nullopt;
  return entries[*index];
}

}  // namespace zorva
