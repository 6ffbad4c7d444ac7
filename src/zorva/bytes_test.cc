/*
 * Pins the exact text of byte literals and the byte order of the little-endian helpers.
 */
#include "zorva/bytes.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

TEST(BytesLiteral, EscapesAsTheLogShowsThem) {
  // The case with \x00 passes its length, because a string built from a plain C literal would stop
  // at the zero byte.
  const struct {
    Bytes in;
    std::string out;
  } cases[] = {
      {"", "b''"},
      {"$PZRVP", "b'$PZRVP'"},
      {"a\\b", "b'a\\\\b'"},
      {"it's", "b\"it's\""},
      {"it's \"x\"", "b'it\\'s \"x\"'"},
      {"say \"hi\"", "b'say \"hi\"'"},
      {"\t\n\r", "b'\\t\\n\\r'"},
      {Bytes("\x00\x01\x1f", 3), "b'\\x00\\x01\\x1f'"},
      {"\x7f\x80\xff", "b'\\x7f\\x80\\xff'"},
      {" ~", "b' ~'"},
      {"\xc3\xa9", "b'\\xc3\\xa9'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytesLiteral(c.in), c.out) << "input " << c.out;
}

TEST(Bytes, LittleEndianRoundTrip) {
  Bytes b;
  putU16le(b, 0x1234);
  putU32le(b, 0xFFFFFFFE);
  ASSERT_EQ(b, Bytes("\x34\x12\xfe\xff\xff\xff"));
  // The 16-bit value fills bytes 0 and 1, so the 32-bit one starts at 2.
  EXPECT_EQ(getU16le(b, 0), 0x1234);
  EXPECT_EQ(getU32le(b, 2), 0xFFFFFFFEu);
}

}  // namespace
}  // namespace zorva
