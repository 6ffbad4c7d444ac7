/*
 * Compares what describeContainer returns with whole expected strings, so a changed word, column
 * or order in the report fails a test. One container is built by FirmwareWriter and then damaged
 * by one bit, one is assembled piece by piece from entries that cannot be used, and a set of short
 * byte strings cannot be read at all. The expected addresses follow from the layout: 4 bytes of
 * container header, 4 per address, then a 16-byte header before each entry's body.
 */
#include "workflow/firmware_info.h"

#include <gtest/gtest.h>

#include "zorva/crc.h"
#include "zorva/firmware.h"

namespace workflow {
namespace {

using zorva::Bytes;
using zorva::ExtendedEntry;
using zorva::FirmwareWriter;
using zorva::StandardEntry;

TEST(DescribeContainer, EveryEntryInTableOrderWithItsCrcVerdict) {
  ExtendedEntry ext;
  // The length is explicit because the text begins with a NUL byte, at which a plain C string
  // would end. The 7 counts that NUL and the six characters of zorva7.
  ext.deviceDescriptor = Bytes("\0zorva7", 7);  // NUL bytes go from both ends
  ext.versionDescriptor = "4.3.0";
  // The pairs line expected below has neither the empty item, nor the one without an equals sign,
  // nor the one with two. The single quotes in the text are why its literal is expected in double
  // quotes.
  ext.extendedInfo = "DeviceName=Kyrvalon;PartNumber=X1,X2;;comment;Note='a=b'";
  ext.offset = 0x8000;
  ext.pageSize = 2048;
  ext.useIV = 1;
  ext.data = Bytes(1000, 'e');
  StandardEntry standard;
  standard.deviceDescriptor = "zorva31";
  standard.versionDescriptor = "3.9.1";
  standard.offset = 0x400;
  standard.data = Bytes(24, 's');
  Bytes file = *FirmwareWriter().generateFirmware({ext, standard});
  // The second entry starts at 1296; 16 bytes of header and 76 of fixed fields put its 24 data
  // bytes at 1388 to 1411. Changing one after generation leaves the stored CRC as it was, so only
  // this entry fails.
  file[1400] ^= 0x01;  // a data byte of the second entry

  const ContainerDescription d = describeContainer(file);
  ASSERT_TRUE(d.readable);
  EXPECT_EQ(
      d.text,
      "Container of 1412 bytes: 2 entries listed, 1 usable\n"
      "Entry 1 at address 12: usable\n"
      "  type:                 extended (2)\n"
      "  platform:             b'zorva7'\n"
      "  version:              b'4.3.0'\n"
      "  extended information: b\"DeviceName=Kyrvalon;PartNumber=X1,X2;;comment;Note='a=b'\"\n"
      "  pairs:                {b'DeviceName': b'Kyrvalon', b'PartNumber': b'X1,X2'}\n"
      "  flash offset:         0x00008000 (32768)\n"
      "  page size:            2048\n"
      "  IV page:              yes\n"
      "  data length:          1000 bytes\n"
      "  body CRC:             0xD4DA, matches\n"
      "Entry 2 at address 1296: left out, CRC mismatch\n"
      "  type:                 standard (0)\n"
      "  platform:             b'zorva31'\n"
      "  version:              b'3.9.1'\n"
      "  flash offset:         0x00000400 (1024)\n"
      "  data length:          24 bytes\n"
      "  body CRC:             stored 0xA8C8, computed 0xABBD, does not match\n");
}

TEST(DescribeContainer, EntriesWithoutFieldsSayWhyTheyAreLeftOut) {
  const FirmwareWriter w;
  const Bytes body(100, 'u');
  // The arguments are type, body length and CRC. The third entry declares 5000 bytes but only 3
  // follow, so the report has no CRC line for it.
  const std::vector<Bytes> raw = {
      w.generateEntry(1, 100, zorva::xmodem(body)) + body,  // a type the reader does not know
      w.generateEntry(zorva::ARM_ZORVA, 0, 0),              // empty body, CRC of nothing
      w.generateEntry(zorva::AVR_ZORVA, 5000, 0) + "cut",   // the file ends inside the body
  };
  Bytes file("\xAB\x23\x03\x00", 4);
  // The size passed is still 4, the bytes ahead of the table. Three addresses take 12 more, so the
  // entries land at 16, 132 (16 + 16 + 100) and 148 (132 + 16 + 0).
  file += *w.generateAddresses(file.size(), raw);
  for (const Bytes& r : raw)
    file += r;

  const ContainerDescription d = describeContainer(file);
  ASSERT_TRUE(d.readable) << d.text;
  EXPECT_EQ(d.text,
            "Container of 167 bytes: 3 entries listed, 0 usable\n"
            "Entry 1 at address 16: left out, unknown type\n"
            "  type:                 unknown (1)\n"
            "  body length:          100 bytes\n"
            "  body CRC:             0x1B4E, matches\n"
            "Entry 2 at address 132: left out, body shorter than its fixed part\n"
            "  type:                 extended (2)\n"
            "  body length:          0 bytes, shorter than the 268-byte fixed part\n"
            "  body CRC:             0x0000, matches\n"
            "Entry 3 at address 148: left out, body outside the file\n"
            "  type:                 standard (0)\n"
            "  body length:          5000 bytes, ending at byte 5164 of a file of 167\n");
}

TEST(DescribeContainer, UnreadableContainerGivesOneReason) {
  // Files that hold NUL bytes are built with an explicit length, or they would be cut at the first
  // one. In the last case the address 6 lies inside the file, but a 16-byte header from there
  // would end at 22, past the 12 bytes.
  struct Case {
    Bytes file;
    const char* reason;
  } cases[] = {
      {"", "too short for the container header: 0 bytes"},
      {Bytes("\xAB\x23\x00", 3), "too short for the container header: 3 bytes"},
      {"not a firmware container", "bad magic: the file begins 6E 6F, a container begins AB 23"},
      {Bytes("\x23\xAB\x00\x00", 4), "bad magic: the file begins 23 AB, a container begins AB 23"},
      {Bytes("\xAB\x23\x03\x00\x10\x00\x00\x00", 8),
       "address table beyond the end of the file: 3 addresses need 16 bytes, the file has 8"},
      {Bytes("\xAB\x23\x01\x00\x06\x00\x00\x00\x00\x00\x00\x00", 12),
       "entry header outside the file: entry 1 at address 6, the file has 12 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zorva::bytesLiteral(c.file));
    const ContainerDescription d = describeContainer(c.file);
    EXPECT_FALSE(d.readable);
    EXPECT_EQ(d.text, c.reason);
  }
}

}  // namespace
}  // namespace workflow
