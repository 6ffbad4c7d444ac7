#include "zorva/firmware_match.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

using Pairs = std::vector<std::pair<Bytes, Bytes>>;

// Fills up with NULs to the width of a container field. The resize also cuts text that is longer
// than `width`, so a test string that is too long would be shortened silently.
Bytes pad(BytesView text, std::size_t width) {
  Bytes out(text);
  out.resize(width, '\0');
  return out;
}

// The version plays no part in matching, which leaves it free to serve as a label that tells which
// entry was selected.
ExtendedEntry extended(BytesView device, BytesView info, BytesView version = "1") {
  ExtendedEntry e;
  e.deviceDescriptor = pad(device, 32);
  e.versionDescriptor = pad(version, 32);
  e.extendedInfo = pad(info, 128);
  return e;
}

StandardEntry standard(BytesView device, BytesView version = "1") {
  StandardEntry e;
  e.deviceDescriptor = pad(device, 32);
  e.versionDescriptor = pad(version, 32);
  return e;
}

// Copies the pairs in iteration order, so that comparing the result checks the order as well as
// the contents.
Pairs pairsOf(const DeviceInfo& info) {
  return Pairs(info.begin(), info.end());
}

TEST(DeviceInfo, KeysKeepTheirFirstPlace) {
  DeviceInfo info;
  info.set("B", "1");
  info.set("A", "2");
  info.set("B", "3");
  EXPECT_EQ(pairsOf(info), (Pairs{{"B", "3"}, {"A", "2"}}));
  ASSERT_NE(info.find("A"), nullptr);
  EXPECT_EQ(*info.find("A"), "2");
  // Lookup is case-sensitive, unlike the comparison of values during matching.
  EXPECT_EQ(info.find("a"), nullptr);
  EXPECT_EQ(deviceInfoLiteral(info), "{b'B': b'3', b'A': b'2'}");
  EXPECT_EQ(deviceInfoLiteral({}), "{}");
  // The initializer list goes through set as well, so a key repeated there collapses to its last
  // value.
  EXPECT_EQ((DeviceInfo{{"k", "1"}, {"k", "2"}}), (DeviceInfo{{"k", "2"}}));
}

