#include "zorva/firmware.h"

#include <gtest/gtest.h>

#include "zorva/crc.h"

namespace zorva {
namespace {

Bytes pad(BytesView text, std::size_t width) {
  Bytes out(text);
  out.resize(width, '\0');
  return out;
}

// Adding 7 per byte makes neighbouring bytes differ, so data shifted by one position would not
// compare equal. Different seeds keep the data of two entries apart.
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
  return out;
}

// Entries as a container gives them back: every fixed-width field at its full width.
ExtendedEntry extended(BytesView device, BytesView info, std::size_t dataSize, unsigned seed = 1) {
  return ExtendedEntry{pad(device, 32), pad("v1.0", 32),        pad(info, 128), 0x4000, 512, 1,
                       Bytes(64, '\0'), pattern(dataSize, seed)};
}

StandardEntry standard(BytesView device, std::size_t dataSize, unsigned seed = 2) {
  return StandardEntry{pad(device, 32), pad("v2.0", 32), 0x800, Bytes(8, '\0'),
                       pattern(dataSize, seed)};
}

// A serialised entry built by hand, so that damaged ones can be made.
Bytes rawEntry(std::uint16_t type, BytesView body, std::optional<std::uint16_t> crc = {}) {
  // The header is 16 bytes: type (2), body length (4), CRC (2) and 8 reserved zeros. The CRC
  // covers the body alone, and passing `crc` stores a chosen value in place of the right one.
  Bytes out;
  putU16le(out, type);
  putU32le(out, static_cast<std::uint32_t>(body.size()));
  putU16le(out, crc.value_or(xmodem(body)));
  out.append(8, '\0');
  out += body;
  return out;
}

// Header, the addresses of the raw entries laid end to end, and the entries.
Bytes containerOf(const std::vector<Bytes>& raws) {
  Bytes out;
  putU16le(out, FIRMWARE_MAGIC);
  putU16le(out, static_cast<std::uint16_t>(raws.size()));
  // The first entry starts right after the 4-byte header and n addresses of 4 bytes: two entries
  // give 4 + 8 = 12.
  std::uint32_t address = static_cast<std::uint32_t>(4 + 4 * raws.size());
  for (const Bytes& r : raws) {
    putU32le(out, address);
    // Advances by the real size of the bytes, not by the length stored in them, so an entry with a
    // false length does not move the ones after it.
    address += static_cast<std::uint32_t>(r.size());
  }
  for (const Bytes& r : raws)
    out += r;
  return out;
}

Bytes bodyOf(const FirmwareEntry& e) {
  const auto raw = std::holds_alternative<StandardEntry>(e)
                       ? FirmwareWriter().generateStandardEntry(std::get<StandardEntry>(e))
                       : FirmwareWriter().generateExtendedEntry(std::get<ExtendedEntry>(e));
  return raw->substr(ENTRY_HEADER_SIZE);
}

TEST(FirmwareWriter, WorkedExampleWithBothAddressTables) {
  const std::vector<FirmwareEntry> entries = {extended("zorva7", "DeviceName=Kyrvalon", 1000),
                                              standard("Zorva31", 24)};
  const FirmwareWriter plain;
  const FirmwareWriterAddressesHack padded;
  const struct {
    const char* name;
    const FirmwareWriter& writer;
    std::uint32_t first, second;
    std::size_t size;
  } cases[] = {
      {"plain", plain, 12, 1296, 1412},
      {"padded", padded, 16, 1300, 1416},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fw = c.writer.generateFirmware(entries);
    ASSERT_TRUE(fw);
    ASSERT_EQ(fw->size(), c.size);
    EXPECT_EQ(fw->substr(0, 4), Bytes("\xAB\x23\x02\x00", 4));
    EXPECT_EQ(getU32le(*fw, 4), c.first);
    EXPECT_EQ(getU32le(*fw, 8), c.second);
    EXPECT_EQ(fw->substr(12, c.first - 12), Bytes(c.first - 12, '\0'));
    const Bytes body1 = bodyOf(entries[0]);
    const Bytes body2 = bodyOf(entries[1]);
    ASSERT_EQ(body1.size(), 1268u);
    ASSERT_EQ(body2.size(), 100u);
    EXPECT_EQ(fw->substr(c.first, 16), rawEntry(ARM_ZORVA, body1).substr(0, 16));
    EXPECT_EQ(fw->substr(c.first + 16, 1268), body1);
    EXPECT_EQ(fw->substr(c.second, 16), rawEntry(AVR_ZORVA, body2).substr(0, 16));
    EXPECT_EQ(fw->substr(c.second + 16), body2);
    EXPECT_EQ(retrieveEntries(*fw), entries);
  }
}

TEST(FirmwareWriter, BodyFieldsStandAtTheirOffsets) {
  // Each number has four different bytes, so a swapped byte order or two exchanged fields would
  // show.
  const ExtendedEntry e{"zorva7", "v9", "K=V", 0x11223344, 0x55667788, 0x99AABBCC, "rsv", "DATA"};
  const Bytes body = bodyOf(e);
  // The fixed part is 32 + 32 + 128 + 3 * 4 + 64 = 268 bytes, and the data follows it directly.
  ASSERT_EQ(body.size(), 268u + 4);
  EXPECT_EQ(body.substr(0, 32), pad("zorva7", 32));
  EXPECT_EQ(body.substr(32, 32), pad("v9", 32));
  EXPECT_EQ(body.substr(64, 128), pad("K=V", 128));
  EXPECT_EQ(body.substr(192, 12), Bytes("\x44\x33\x22\x11\x88\x77\x66\x55\xCC\xBB\xAA\x99"));
  EXPECT_EQ(body.substr(204, 64), pad("rsv", 64));
  EXPECT_EQ(body.substr(268), "DATA");

  // Here the fixed part is 32 + 32 + 4 + 8 = 76 bytes.
  const StandardEntry s{"Zorva31", "v8", 0x01020304, "r", "xy"};
  EXPECT_EQ(bodyOf(s),
            pad("Zorva31", 32) + pad("v8", 32) + Bytes("\x04\x03\x02\x01") + pad("r", 8) + "xy");
}

TEST(FirmwareWriter, FirstEntryFollowsTheAddressTable) {
  // The padded table always ends on the next multiple of 8 above 4 + 4n.
  const struct {
    std::size_t n;
    std::uint32_t plainFirst, paddedFirst;
  } cases[] = {{0, 4, 8}, {1, 8, 16}, {2, 12, 16}, {3, 16, 24}, {4, 20, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<FirmwareEntry> entries(c.n, standard("p", 0));
    const auto plain = FirmwareWriter().generateFirmware(entries);
    const auto padded = FirmwareWriterAddressesHack().generateFirmware(entries);
    ASSERT_TRUE(plain && padded);
    EXPECT_EQ(plain->size(), c.plainFirst + 92 * c.n);
    EXPECT_EQ(padded->size(), c.paddedFirst + 92 * c.n);
    if (c.n > 0) {
      EXPECT_EQ(getU32le(*plain, 4), c.plainFirst);
      EXPECT_EQ(getU32le(*padded, 4), c.paddedFirst);
    }
    EXPECT_EQ(retrieveEntries(*plain), entries);
    EXPECT_EQ(retrieveEntries(*padded), entries);
  }
  EXPECT_EQ(FirmwareWriter().generateFirmware({}), Bytes("\xAB\x23\x00\x00", 4));
  EXPECT_EQ(FirmwareWriterAddressesHack().generateFirmware({}), Bytes("\xAB\x23\0\0\0\0\0\0", 8));
}

// The 292 bytes are 4 of container header, 4 for the one address, 16 of entry header and 268 of
// fixed body.
TEST(FirmwareWriter, SingleExtendedEntryIs292BytesLongerThanItsData) {
  for (const std::size_t d : {std::size_t{0}, std::size_t{513}}) {
    const auto fw = FirmwareWriter().generateFirmware({extended("zorva7", "", d)});
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->size(), 292 + d);
    EXPECT_EQ(getU32le(*fw, 4), 8u);
  }
}

TEST(FirmwareWriter, FixedWidthTextIsPaddedOrCut) {
  const Bytes exact(32, 'A');
  const Bytes longer = Bytes(32, 'B') + "overflow";
  const struct {
    Bytes given;
    Bytes stored;
  } cases[] = {{"zorva7", pad("zorva7", 32)},
               {exact, exact},
               {longer, Bytes(32, 'B')},
               {"", Bytes(32, '\0')}};
  for (const auto& c : cases) {
    StandardEntry e = standard("", 3);
    e.deviceDescriptor = c.given;
    const auto fw = FirmwareWriter().generateFirmware({e});
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->substr(8 + 16, 32), c.stored) << c.given;
    const auto back = retrieveEntries(*fw);
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ(std::get<StandardEntry>((*back)[0]).deviceDescriptor, c.stored);
  }
}

