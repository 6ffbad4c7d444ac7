/*
 * Checks that identity bytes and extended information survive encoding and decoding, and that
 * input of the wrong length or shape is refused or skipped. The round trips compare with their own
 * input; the literal expectations beside them pin the byte order and the splitting, which a round
 * trip would miss if both directions changed together.
 */
#include "protocol/bootloader_identity.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace protocol {

using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace {

TEST(BootloaderIdentity, BasicInformationRoundTripsInFieldOrder) {
  const BasicDevInfo infos[] = {
      {'K', 'F', 'B', 'U', 'E', '\x80'},
      {'\0', '\0', '\0', '\0', '\0', '\0'},
      {'\xFF', '\x7F', '\x7F', '\x7F', '\x7F', '\xFF'},
  };
  for (const BasicDevInfo& info : infos) {
    const Bytes encoded = encodeBasicDevInfo(info);
    ASSERT_EQ(encoded.size(), BASIC_DEV_INFO_SIZE);
    EXPECT_EQ(decodeBasicDevInfo(encoded), info) << bytesLiteral(encoded);
  }
  EXPECT_EQ(encodeBasicDevInfo({'K', 'F', 'B', 'U', 'E', 'O'}), "KFBUEO");
  for (const BytesView bad : {BytesView(""), BytesView("KFBUE"), BytesView("KFBUEOX")}) {
    EXPECT_FALSE(decodeBasicDevInfo(bad)) << bad;
  }
}

TEST(BootloaderIdentity, ExtendedInformationRoundTrips) {
  const zorva::DeviceInfo infos[] = {
      {},
      {{Bytes(ExtDevInfo::PlatformFamily), "ZORVA"}},
      {{Bytes(ExtDevInfo::PlatformFamily), "ZORVA"},
       {Bytes(ExtDevInfo::DeviceName), "ZORVA 7"},
       {Bytes(ExtDevInfo::PartNumber), ""},
       {"Other", "a=b"}},
  };
  for (const zorva::DeviceInfo& info : infos) {
    const Bytes encoded = encodeExtDevInfo(info);
    ASSERT_FALSE(encoded.empty());
    EXPECT_TRUE(endsExtDevInfo(encoded.back()));
    // The parser takes the text without its end byte; left on, "!" would become part of the last
    // value.
    const BytesView text = BytesView(encoded).substr(0, encoded.size() - 1);
    EXPECT_EQ(parseExtDevInfo(text), info) << encoded;
  }
}

TEST(BootloaderIdentity, ExtendedInformationSkipsPiecesWithoutEquals) {
  // "junk" and the empty piece between the two semicolons have no "=", so two pairs remain.
  EXPECT_EQ(parseExtDevInfo("a=1;junk;;b=2=3"), (zorva::DeviceInfo{{"a", "1"}, {"b", "2=3"}}));
  EXPECT_EQ(parseExtDevInfo(""), zorva::DeviceInfo{});
  EXPECT_TRUE(endsExtDevInfo('!'));
  EXPECT_TRUE(endsExtDevInfo('\n'));
  EXPECT_FALSE(endsExtDevInfo(';'));
}

}  // namespace
}  // namespace protocol
