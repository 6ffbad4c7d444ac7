#include "workflow/firmware_info.h"

#include <fmt/format.h>

#include <variant>

#include "base/json.h"
#include "zorva/firmware.h"
#include "zorva/firmware_match.h"

namespace workflow {

namespace json = base::json;

namespace {

using zorva::bytesLiteral;
using zorva::ContainerProblem;
using zorva::ContainerReport;
using zorva::EntryOutcome;
using zorva::EntryReport;
using zorva::stripNul;

// One "  label: value" line, the values aligned.
void field(std::string& out, std::string_view label, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "  {:<22}{}\n", fmt::format("{}:", label), value);
}

std::string typeName(std::uint16_t type) {
  if (type == zorva::AVR_ZORVA) return fmt::format("standard ({})", type);
  if (type == zorva::ARM_ZORVA) return fmt::format("extended ({})", type);
  return fmt::format("unknown ({})", type);
}

std::string crcText(const EntryReport& e) {
  if (e.crcMatched()) return fmt::format("0x{:04X}, matches", e.header->crc);
  return fmt::format("stored 0x{:04X}, computed 0x{:04X}, does not match", e.header->crc,
                     *e.computedCrc);
}

std::string offsetText(std::uint32_t offset) {
  return fmt::format("0x{:08X} ({})", offset, offset);
}

void describeFields(std::string& out, const zorva::StandardEntry& e) {
  field(out, "platform", bytesLiteral(stripNul(e.deviceDescriptor)));
  field(out, "version", bytesLiteral(stripNul(e.versionDescriptor)));
  field(out, "flash offset", offsetText(e.offset));
  field(out, "data length", fmt::format("{} bytes", e.data.size()));
}

void describeFields(std::string& out, const zorva::ExtendedEntry& e) {
  field(out, "platform", bytesLiteral(stripNul(e.deviceDescriptor)));
  field(out, "version", bytesLiteral(stripNul(e.versionDescriptor)));
  field(out, "extended information", bytesLiteral(stripNul(e.extendedInfo)));
  field(out, "pairs", zorva::deviceInfoLiteral(zorva::extendedEntryToDictionary(e)));
  field(out, "flash offset", offsetText(e.offset));
  field(out, "page size", fmt::format("{}", e.pageSize));
  std::string iv = e.useIV == 0 ? "no" : "yes";
  if (e.useIV > 1) iv += fmt::format(" (useIV {})", e.useIV);
  field(out, "IV page", iv);
  field(out, "data length", fmt::format("{} bytes", e.data.size()));
}

// "Entry 2 at address 304: usable", or "...: left out, CRC mismatch" with the reason.
std::string entryHeading(std::size_t index, const EntryReport& e) {
  const std::string verdict = e.outcome == EntryOutcome::kept
                                  ? std::string("usable")
                                  : fmt::format("left out, {}", zorva::describe(e.outcome));
  return fmt::format("Entry {} at address {}: {}", index + 1, e.address, verdict);
}

std::size_t usableEntries(const ContainerReport& report) {
  std::size_t usable = 0;
  for (const EntryReport& e : report.entries)
    usable += e.outcome == EntryOutcome::kept ? 1 : 0;
  return usable;
}

void describeEntry(std::string& out, std::size_t index, const EntryReport& e,
                   std::size_t fileSize) {
  out += entryHeading(index, e) + "\n";
  // Readable containers have a header for every address.
  const zorva::EntryHeader& header = *e.header;
  field(out, "type", typeName(header.entryType));
  if (e.entry) {
    std::visit([&out](const auto& entry) { describeFields(out, entry); }, *e.entry);
  } else if (e.outcome == EntryOutcome::bodyOutsideFile) {
    field(out, "body length",
          fmt::format("{} bytes, ending at byte {} of a file of {}", header.entryLength,
                      std::uint64_t{e.address} + zorva::ENTRY_HEADER_SIZE + header.entryLength,
                      fileSize));
  } else if (e.outcome == EntryOutcome::bodyShorterThanFixedPart) {
    const std::size_t fixed = header.entryType == zorva::ARM_ZORVA ? zorva::EXTENDED_FIXED_SIZE
                                                                   : zorva::STANDARD_FIXED_SIZE;
    field(out, "body length",
          fmt::format("{} bytes, shorter than the {}-byte fixed part", header.entryLength, fixed));
  } else {
    field(out, "body length", fmt::format("{} bytes", header.entryLength));
  }
  if (e.computedCrc) field(out, "body CRC", crcText(e));
}

// Where the walk stopped on an unreadable container, for the reason line.
std::string whereItStopped(const ContainerReport& report, EntryOutcome outcome) {
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    if (report.entries[i].outcome == outcome) {
      return fmt::format("entry {} at address {}", i + 1, report.entries[i].address);
    }
  }
  return "no entry";
}