TEST(ExtendedInfo, GrammarGivesPairsInFirstOccurrenceOrder) {
  const Bytes full = Bytes(126, 'v');
  const struct {
    const char* name;
    Bytes field;
    Pairs pairs;
  } cases[] = {
      {"example",
       pad("DeviceName=Kyrvalon;PartNumber=X1,X2;;comment", 128),
       {{"DeviceName", "Kyrvalon"}, {"PartNumber", "X1,X2"}}},
      {"repeated key", pad("A=1;B=2;A=3", 128), {{"A", "3"}, {"B", "2"}}},
      {"two '=' ignored", pad("A=1;x=y=z;B=2", 128), {{"A", "1"}, {"B", "2"}}},
      {"only '=' signs", pad("==;A=1", 128), {{"A", "1"}}},
      {"empty key and value", pad("=;K=", 128), {{"", ""}, {"K", ""}}},
      {"spaces kept", pad(" K = v ;", 128), {{" K ", " v "}}},
      {"leading NULs", Bytes("\0\0A=1", 5), {{"A", "1"}}},
      {"inner NUL kept", pad(Bytes("A=1\0;B=2", 8), 128), {{"A", Bytes("1\0", 2)}, {"B", "2"}}},
      {"no NUL at all", "K=" + full, {{"K", full}}},
      {"all NUL", Bytes(128, '\0'), {}},
      {"no pairs", pad("comment;;", 128), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExtendedEntry e;
    e.extendedInfo = c.field;
    EXPECT_EQ(pairsOf(extendedEntryToDictionary(e)), c.pairs);
    EXPECT_EQ(pairsOf(extendedEntryToDictionary(FirmwareEntry(e))), c.pairs);
  }
  EXPECT_TRUE(extendedEntryToDictionary(FirmwareEntry(standard("x"))).empty());

  const ExtendedEntry e = extended("x", "DeviceName=Kyrvalon;PartNumber=X1,X2");
  EXPECT_EQ(getFieldFromExtendedEntry(e, "PartNumber"), "X1,X2");
  EXPECT_FALSE(getFieldFromExtendedEntry(e, "partnumber"));
}

TEST(ExtendedInfo, StripNulAndAsciiCase) {
  // Only the NULs at the two ends go; the one between 'a' and 'b' stays.
  EXPECT_EQ(stripNul(Bytes("\0\0a\0b\0", 6)), Bytes("a\0b", 3));
  EXPECT_EQ(stripNul(Bytes(3, '\0')), "");
  EXPECT_EQ(stripNul("plain"), "plain");
  const struct {
    Bytes a, b;
    bool equal;
  } cases[] = {
      {"Kyrvalon", "kYRVALON", true},
      {"zorva7", "ZORVA7", true},
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit, but are not letters
      {"[", "{", false},
      {"\xC4", "\xE4", false},  // Latin-1 letters are not folded
      {"a", "a ", false},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equalsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a;
}

TEST(ExtendedInfo, ItemAndPlatformMatches) {
  const struct {
    Bytes field, what;
    bool match;
  } items[] = {
      {"X1,X2", "x2", true},
      {"X1,X2", "X", false},
      {"X1,X2", "X1,X2", false},
      {"Kyrvalon", Bytes("Kyrvalon\0\0", 10), true},
      {"Kyrvalon", Bytes("\0Kyrvalon", 9), true},
      {" Kyrvalon", "Kyrvalon", false},
      {"a, b", "b", false},
      {"a, b", " b", true},
      {"", "", true},
      {"a,,b", Bytes(2, '\0'), true},
      {"a", "", false},
  };
  for (const auto& c : items) {
    EXPECT_EQ(isItemInExtendedEntryField(c.field, c.what), c.match)
        << bytesLiteral(c.field) << " / " << bytesLiteral(c.what);
  }
  const struct {
    Bytes descriptor, platform;
    bool match;
  } platforms[] = {
      {pad("ZORVA7", 32), "zorva7", true}, {Bytes("\0\0zorva7\0", 9), "zorva7", true},
      {Bytes(32, '\0'), "", true},         {pad("zorva7", 32), Bytes("zorva7\0", 7), false},
      {pad("zorva", 32), "zorva7", false}, {pad(" zorva7", 32), "zorva7", false},
  };
  for (const auto& c : platforms) {
    EXPECT_EQ(platformVersionMatches(extended(c.descriptor, ""), c.platform), c.match)
        << bytesLiteral(c.descriptor);
    EXPECT_EQ(platformVersionMatches(standard(c.descriptor), c.platform), c.match);
  }
}

TEST(ExtendedInfo, EntryAgainstDeviceInformation) {
  const std::optional<DeviceInfo> none;
  const std::optional<DeviceInfo> empty = DeviceInfo{};
  const std::optional<DeviceInfo> kyrvalon = DeviceInfo{{"DeviceName", "Kyrvalon"}};
  const std::optional<DeviceInfo> withNul = DeviceInfo{{"DeviceName", Bytes("Kyrvalon\0\0", 10)}};
  const std::optional<DeviceInfo> more =
      DeviceInfo{{"PlatformFamily", "A"}, {"DeviceName", "Kyrvalon"}, {"PartNumber", "X2"}};
  const struct {
    const char* name;
    FirmwareEntry entry;
    const std::optional<DeviceInfo>& info;
    bool fits;
  } cases[] = {
      {"standard, no information", standard("zorva7"), none, true},
      {"standard, information", standard("zorva7"), more, true},
      {"lower-case Kyrvalon, no information", extended("z", "DeviceName=kyrvalon"), none, true},
      {"lower-case Kyrvalon, empty information", extended("z", "DeviceName=kyrvalon"), empty, true},
      {"whole value compared", extended("z", "DeviceName=Kyrvalon,Other"), none, false},
      {"no DeviceName", extended("z", "PartNumber=X1"), none, false},
      {"empty info, no information", extended("z", ""), empty, false},
      {"key case matters", extended("z", "devicename=Kyrvalon"), none, false},
      {"item in capitals", extended("z", "DeviceName=Other,KYRVALON"), kyrvalon, true},
      {"device sent no PartNumber", extended("z", "DeviceName=Kyrvalon;PartNumber=X1"), kyrvalon,
       false},
      {"entry names nothing", extended("z", ""), kyrvalon, true},
      {"device value with NULs", extended("z", "DeviceName=Kyrvalon"), withNul, true},
      {"every named key fits", extended("z", "PartNumber=X1,X2;DeviceName=KYRVALON"), more, true},
      {"one key does not fit", extended("z", "PartNumber=X1;DeviceName=Kyrvalon"), more, false},
      {"key case matters with information", extended("z", "devicename=Kyrvalon"), kyrvalon, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extEntryMatches(c.entry, c.info), c.fits) << c.name;
  }
}

TEST(ExtendedInfo, MismatchWritesDebugLines) {
  const Bytes info = "DeviceName=Kyrvalon;PartNumber=X1,X2";
  const FirmwareEntry entry = extended("zorva7", info);
  std::string rawLiteral = "b'" + info;
  for (int i = 0; i < 92; ++i)
    rawLiteral += "\\x00";
  rawLiteral += "'";

  std::vector<std::string> lines;
  const DebugSink sink = [&](const std::string& line) { lines.push_back(line); };
  EXPECT_FALSE(
      extEntryMatches(entry, DeviceInfo{{"DeviceName", "Kyrvalon"}, {"PartNumber", "X9'"}}, sink));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ExtendedEntry: " + rawLiteral,
                       "b'PartNumber' b'X1,X2' do not match b'PartNumber' b\"X9'\""}));

  lines.clear();
  EXPECT_FALSE(extEntryMatches(entry, DeviceInfo{{"DeviceName", "Kyrvalon"}}, sink));
  EXPECT_EQ(lines, std::vector<std::string>{"ExtendedEntry: " + rawLiteral});

  lines.clear();
  EXPECT_TRUE(
      extEntryMatches(entry, DeviceInfo{{"DeviceName", "kyrvalon"}, {"PartNumber", "x2"}}, sink));
  EXPECT_EQ(lines.size(), 1u);

  lines.clear();
  EXPECT_FALSE(extEntryMatches(extended("z", "DeviceName=Other"), {}, sink));
  EXPECT_TRUE(lines.empty());
}