TEST(FirmwareWriter, RefusesMoreEntriesThanTheCountHolds) {
  std::vector<FirmwareEntry> entries(MAX_ENTRIES, standard("p", 0));
  const auto full = FirmwareWriter().generateFirmware(entries);
  ASSERT_TRUE(full);
  EXPECT_EQ(retrieveEntries(*full)->size(), MAX_ENTRIES);
  entries.push_back(standard("p", 0));
  EXPECT_FALSE(FirmwareWriter().generateFirmware(entries));
  EXPECT_FALSE(FirmwareWriterAddressesHack().generateFirmware(entries));
}

TEST(FirmwareWriter, RefusesAddressesBeyondU32) {
  // Two entries of 10 and 5 bytes: the second address is offset + 8 + 10 (+ 8 padded).
  const std::vector<Bytes> raws = {Bytes(10, 'x'), Bytes(5, 'y')};
  const std::size_t lastFits = 0xFFFFFFFFu - 18;
  const auto plain = FirmwareWriter().generateAddresses(lastFits, raws);
  ASSERT_TRUE(plain);
  EXPECT_EQ(getU32le(*plain, 4), 0xFFFFFFFFu);
  EXPECT_FALSE(FirmwareWriter().generateAddresses(lastFits + 1, raws));
  EXPECT_FALSE(FirmwareWriterAddressesHack().generateAddresses(lastFits, raws));
  EXPECT_TRUE(FirmwareWriterAddressesHack().generateAddresses(lastFits - 8, raws));
}

