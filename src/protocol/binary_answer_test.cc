#include "protocol/binary_answer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"

namespace protocol {

using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace {

using testsupport::LogCapture;

// The frame that `wire` (an unescaped frame) decodes into.
Frame decoded(BytesView frame) {
  Frame f = parseHeader(frame);
  f.payload = Bytes(frame.substr(HEADER_SIZE));
  return f;
}

TEST(BinaryAnswer, AnswersCarryTheSequenceNumberTheyAnswer) {
  struct Case {
    std::uint16_t seq;
    Bytes data;
  } cases[] = {{0x1234, ""}, {0, "x"}, {0xFFFF, Bytes(MAX_ANSWER_DATA, 's')}};
  for (const auto& c : cases) {
    const Frame ack = decoded(createAnswerAck(c.seq, c.data));
    EXPECT_EQ(ack.type, FRAME_ACK);
    EXPECT_EQ(ack.seq, c.seq);
    EXPECT_TRUE(crcMatches(ack));
    EXPECT_EQ(zorva::getU16le(ack.payload, 0), c.seq);
    EXPECT_EQ(answerData(ack), c.data) << c.data.size();
  }
  const Frame nack = decoded(createAnswerNack(7));
  EXPECT_EQ(nack.type, FRAME_NACK);
  EXPECT_EQ(answerData(nack), "");
  EXPECT_THROW((void)createAnswerAck(1, Bytes(MAX_ANSWER_DATA + 1, 'x')), std::length_error);
  // A payload too short for the sequence number has no data rather than a short read.
  Frame shortAnswer;
  shortAnswer.payload = "\x01";
  EXPECT_EQ(answerData(shortAnswer), "");
}

TEST(BinaryAnswer, IgcDataBlocksRoundTrip) {
  // The blocks view their data: it lives here.
  const Bytes markerFirst = Bytes(1, IGC_DATA_END) + "x";
  const Bytes largest(MAX_IGC_BLOCK_DATA, 'I');
  const IgcDataBlock blocks[] = {
      {0, "", false},          {100, "", true},      {42, "B1234", false},
      {99, markerFirst, true}, {100, largest, true},
  };
  for (const IgcDataBlock& block : blocks) {
    const Bytes encoded = encodeIgcDataBlock(block);
    const auto parsed = parseIgcDataBlock(encoded);
    ASSERT_TRUE(parsed) << bytesLiteral(encoded);
    EXPECT_EQ(parsed->percent, block.percent);
    EXPECT_EQ(parsed->data, block.data);
    EXPECT_EQ(parsed->last, block.last);
  }
  EXPECT_FALSE(parseIgcDataBlock(""));
  // Without data, the one byte is the progress, even when it has the end marker's value.
  const auto onlyProgress = parseIgcDataBlock(Bytes(1, IGC_DATA_END));
  ASSERT_TRUE(onlyProgress);
  EXPECT_EQ(onlyProgress->percent, IGC_DATA_END);
  EXPECT_FALSE(onlyProgress->last);
}

TEST(BinaryAnswer, InfoTextsRoundTrip) {
  const IgcInfo infos[] = {
      {"2024-05-01-XYZ-01.IGC", "010524", "101500", "3600", "Jo", "D-1", "Open"},
      {"", "", "", "", "", "", ""},
  };
  for (const IgcInfo& info : infos) {
    const auto parsed = IgcInfo::parse(infoText(info));
    ASSERT_TRUE(parsed) << infoText(info);
    EXPECT_EQ(infoText(*parsed), infoText(info));
    EXPECT_EQ(parsed->competitionClass, info.competitionClass);
  }
  const FlashInfo geometries[] = {{512, 4}, {0, 0}, {65525, 1}, {512, 2097152}};
  for (const FlashInfo& info : geometries) {
    const auto parsed = FlashInfo::parse(infoText(info));
    ASSERT_TRUE(parsed.info) << bytesLiteral(infoText(info));
    EXPECT_EQ(parsed.info->pageSize, info.pageSize);
    EXPECT_EQ(parsed.info->totalNumberPages, info.totalNumberPages);
    EXPECT_EQ(parsed.why, "");
  }
  EXPECT_EQ(infoText(FlashInfo{512, 4}), Bytes("512|4") + Bytes(FLASH_INFO_PADDING, '\0'));
}

TEST(IgcInfo, SplitsIntoExactlySevenFields) {
  const auto info = IgcInfo::parse("2024-05-01-XYZ-01.IGC|010524|101500|3600|Jo|D-1|Open");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->suggestedFileName, "2024-05-01-XYZ-01.IGC");
  EXPECT_EQ(info->pilotName, "Jo");
  EXPECT_EQ(info->competitionClass, "Open");
  EXPECT_TRUE(IgcInfo::parse("||||||"));
  for (const char* bad : {"a|b|c|d|J|o|e|f", "a|b|c|d|e|f", "", "a|b|c|d|e|f|g|"}) {
    EXPECT_FALSE(IgcInfo::parse(bad)) << bad;
  }
}

TEST(FlashInfo, AcceptsOnlySaneDecimalGeometry) {
  const Bytes NUL(1, '\0');
  struct Case {
    Bytes text;
    std::optional<std::pair<unsigned, unsigned>> geometry;
    const char* why;
  } cases[] = {
      {"512|4", std::pair{512u, 4u}, ""},
      {"512|4" + NUL + NUL, std::pair{512u, 4u}, ""},
      {NUL + "512|4" + NUL, std::pair{512u, 4u}, ""},
      {" 512\t|\r\n4 ", std::pair{512u, 4u}, ""},
      {"0512|0", std::pair{512u, 0u}, ""},
      {"0|0", std::pair{0u, 0u}, ""},
      {"0|4", std::pair{0u, 4u}, ""},
      {"0|1073741824", std::pair{0u, 1073741824u}, ""},
      {"0|1073741825", std::nullopt, "over 1 GiB"},
      {"65525|1", std::pair{65525u, 1u}, ""},
      {"65526|1", std::nullopt, "page size over 65525, more than an answer holds"},
      {"65535|1", std::nullopt, "page size over 65525, more than an answer holds"},
      {"512|2097152", std::pair{512u, 2097152u}, ""},  // 1 GiB
      {"512|2097153", std::nullopt, "over 1 GiB"},
      {"1|4294967295", std::nullopt, "over 1 GiB"},
      {"99999999999999999999999|1", std::nullopt, "page size over 65535"},
      {"65536|1", std::nullopt, "page size over 65535"},
      {"-1|4", std::nullopt, "not a decimal number"},
      {"+512|4", std::nullopt, "not a decimal number"},
      {"0x200|4", std::nullopt, "not a decimal number"},
      {"5 12|4", std::nullopt, "not a decimal number"},
      {"512|", std::nullopt, "not a decimal number"},
      {"512|4" + NUL + "1", std::nullopt, "not a decimal number"},
      {"512", std::nullopt, "not two fields"},
      {"512|4|1", std::nullopt, "not two fields"},
      {"", std::nullopt, "not two fields"},
  };
  for (const auto& c : cases) {
    // The protocol layer says why and logs nothing; the flash download logs the reason.
    LogCapture capture;
    const auto [info, why] = FlashInfo::parse(c.text);
    ASSERT_EQ(info.has_value(), c.geometry.has_value()) << bytesLiteral(c.text);
    EXPECT_EQ(why, c.why) << bytesLiteral(c.text);
    if (info) {
      EXPECT_EQ(info->pageSize, c.geometry->first);
      EXPECT_EQ(info->totalNumberPages, c.geometry->second);
    }
    EXPECT_TRUE(capture.lines().empty()) << bytesLiteral(c.text);
  }
}

}  // namespace
}  // namespace protocol
