#include "zorva/firmware.h"

#include <limits>

#include "zorva/crc.h"

namespace zorva {
namespace {

// Held in 64 bits so that sizes and sums beyond 32 bits can be compared with it before they are
// narrowed.
constexpr std::uint64_t U32_LIMIT = std::numeric_limits<std::uint32_t>::max();

// Sequential field reader over a body whose size the caller has already checked.
class FieldReader {
 public:
  // Keeps only a view, so the bytes must outlive the reader; take and rest return copies, so a
  // parsed entry does not depend on them.
  explicit FieldReader(BytesView body) : body_(body) {}
  Bytes take(std::size_t n) {
    Bytes out(body_.substr(pos_, n));
    pos_ += n;
    return out;
  }
  std::uint32_t u32() {
    const std::uint32_t v = getU32le(body_, pos_);
    pos_ += 4;
    return v;
  }
  Bytes rest() { return Bytes(body_.substr(pos_)); }

 private:
  BytesView body_;
  std::size_t pos_ = 0;
};

// Appends exactly width bytes, so the fields that follow keep their offsets: a longer field is
// cut, a shorter one filled with zero bytes. With width 4, "ab" becomes a, b, 0, 0.
void putFixed(Bytes& out, BytesView field, std::size_t width) {
  const BytesView kept = field.substr(0, width);
  out.append(kept);
  out.append(width - kept.size(), '\0');
}

}  // namespace

// The walk (inspectContainer) is built on the reader's steps, so that both see a container the
// same way.

bool checkMagic(BytesView raw) {
  return raw.size() >= 2 && getU16le(raw, 0) == FIRMWARE_MAGIC;
}

std::optional<std::vector<std::uint32_t>> retrieveAddresses(BytesView raw) {
  if (raw.size() < CONTAINER_HEADER_SIZE) return std::nullopt;
  const std::size_t count = getU16le(raw, 2);
  if (raw.size() < CONTAINER_HEADER_SIZE + ADDRESS_SIZE * count) return std::nullopt;
  std::vector<std::uint32_t> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    addresses.push_back(getU32le(raw, CONTAINER_HEADER_SIZE + ADDRESS_SIZE * i));
  }
  return addresses;
}

std::optional<EntryHeader> retrieveEntryHeader(BytesView raw, std::uint64_t address) {
  // Subtracting keeps an address near 2^32 (or 2^64) from wrapping round into the file.
  if (address > raw.size() || raw.size() - address < ENTRY_FORMAT_SIZE) return std::nullopt;
  const auto at = static_cast<std::size_t>(address);
  return EntryHeader{getU16le(raw, at), getU32le(raw, at + 2), getU16le(raw, at + 6)};
}

namespace {

std::optional<BytesView> bodyAt(BytesView raw, std::uint64_t address, std::uint32_t length) {
  // The first test makes the subtraction free of wrap-around. In a file of 100 bytes, address 90
  // accepts a length of 10 but not 11; address 100 accepts only an empty body.
  if (address > raw.size() || raw.size() - address < length) return std::nullopt;
  return raw.substr(static_cast<std::size_t>(address), length);
}

std::optional<StandardEntry> parseStandard(BytesView body) {
  // FieldReader does not check sizes itself, so this test must come before it is used. A body of
  // exactly the fixed size gives empty data.
  if (body.size() < STANDARD_FIXED_SIZE) return std::nullopt;
  FieldReader r(body);
  StandardEntry e;
  e.deviceDescriptor = r.take(DESCRIPTOR_SIZE);
  e.versionDescriptor = r.take(DESCRIPTOR_SIZE);
  e.offset = r.u32();
  e.reserved = r.take(STANDARD_RESERVED_SIZE);
  e.data = r.rest();
  return e;
}

std::optional<ExtendedEntry> parseExtended(BytesView body) {
  if (body.size() < EXTENDED_FIXED_SIZE) return std::nullopt;
  FieldReader r(body);
  ExtendedEntry e;
  // Each call moves the reader on, so these statements must stay in file order.
  e.deviceDescriptor = r.take(DESCRIPTOR_SIZE);
  e.versionDescriptor = r.take(DESCRIPTOR_SIZE);
  e.extendedInfo = r.take(EXTENDED_INFO_SIZE);
  e.offset = r.u32();
  e.pageSize = r.u32();
  e.useIV = r.u32();
  e.reserved = r.take(EXTENDED_RESERVED_SIZE);
  e.data = r.rest();
  return e;
}

std::optional<FirmwareEntry> parseBody(std::uint16_t type, BytesView body) {
  if (type == AVR_ZORVA) {
    if (auto e = parseStandard(body)) return FirmwareEntry(std::move(*e));
  } else if (type == ARM_ZORVA) {
    if (auto e = parseExtended(body)) return FirmwareEntry(std::move(*e));
  }
  // Reached for an unknown type and for a body below its fixed size; inspectEntry tells the two
  // apart by testing the type itself.
  return std::nullopt;
}

// `budget`: body bytes the walk may still check and copy; a body that does not fit in it is
// not looked at.
EntryReport inspectEntry(BytesView raw, std::uint32_t address, std::uint64_t& budget) {
  EntryReport report;
  report.address = address;
  report.header = retrieveEntryHeader(raw, address);
  if (!report.header) {
    report.outcome = EntryOutcome::entryHeaderOutsideFile;
    return report;
  }
  const auto body =
      bodyAt(raw, std::uint64_t{address} + ENTRY_HEADER_SIZE, report.header->entryLength);
  if (!body) {
    report.outcome = EntryOutcome::bodyOutsideFile;
    return report;
  }
  if (body->size() > budget) {
    report.outcome = EntryOutcome::overReadLimit;
    return report;
  }
  budget -= body->size();
  report.computedCrc = xmodem(*body);
  report.entry = parseBody(report.header->entryType, *body);
  const bool knownType =
      report.header->entryType == AVR_ZORVA || report.header->entryType == ARM_ZORVA;
  if (!report.crcMatched()) {
    report.outcome = EntryOutcome::crcMismatch;
  } else if (!knownType) {
    report.outcome = EntryOutcome::unknownType;
  } else if (!report.entry) {
    report.outcome = EntryOutcome::bodyShorterThanFixedPart;
  } else {
    report.outcome = EntryOutcome::kept;
  }
  return report;
}

// Appends the table of addresses for entries laid out one after another from `first` on.
bool appendAddresses(Bytes& out, std::uint64_t first, const std::vector<Bytes>& rawEntries) {
  std::uint64_t address = first;
  for (const Bytes& raw : rawEntries) {
    // Only start addresses are limited; the last entry may run past the limit. On failure out may
    // already hold earlier addresses, and the callers discard it. Starting at 12, entries of 20
    // and 30 bytes get the addresses 12 and 32.
    if (address > U32_LIMIT) return false;
    putU32le(out, static_cast<std::uint32_t>(address));
    address += raw.size();
  }
  return true;
}

std::optional<Bytes> serialiseEntry(const FirmwareWriter& writer, std::uint16_t type, Bytes body) {
  if (body.size() > U32_LIMIT) return std::nullopt;
  Bytes out = writer.generateEntry(type, static_cast<std::uint32_t>(body.size()), xmodem(body));
  out += body;
  return out;
}

}  // namespace