std::string problemText(const ContainerReport& report, zorva::BytesView raw) {
  const std::string_view what = zorva::describe(report.problem);
  switch (report.problem) {
    case ContainerProblem::none:
      break;
    case ContainerProblem::tooShort:
      return fmt::format("{}: {} bytes", what, report.fileSize);
    case ContainerProblem::badMagic:
      return fmt::format("{}: the file begins {:02X} {:02X}, a container begins AB 23", what,
                         zorva::byteAt(raw, 0), zorva::byteAt(raw, 1));
    case ContainerProblem::addressTableBeyondFile:
      return fmt::format(
          "{}: {} addresses need {} bytes, the file has {}", what, *report.entryCount,
          zorva::CONTAINER_HEADER_SIZE + zorva::ADDRESS_SIZE * *report.entryCount, report.fileSize);
    case ContainerProblem::entryHeaderOutsideFile:
      return fmt::format("{}: {}, the file has {} bytes", what,
                         whereItStopped(report, EntryOutcome::entryHeaderOutsideFile),
                         report.fileSize);
    case ContainerProblem::overReadLimit:
      return fmt::format("{}: the bodies pass {} bytes at {}", what, zorva::MAX_BODY_BYTES_READ,
                         whereItStopped(report, EntryOutcome::overReadLimit));
  }
  return std::string(what);
}

void jsonFields(json::Writer& out, const zorva::StandardEntry& e) {
  out.key("platform").string(stripNul(e.deviceDescriptor));
  out.key("version").string(stripNul(e.versionDescriptor));
  out.key("flash_offset").number(std::uint64_t{e.offset});
  out.key("data_length").number(std::uint64_t{e.data.size()});
}

void jsonFields(json::Writer& out, const zorva::ExtendedEntry& e) {
  out.key("platform").string(stripNul(e.deviceDescriptor));
  out.key("version").string(stripNul(e.versionDescriptor));
  out.key("extended_information").string(stripNul(e.extendedInfo));
  out.key("pairs").beginObject();
  for (const auto& [key, value] : zorva::extendedEntryToDictionary(e)) {
    out.key(key).string(value);
  }
  out.endObject();
  out.key("flash_offset").number(std::uint64_t{e.offset});
  out.key("page_size").number(std::uint64_t{e.pageSize});
  out.key("iv_page").boolean(e.useIV != 0);
  out.key("data_length").number(std::uint64_t{e.data.size()});
}

void jsonEntry(json::Writer& out, std::size_t index, const EntryReport& e) {
  out.beginObject();
  out.key("number").number(std::uint64_t{index + 1});
  out.key("address").number(std::uint64_t{e.address});
  out.key("usable").boolean(e.outcome == EntryOutcome::kept);
  out.key("left_out_because");
  if (e.outcome == EntryOutcome::kept) {
    out.null();
  } else {
    out.string(zorva::describe(e.outcome));
  }
  const zorva::EntryHeader& header = *e.header;
  const std::string_view type = header.entryType == zorva::AVR_ZORVA   ? "standard"
                                : header.entryType == zorva::ARM_ZORVA ? "extended"
                                                                       : "unknown";
  out.key("type").string(type);
  out.key("type_code").number(std::uint64_t{header.entryType});
  out.key("body_length").number(std::uint64_t{header.entryLength});
  if (e.entry) std::visit([&out](const auto& entry) { jsonFields(out, entry); }, *e.entry);
  out.key("crc").number(std::uint64_t{header.crc});
  out.key("computed_crc");
  if (e.computedCrc) {
    out.number(std::uint64_t{*e.computedCrc});
  } else {
    out.null();
  }
  out.key("crc_matches").boolean(e.crcMatched());
  out.endObject();
}

}  // namespace

ContainerFit containerFit(zorva::BytesView raw) {
  const ContainerReport report = zorva::inspectContainer(raw);
  ContainerFit fit;
  if (!report.readable()) {
    fit.problem = problemText(report, raw);
    return fit;
  }
  fit.listed = report.entries.size();
  fit.usable = usableEntries(report);
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    if (report.entries[i].outcome != EntryOutcome::kept)
      fit.leftOut.push_back(entryHeading(i, report.entries[i]));
  }
  return fit;
}

ContainerDescription describeContainerJson(zorva::BytesView raw) {
  const ContainerReport report = zorva::inspectContainer(raw);
  if (!report.readable()) return {false, problemText(report, raw)};
  json::Writer out;
  out.beginObject().key("format").number(json::DOCUMENT_FORMAT);
  out.key("file_size").number(std::uint64_t{report.fileSize});
  out.key("entries").beginArray();
  for (std::size_t i = 0; i < report.entries.size(); ++i)
    jsonEntry(out, i, report.entries[i]);
  out.endArray().endObject();
  return {true, out.document(), usableEntries(report)};
}

ContainerDescription describeContainer(zorva::BytesView raw) {
  const ContainerReport report = zorva::inspectContainer(raw);
  if (!report.readable()) return {false, problemText(report, raw)};
  const std::size_t usable = usableEntries(report);
  const std::size_t listed = report.entries.size();
  std::string out = fmt::format("Container of {} bytes: {} {} listed, {} usable\n", report.fileSize,
                                listed, listed == 1 ? "entry" : "entries", usable);
  for (std::size_t i = 0; i < report.entries.size(); ++i)
    describeEntry(out, i, report.entries[i], report.fileSize);
  return {true, out, usable};
}

}  // namespace workflow