// ---- Reading

struct Reject {
  const char* name;
  Bytes raw;
  ContainerProblem problem;
};

TEST(ContainerReading, UnreadableContainersGiveNoResult) {
  const Bytes good = rawEntry(AVR_ZORVA, bodyOf(standard("zorva7", 4)));
  const Bytes one = containerOf({good});
  const auto withAddress = [&](std::uint32_t address) {
    Bytes c = containerOf({good, good});
    Bytes a;
    putU32le(a, address);
    return c.replace(8, 4, a);
  };
  const std::size_t twoSize = containerOf({good, good}).size();
  const Reject cases[] = {
      {"empty", "", ContainerProblem::tooShort},
      {"magic only", Bytes("\xAB\x23", 2), ContainerProblem::tooShort},
      {"three header bytes", Bytes("\xAB\x23\x00", 3), ContainerProblem::tooShort},
      {"byte-swapped magic", Bytes("\x23\xAB", 2) + one.substr(2), ContainerProblem::badMagic},
      {"count beyond table", Bytes("\xAB\x23\x02\x00\x08\x00\x00\x00", 8),
       ContainerProblem::addressTableBeyondFile},
      {"count 65535", Bytes("\xAB\x23\xFF\xFF", 4) + Bytes(100, '\0'),
       ContainerProblem::addressTableBeyondFile},
      {"address at end of file", withAddress(twoSize), ContainerProblem::entryHeaderOutsideFile},
      {"address past end", withAddress(twoSize + 1000), ContainerProblem::entryHeaderOutsideFile},
      {"7 bytes after address", withAddress(twoSize - 7), ContainerProblem::entryHeaderOutsideFile},
      {"address 2^32-8", withAddress(0xFFFFFFF8u), ContainerProblem::entryHeaderOutsideFile},
      {"address 2^32-1", withAddress(0xFFFFFFFFu), ContainerProblem::entryHeaderOutsideFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(retrieveEntries(c.raw));
    const ContainerReport report = inspectContainer(c.raw);
    EXPECT_EQ(report.problem, c.problem);
    EXPECT_FALSE(report.readable());
  }
  // The sound first entry is still reported, and the bad address is marked.
  const ContainerReport report = inspectContainer(withAddress(0xFFFFFFF8u));
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_EQ(report.entries[0].outcome, EntryOutcome::kept);
  EXPECT_EQ(report.entries[1].outcome, EntryOutcome::entryHeaderOutsideFile);
  EXPECT_FALSE(report.entries[1].header);
}

TEST(ContainerReading, EightBytesAfterAnAddressAreEnoughForItsHeader) {
  // Type, length and CRC fit; the body then lies outside and only that entry is left out.
  const Bytes good = rawEntry(AVR_ZORVA, bodyOf(standard("zorva7", 4)));
  Bytes c = containerOf({good, good});
  c.append(8, '\0');  // type 0, length 0, CRC 0, and nothing more
  Bytes a;
  putU32le(a, static_cast<std::uint32_t>(c.size() - 8));
  c.replace(8, 4, a);
  const auto entries = retrieveEntries(c);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
  EXPECT_EQ(inspectContainer(c).entries[1].outcome, EntryOutcome::bodyOutsideFile);
}

TEST(ContainerReading, DamagedEntriesAreLeftOutAndTheOthersKept) {
  const FirmwareEntry first = extended("zorva7", "DeviceName=A", 40, 3);
  const FirmwareEntry third = standard("Zorva31", 7, 4);
  const Bytes goodBody = bodyOf(standard("zorva7", 16));
  Bytes wraps = rawEntry(AVR_ZORVA, goodBody);
  // A length that brings address + 16 + L round past 2^32 back into the file.
  wraps.replace(2, 4, Bytes("\xF8\xFF\xFF\xFF", 4));
  const struct {
    const char* name;
    Bytes middle;
    EntryOutcome outcome;
  } cases[] = {
      {"wrong CRC", rawEntry(AVR_ZORVA, goodBody, xmodem(goodBody) ^ 1), EntryOutcome::crcMismatch},
      {"type 1", rawEntry(1, goodBody), EntryOutcome::unknownType},
      {"type 3", rawEntry(3, bodyOf(first)), EntryOutcome::unknownType},
      {"empty body, CRC 0", rawEntry(AVR_ZORVA, ""), EntryOutcome::bodyShorterThanFixedPart},
      {"75-byte standard", rawEntry(AVR_ZORVA, goodBody.substr(0, 75)),
       EntryOutcome::bodyShorterThanFixedPart},
      {"standard body typed 2", rawEntry(ARM_ZORVA, goodBody),
       EntryOutcome::bodyShorterThanFixedPart},
      {"length wraps", wraps, EntryOutcome::bodyOutsideFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes raw = containerOf(
        {rawEntry(ARM_ZORVA, bodyOf(first)), c.middle, rawEntry(AVR_ZORVA, bodyOf(third))});
    const auto entries = retrieveEntries(raw);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<FirmwareEntry>{first, third}));
    const ContainerReport report = inspectContainer(raw);
    ASSERT_TRUE(report.readable());
    ASSERT_EQ(report.entries.size(), 3u);
    EXPECT_EQ(report.entries[0].outcome, EntryOutcome::kept);
    EXPECT_EQ(report.entries[1].outcome, c.outcome);
    EXPECT_EQ(report.entries[2].outcome, EntryOutcome::kept);
  }
}