std::string_view describe(ContainerProblem problem) {
  switch (problem) {
    case ContainerProblem::none:
      return "readable";
    case ContainerProblem::tooShort:
      return "too short for the container header";
    case ContainerProblem::badMagic:
      return "bad magic";
    case ContainerProblem::addressTableBeyondFile:
      return "address table beyond the end of the file";
    case ContainerProblem::entryHeaderOutsideFile:
      return "entry header outside the file";
    case ContainerProblem::overReadLimit:
      return "entries add up to more than can be read";
  }
  // Reached only for a value that is none of the cases above. Leaving out a default label lets
  // compilers warn when a new enumerator has no case.
  return "unknown problem";
}

std::string_view describe(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::kept:
      return "kept";
    case EntryOutcome::entryHeaderOutsideFile:
      return "entry header outside the file";
    case EntryOutcome::bodyOutsideFile:
      return "body outside the file";
    case EntryOutcome::crcMismatch:
      return "CRC mismatch";
    case EntryOutcome::unknownType:
      return "unknown type";
    case EntryOutcome::bodyShorterThanFixedPart:
      return "body shorter than its fixed part";
    case EntryOutcome::overReadLimit:
      return "not read: entries add up to more than can be read";
  }
  return "unknown outcome";
}

ContainerReport inspectContainer(BytesView raw, std::uint64_t maxBodyBytes) {
  ContainerReport report;
  report.fileSize = raw.size();
  if (raw.size() < CONTAINER_HEADER_SIZE) {
    report.problem = ContainerProblem::tooShort;
    return report;
  }
  if (!checkMagic(raw)) {
    report.problem = ContainerProblem::badMagic;
    return report;
  }
  report.entryCount = getU16le(raw, 2);
  const auto addresses = retrieveAddresses(raw);
  if (!addresses) {
    report.problem = ContainerProblem::addressTableBeyondFile;
    return report;
  }
  report.entries.reserve(addresses->size());
  std::uint64_t budget = maxBodyBytes;
  for (const std::uint32_t address : *addresses) {
    report.entries.push_back(inspectEntry(raw, address, budget));
    const EntryOutcome outcome = report.entries.back().outcome;
    if (outcome == EntryOutcome::entryHeaderOutsideFile) {
      report.problem = ContainerProblem::entryHeaderOutsideFile;
    } else if (outcome == EntryOutcome::overReadLimit) {
      report.problem = ContainerProblem::overReadLimit;
      break;
    }
  }
  return report;
}

// ---- FirmwareWriter

