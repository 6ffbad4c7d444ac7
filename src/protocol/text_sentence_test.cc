#include "protocol/text_sentence.h"

#include <gtest/gtest.h>

#include <iterator>

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

using Kind = PropertyRequest::Kind;

TEST(TextSentence, DeviceLinesCarryTheXorOfWhatFollowsTheDollar) {
  EXPECT_EQ(deviceLine(PING_ACK_SENTENCE), "$PZRVP,A*33\r\n");
  EXPECT_EQ(propertyErrorLine(), "$PZRVC,A,ERROR*54\r\n");
  EXPECT_EQ(propertyAnswerLine("DeviceName", "ZORVA 7"), "$PZRVC,A,DEVICENAME,ZORVA 7*78\r\n");
}

TEST(TextSentence, PropertyRequestsRoundTrip) {
  struct Case {
    Bytes name;
    std::optional<Bytes> value;  // nothing: a read
  } cases[] = {
      {"DeviceName", std::nullopt}, {"", std::nullopt}, {"PartNumber", "1-2-3"}, {"Volume", ""},
      {"Pilot", "Jo,Doe"},  // the value is the rest of the line, commas included
  };
  for (const auto& c : cases) {
    const Bytes line =
        c.value ? setPropertySentence(c.name, *c.value) : readPropertySentence(c.name);
    const auto request = parsePropertyRequest(line);
    ASSERT_TRUE(request) << line;
    EXPECT_EQ(request->kind, c.value ? Kind::set : Kind::read) << line;
    EXPECT_EQ(request->name, c.name) << line;
    EXPECT_EQ(request->value, c.value ? std::optional<BytesView>(*c.value) : std::nullopt) << line;
  }
  EXPECT_EQ(readPropertySentence("DeviceName"), "$PZRVC,R,DeviceName");
  EXPECT_EQ(setPropertySentence("Volume", "3"), "$PZRVC,S,Volume,3");
}

TEST(TextSentence, OtherLinesAreNoPropertyRequests) {
  EXPECT_EQ(parsePropertyRequest("$PZRVC,S,NoValue"),
            (PropertyRequest{Kind::set, "NoValue", std::nullopt}));
  for (const BytesView line :
       {PING_SENTENCE, BINARY_MODE_SENTENCE, BytesView("$PZRVC,S,BAUD1,3"),
        BytesView("$PZRVC,X,Name"), BytesView("PZRVC,R,Name"), BytesView("")}) {
    EXPECT_FALSE(parsePropertyRequest(line)) << line;
  }
}

TEST(TextSentence, PropertyAnswersRoundTrip) {
  struct Case {
    Bytes name;
    Bytes value;
  } cases[] = {{"DeviceName", "ZORVA 7"}, {"partnumber", ""}, {"Pilot", "Jo|Doe"}};
  for (const auto& c : cases) {
    const Bytes line = propertyAnswerLine(c.name, c.value);
    EXPECT_TRUE(answersProperty(line, c.name)) << line;
    EXPECT_TRUE(answersProperty(line, zorva::asciiUpper(c.name))) << line;
    EXPECT_FALSE(isPropertyError(line)) << line;
    EXPECT_EQ(propertyAnswerValue(line), c.value) << line;
    // A line cut off before its end still gives what came.
    EXPECT_EQ(propertyAnswerValue(line.substr(0, line.size() - ZORVA_EOL.size())), c.value);
  }
  EXPECT_FALSE(answersProperty(propertyAnswerLine("Volume", "3"), "Pilot"));
  // A value field ends at the next separator, as the device never sends one inside a value.
  EXPECT_EQ(propertyAnswerValue(deviceLine("$PZRVC,A,NAME,a,b")), "a");
  EXPECT_EQ(propertyAnswerValue(deviceLine("$PZRVC,A,NAME")), std::nullopt);
}

TEST(TextSentence, TheErrorAnswerIsKnownWithOrWithoutItsLineEnd) {
  const Bytes error = propertyErrorLine();
  EXPECT_TRUE(isPropertyError(error));
  EXPECT_TRUE(isPropertyError(error.substr(0, error.size() - ZORVA_EOL.size())));
  EXPECT_FALSE(isPropertyError(deviceLine("$PZRVC,A,ERRORS")));
  EXPECT_FALSE(isPropertyError(Bytes(PROPERTY_ERROR) + "*00\r\n"));  // wrong checksum
}

TEST(TextSentence, TextBaudRatesRoundTripThroughTheirSentence) {
  for (const std::uint32_t rate : TEXT_BAUD_RATES) {
    const auto index = textBaudIndex(rate);
    ASSERT_TRUE(index) << rate;
    EXPECT_EQ(parseSetTextBaud(setTextBaudSentence(*index)), rate);
  }
  EXPECT_EQ(setTextBaudSentence(5), "$PZRVC,S,BAUD1,5");
  EXPECT_FALSE(textBaudIndex(115200));
  for (const BytesView line : {BytesView("$PZRVC,S,BAUD1,6"), BytesView("$PZRVC,S,BAUD1,"),
                               BytesView("$PZRVC,S,BAUD1,x"), BytesView("$PZRVC,S,BAUD2,1")}) {
    EXPECT_FALSE(parseSetTextBaud(line)) << line;
  }
}

TEST(TextSentence, OnlyPrintableTextWithoutDelimitersFitsInAField) {
  for (const BytesView text : {BytesView("DeviceName"), BytesView(""), BytesView("a b-c.d")}) {
    EXPECT_TRUE(fitsInSentence(text)) << text;
  }
  for (const BytesView text :
       {BytesView("a\r\nb"), BytesView("a,b"), BytesView("$P"), BytesView("a*"), BytesView("\x7F"),
        BytesView("\xC3\xA9"), BytesView("a\\b")}) {
    EXPECT_FALSE(fitsInSentence(text)) << text;
  }
}

}  // namespace
}  // namespace protocol