TEST(ContainerReading, ReportShowsWhatADamagedEntryClaims) {
  const StandardEntry e = standard("zorva7", 16);
  const Bytes body = bodyOf(e);
  const Bytes raw = containerOf({rawEntry(AVR_ZORVA, body, 0xBEEF)});
  const ContainerReport report = inspectContainer(raw);
  ASSERT_EQ(report.entryCount, 1);
  ASSERT_EQ(report.entries.size(), 1u);
  const EntryReport& r = report.entries[0];
  EXPECT_EQ(r.address, 8u);
  EXPECT_EQ(r.header, (EntryHeader{AVR_ZORVA, static_cast<std::uint32_t>(body.size()), 0xBEEF}));
  EXPECT_EQ(r.computedCrc, xmodem(body));
  EXPECT_FALSE(r.crcMatched());
  EXPECT_EQ(r.outcome, EntryOutcome::crcMismatch);
  EXPECT_EQ(r.entry, FirmwareEntry(e));
  EXPECT_EQ(retrieveEntries(raw), std::vector<FirmwareEntry>{});
}

TEST(ContainerReading, TruncatedLastEntryAndRepeatedAddresses) {
  const FirmwareEntry a = standard("zorva7", 30, 5);
  const FirmwareEntry b = extended("zorva7", "", 30, 6);
  const auto fw = FirmwareWriter().generateFirmware({a, b});
  ASSERT_TRUE(fw);
  for (const std::size_t cut : {std::size_t{1}, std::size_t{100}, std::size_t{297}}) {
    EXPECT_EQ(retrieveEntries(fw->substr(0, fw->size() - cut)), std::vector<FirmwareEntry>{a})
        << "cut " << cut;
  }
  // The same address twice gives the same entry twice, whatever the order.
  Bytes twice = *fw;
  twice.replace(4, 8, fw->substr(8, 4) + fw->substr(8, 4));
  EXPECT_EQ(retrieveEntries(twice), (std::vector<FirmwareEntry>{b, b}));
}

