#include "protocol/bootloader_frame.h"

#include <gtest/gtest.h>

#include "zorva/crc.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

TEST(BootloaderEscape, DoublesBackslashesOnlyAndUnescapesBack) {
  struct Case {
    Bytes raw, escaped;
  } cases[] = {
      {"", ""},
      {Bytes("\x01\x5C\x02", 3), Bytes("\x01\x5C\x5C\x02", 4)},
      {"\\\\", "\\\\\\\\"},
      {Bytes("b\0o", 3), Bytes("b\0o", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bootloader::escapeStr(c.raw), c.escaped) << zorva::bytesLiteral(c.raw);
    EXPECT_EQ(bootloader::unescapeStr(c.escaped), c.raw) << zorva::bytesLiteral(c.raw);
  }
  EXPECT_EQ(bootloader::unescapeStr("a\\zb"),
            "azb");                                // a backslash takes the next byte literally
  EXPECT_EQ(bootloader::unescapeStr("a\\"), "a");  // and a trailing one is dropped
}

TEST(BootloaderFrame, SetOffsetExample) {
  // Offset bytes 5C 00 01 00: the 5C is doubled, the CRC 09 38 goes big-endian.
  EXPECT_EQ(bootloader::createSetOffsetFrame(0x0001005C),
            Bytes("\x5C\x6F\x5C\x5C\x00\x01\x00\x09\x38", 9));
}

TEST(BootloaderFrame, PageOfBackslashesIsWrittenDoubled) {
  const Bytes data(32, '\\');
  const Bytes frame = bootloader::createFrame(4, data);
  const std::uint16_t crc = zorva::xmodem(Bytes("\x04\x00", 2) + data);
  const Bytes crcBytes{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
  EXPECT_EQ(frame,
            "\\b" + Bytes("\x04\x00", 2) + Bytes(64, '\\') + bootloader::escapeStr(crcBytes));
}

TEST(BootloaderFrame, AddressBytesAreEscapedAndLittleEndian) {
  const Bytes frame = bootloader::createFrame(0x5C01, "");
  EXPECT_EQ(frame.substr(0, 5), Bytes("\\b\x01\\\\", 5));
}

// Feeds `wire` to a decoder and returns the events that are not `none`.
std::vector<BootloaderCommandDecoder::Event> decode(BootloaderCommandDecoder& decoder,
                                                    BytesView wire) {
  std::vector<BootloaderCommandDecoder::Event> events;
  for (char c : wire)
    if (auto e = decoder.push(c); e != BootloaderCommandDecoder::Event::none) events.push_back(e);
  return events;
}

TEST(BootloaderCommandDecoder, ReadsWhatTheBuildersWrite) {
  using E = BootloaderCommandDecoder::Event;
  BootloaderCommandDecoder decoder(4);
  const Bytes data("\\\x5C\0z", 4);
  EXPECT_EQ(decode(decoder, Bytes(1, '\0') + "<f"),
            (std::vector<E>{E::plainByte, E::plainByte, E::plainByte}));
  EXPECT_EQ(decoder.byte(), 'f');
  EXPECT_EQ(decode(decoder, bootloader::createFrame(0x5C5C, data)), std::vector<E>{E::page});
  EXPECT_EQ(decoder.pageAddress(), 0x5C5C);
  EXPECT_EQ(decoder.data(), data);
  EXPECT_EQ(decode(decoder, bootloader::createSetOffsetFrame(0x0001005C)),
            std::vector<E>{E::setOffset});
  EXPECT_EQ(decoder.offset(), 0x0001005Cu);
  EXPECT_EQ(decode(decoder, BOOTLOADER_END_MARKER), (std::vector<E>{E::flashDone, E::flashDone}));
  EXPECT_EQ(decode(decoder, "\\q"), std::vector<E>{E::badCommand});
}

TEST(BootloaderCommandDecoder, OneDamagedByteGivesABadCrc) {
  using E = BootloaderCommandDecoder::Event;
  const Bytes good = bootloader::createFrame(7, "ABCD");
  for (std::size_t i = 2; i < good.size(); ++i) {
    Bytes damaged = good;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    BootloaderCommandDecoder decoder(4);
    EXPECT_EQ(decode(decoder, damaged), std::vector<E>{E::badCrc}) << "byte " << i;
    EXPECT_EQ(decoder.byte(), CMD_START_PAGE);
  }
}

}  // namespace
}  // namespace protocol