TEST(ExtendedInfo, SelectionTakesTheFirstEntryThatFits) {
  const std::optional<DeviceInfo> none;
  const std::optional<DeviceInfo> device = DeviceInfo{{"DeviceName", "Kyrvalon"}};
  const std::vector<FirmwareEntry> entries = {
      extended("Zorva31", "DeviceName=Kyrvalon", "other platform"),
      extended("zorva7", "DeviceName=Other", "other device"),
      extended("ZORVA7", "DeviceName=kyrvalon", "first fit"),
      extended("zorva7", "DeviceName=Kyrvalon", "second fit"),
      standard("KDQ-Zorva-IGC", "standard"),
  };
  const struct {
    const char* name;
    Bytes platform;
    const std::optional<DeviceInfo>& info;
    std::optional<Bytes> version;
  } cases[] = {
      {"no information", "zorva7", none, pad("first fit", 32)},
      {"information", "zorva7", device, pad("first fit", 32)},
      {"standard entry of the platform", "kdq-zorva-igc", device, pad("standard", 32)},
      {"other platform", "Zorva31", device, pad("other platform", 32)},
      {"no entry for the platform", "zorva8", none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = retrieveMatchingEntry(entries, c.platform, c.info);
    ASSERT_EQ(chosen.has_value(), c.version.has_value());
    if (chosen) {
      EXPECT_EQ(std::visit([](const auto& e) { return e.versionDescriptor; }, *chosen), *c.version);
    }
  }
  EXPECT_FALSE(retrieveMatchingEntry({extended("zorva7", "DeviceName=Other")}, "zorva7", none));
  EXPECT_FALSE(retrieveMatchingEntry({}, "zorva7", device));
}

}  // namespace
}  // namespace zorva