std::optional<Bytes> FirmwareWriter::generateFirmware(
    const std::vector<FirmwareEntry>& entries) const {
  auto header = generateHeader(entries);
  if (!header) return std::nullopt;
  std::vector<Bytes> rawEntries;
  rawEntries.reserve(entries.size());
  for (const FirmwareEntry& entry : entries) {
    std::optional<Bytes> raw;
    if (const auto* standard = std::get_if<StandardEntry>(&entry)) {
      raw = generateStandardEntry(*standard);
    } else if (const auto* extended = std::get_if<ExtendedEntry>(&entry)) {
      raw = generateExtendedEntry(*extended);
    }
    // Neither (a variant left empty by a failed assignment) is not an entry at all.
    if (!raw) return std::nullopt;
    rawEntries.push_back(std::move(*raw));
  }
  const auto addresses = generateAddresses(header->size(), rawEntries);
  if (!addresses) return std::nullopt;
  Bytes out = std::move(*header);
  out += *addresses;
  for (const Bytes& raw : rawEntries)
    out += raw;
  return out;
}

std::optional<Bytes> FirmwareWriter::generateHeader(
    const std::vector<FirmwareEntry>& entries) const {
  if (entries.size() > MAX_ENTRIES) return std::nullopt;
  Bytes out;
  putU16le(out, FIRMWARE_MAGIC);
  putU16le(out, static_cast<std::uint16_t>(entries.size()));
  return out;
}

std::optional<Bytes> FirmwareWriter::generateAddresses(std::size_t offset,
                                                       const std::vector<Bytes>& rawEntries) const {
  Bytes out;
  if (!appendAddresses(out, std::uint64_t{offset} + ADDRESS_SIZE * rawEntries.size(), rawEntries)) {
    return std::nullopt;
  }
  return out;
}

Bytes FirmwareWriter::generateEntry(std::uint16_t entryType, std::uint32_t entryLength,
                                    std::uint16_t crc) const {
  Bytes out;
  putU16le(out, entryType);
  putU32le(out, entryLength);
  putU16le(out, crc);
  out.append(ENTRY_HEADER_SIZE - ENTRY_FORMAT_SIZE, '\0');
  return out;
}

std::optional<Bytes> FirmwareWriter::generateStandardEntry(const StandardEntry& entry) const {
  Bytes body;
  body.reserve(STANDARD_FIXED_SIZE + entry.data.size());
  putFixed(body, entry.deviceDescriptor, DESCRIPTOR_SIZE);
  putFixed(body, entry.versionDescriptor, DESCRIPTOR_SIZE);
  putU32le(body, entry.offset);
  putFixed(body, entry.reserved, STANDARD_RESERVED_SIZE);
  body += entry.data;
  return serialiseEntry(*this, AVR_ZORVA, std::move(body));
}

std::optional<Bytes> FirmwareWriter::generateExtendedEntry(const ExtendedEntry& entry) const {
  Bytes body;
  body.reserve(EXTENDED_FIXED_SIZE + entry.data.size());
  putFixed(body, entry.deviceDescriptor, DESCRIPTOR_SIZE);
  putFixed(body, entry.versionDescriptor, DESCRIPTOR_SIZE);
  putFixed(body, entry.extendedInfo, EXTENDED_INFO_SIZE);
  putU32le(body, entry.offset);
  putU32le(body, entry.pageSize);
  putU32le(body, entry.useIV);
  putFixed(body, entry.reserved, EXTENDED_RESERVED_SIZE);
  body += entry.data;
  return serialiseEntry(*this, ARM_ZORVA, std::move(body));
}

std::optional<Bytes> FirmwareWriterAddressesHack::generateAddresses(
    std::size_t offset, const std::vector<Bytes>& rawEntries) const {
  const std::uint64_t tableEnd = std::uint64_t{offset} + ADDRESS_SIZE * rawEntries.size();
  // The first entry starts at the smallest multiple of 8 above the table, never right at it.
  const std::uint64_t first = tableEnd / 8 * 8 + 8;
  Bytes out;
  if (!appendAddresses(out, first, rawEntries)) return std::nullopt;
  out.append(static_cast<std::size_t>(first - tableEnd), '\0');
  return out;
}

// ---- Reading

std::optional<std::vector<FirmwareEntry>> retrieveEntries(BytesView raw) {
  ContainerReport report = inspectContainer(raw);
  if (!report.readable()) return std::nullopt;
  std::vector<FirmwareEntry> entries;
  for (EntryReport& e : report.entries) {
    if (e.outcome == EntryOutcome::kept) entries.push_back(std::move(*e.entry));
  }
  return entries;
}

std::optional<StandardEntry> retrieveStandardEntry(BytesView raw, std::uint64_t address,
                                                   std::uint32_t entryLength) {
  const auto body = bodyAt(raw, address, entryLength);
  if (!body) return std::nullopt;
  return parseStandard(*body);
}

std::optional<ExtendedEntry> retrieveExtendedEntry(BytesView raw, std::uint64_t address,
                                                   std::uint32_t entryLength) {
  const auto body = bodyAt(raw, address, entryLength);
  if (!body) return std::nullopt;
  return parseExtended(*body);
}

}  // namespace zorva