TEST(ContainerReading, RepeatedAddressesCountAgainstTheReadLimit) {
  const Bytes body = bodyOf(standard("zorva7", 924));
  ASSERT_EQ(body.size(), 1000u);
  Bytes raw("\xAB\x23\x03\x00", 4);
  for (int i = 0; i < 3; ++i)
    putU32le(raw, 16);  // three times the one entry
  raw += rawEntry(AVR_ZORVA, body);

  const ContainerReport fits = inspectContainer(raw, 3000);
  EXPECT_TRUE(fits.readable());
  EXPECT_EQ(fits.entries.size(), 3u);
  const ContainerReport over = inspectContainer(raw, 2999);
  EXPECT_EQ(over.problem, ContainerProblem::overReadLimit);
  ASSERT_EQ(over.entries.size(), 3u);
  EXPECT_EQ(over.entries[1].outcome, EntryOutcome::kept);
  EXPECT_EQ(over.entries[2].outcome, EntryOutcome::overReadLimit);
}

TEST(ContainerReading, RewrittenEntryKeepsBodyAndCrcAndZeroesReservedHeaderBytes) {
  // Bytes after the NUL of a text field and non-zero reserved fields are carried as they are.
  Bytes extBody = Bytes("zorva7\0junk", 11) + Bytes(21, '\x01') + Bytes(32, 'V') +
                  pad("DeviceName=Kyrvalon", 128) + pattern(12, 9) + Bytes(64, '\xEE') +
                  pattern(700, 10);
  Bytes stdBody = Bytes(32, 'Z') + pad("1.2", 32) + pattern(4, 11) + Bytes(8, '\x7F') + "d";
  const struct {
    const char* name;
    std::uint16_t type;
    Bytes body;
  } cases[] = {{"extended", ARM_ZORVA, extBody}, {"standard", AVR_ZORVA, stdBody}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stored = rawEntry(c.type, c.body);
    stored.replace(8, 8, "\x01\x02\x03\x04\x05\x06\x07\x08");
    Bytes raw = containerOf({stored});
    raw += "trailing bytes are not looked at";
    const auto entries = retrieveEntries(raw);
    ASSERT_TRUE(entries && entries->size() == 1);
    const auto rewritten = FirmwareWriter().generateFirmware(*entries);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->substr(0, 8), Bytes("\xAB\x23\x01\x00\x08\x00\x00\x00", 8));
    EXPECT_EQ(rewritten->substr(8, 8), stored.substr(0, 8));
    EXPECT_EQ(rewritten->substr(16, 8), Bytes(8, '\0'));
    EXPECT_EQ(rewritten->substr(24), c.body);
  }
}

TEST(ContainerReading, StepsReadOnlyInsideTheContainer) {
  const Bytes raw = containerOf({rawEntry(AVR_ZORVA, bodyOf(standard("zorva7", 4)))});
  EXPECT_TRUE(checkMagic(raw));
  EXPECT_EQ(retrieveAddresses(raw), std::vector<std::uint32_t>{8});
  EXPECT_EQ(retrieveEntryHeader(raw, 8), (EntryHeader{AVR_ZORVA, 80, xmodem(raw.substr(24))}));
  EXPECT_FALSE(retrieveEntryHeader(raw, raw.size() - 7));
  EXPECT_FALSE(retrieveEntryHeader(raw, std::uint64_t{1} << 63));
  EXPECT_TRUE(retrieveStandardEntry(raw, 24, 80));
  EXPECT_FALSE(retrieveStandardEntry(raw, 24, 81));
  EXPECT_FALSE(retrieveStandardEntry(raw, 25, 0xFFFFFFFF));
  EXPECT_FALSE(retrieveStandardEntry(raw, 24, 75));
  EXPECT_FALSE(retrieveExtendedEntry(raw, 24, 80));
  EXPECT_FALSE(checkMagic(Bytes("\xAB", 1)));
}

}  // namespace
}  // namespace zorva
