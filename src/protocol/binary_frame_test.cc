#include "protocol/binary_frame.h"

#include <gtest/gtest.h>

#include "zorva/crc.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

Bytes hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

TEST(BinaryFrame, WorkedExamples) {
  EXPECT_EQ(createFramePing(0x1234), hex({0x00, 0x00, 0x01, 0x34, 0x12, 0x01, 0xE1, 0x1A}));
  EXPECT_EQ(wireForm(createFramePing(0x1234)),
            hex({0x73, 0x00, 0x00, 0x01, 0x34, 0x12, 0x01, 0xE1, 0x1A}));
  EXPECT_EQ(createFramePing(0x7873), hex({0x00, 0x00, 0x01, 0x73, 0x78, 0x01, 0x3D, 0x66}));
  EXPECT_EQ(wireForm(createFramePing(0x7873)),
            hex({0x73, 0x00, 0x00, 0x01, 0x78, 0x31, 0x78, 0x55, 0x01, 0x3D, 0x66}));
  EXPECT_EQ(createFrameSetBaudRate(0x1239, 6),
            hex({0x09, 0x00, 0x01, 0x39, 0x12, 0x02, 0xA4, 0x75, 0x06}));
}

TEST(BinaryFrame, BuildersSetLengthVersionTypeAndBody) {
  const struct {
    const char* name;
    Bytes frame;
    std::uint16_t length;
    std::uint8_t version;
    std::uint8_t type;
    Bytes body;
  } cases[] = {
      {"ping", createFramePing(7), 0, 1, FRAME_PING, ""},
      {"exit", createFrameExit(7), 0, 1, FRAME_EXIT, ""},
      {"record info", createFrameGetIgcInfo(7), 0, 1, FRAME_GETRECORDINFO, ""},
      {"igc data", createFrameGetIgcData(7), 0, 1, FRAME_GETIGCDATA, ""},
      {"flash info", createFrameGetFlashInfo(7), 0, 3, FRAME_GETFLASHINFO, ""},
      {"ack", createFrameAck(7), 0, 1, FRAME_ACK, ""},
      {"baud", createFrameSetBaudRate(7, 9), 9, 1, FRAME_SETBAUDRATE, hex({9})},
      {"select", createFrameSelectIgcRecord(7, 255), 9, 2, FRAME_SELECTRECORD, hex({0xFF})},
      {"flash page", createFrameFlashDownload(7, 0x01020304, 512), 14, 2, FRAME_FLASHDOWNLOAD,
       hex({4, 3, 2, 1, 0x00, 0x02})},
      {"obstacle page", createFrameObstacleUpload(7, 3, 512, "abc"), 17, 3, FRAME_OBSTFILEUPLOAD,
       hex({3, 0, 0, 0, 0x00, 0x02, 'a', 'b', 'c'})},
      {"firmware commit", createFrameFirmwareUpload(7, COMMIT_PAGE, 0, ""), 14, 3,
       FRAME_FIRMWAREUPLOAD, hex({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {"empty upload page", createFrameObstacleUpload(7, 0, 512, ""), 14, 3, FRAME_OBSTFILEUPLOAD,
       hex({0, 0, 0, 0, 0x00, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.frame.size(), HEADER_SIZE + c.body.size());
    const Frame header = parseHeader(c.frame);
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.seq, 7);
    EXPECT_EQ(header.type, c.type);
    EXPECT_EQ(c.frame.substr(HEADER_SIZE), c.body);
    EXPECT_EQ(header.crc, computeCrc(c.frame));
  }
}

TEST(BinaryFrame, CrcSkipsItsOwnField) {
  Bytes frame = createFrameObstacleUpload(0x1234, 1, 512, "payload");
  const std::uint16_t crc = computeCrc(frame);
  const Bytes withoutField = frame.substr(0, CRC_FIELD_POS) + frame.substr(HEADER_SIZE);
  EXPECT_EQ(crc, zorva::xmodem(withoutField));
  frame[CRC_FIELD_POS] = '\x55';
  frame[CRC_FIELD_POS + 1] = '\xAA';
  EXPECT_EQ(computeCrc(frame), crc);
  EXPECT_EQ(computeAndSetCrc(frame), createFrameObstacleUpload(0x1234, 1, 512, "payload"));
}

TEST(BinaryFrame, EscapingCoversEveryByteButTheStartByte) {
  EXPECT_EQ(escapeStr("as\x78z"), "ax1xUz");
  EXPECT_EQ(escapeStr(""), "");
  const Bytes frame = createFrameObstacleUpload(0x7373, 0, 512, "sxsx");
  const Bytes wire = wireForm(frame);
  EXPECT_EQ(wire[0], START_FRAME);
  EXPECT_EQ(wire.find(START_FRAME, 1), Bytes::npos);
  // The length field still counts the unescaped bytes.
  EXPECT_EQ(parseHeader(frame).length, frame.size());
}

TEST(FrameDecoder, GivesBackEveryFrameBuiltHereByteForByte) {
  const Bytes frames[] = {
      createFramePing(0x7373),
      createFrameExit(0),
      createFrameSetBaudRate(0x7878, 9),
      createFrameSelectIgcRecord(1, 's'),
      createFrameFlashDownload(2, 0x73787378, 512),
      createFrameObstacleUpload(3, 0, 512, Bytes(512, 's')),
      createFrameFirmwareUpload(0xFFFF, COMMIT_PAGE, 0, ""),
      createFrameAck(4, Bytes(MAX_BODY_SIZE, 'x')),
      createFrameNack(5, "no"),
  };
  for (const Bytes& frame : frames) {
    FrameDecoder decoder;
    const Bytes wire = wireForm(frame);
    for (std::size_t i = 0; i < wire.size(); ++i) {
      const auto result = decoder.push(wire[i]);
      ASSERT_EQ(result == FrameDecoder::Result::frame, i + 1 == wire.size()) << i;
    }
    EXPECT_EQ(frameBytes(decoder.frame()), frame);
    EXPECT_EQ(frameBytes(decoder.takeFrame()), frame);
  }
}

// Feeds bytes to a decoder and returns the frames and CRC mismatches it reported, in order;
// with `plainRuns`, the runs pushPlain takes go to it, the other bytes to push.
std::vector<std::string> decodeAll(BytesView wire, bool plainRuns = false) {
  FrameDecoder decoder;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (plainRuns) {
      i += decoder.pushPlain(wire.substr(i));
      if (i == wire.size()) break;
    }
    switch (decoder.push(wire[i])) {
      case FrameDecoder::Result::frame:
        out.push_back("frame seq=" + std::to_string(decoder.frame().seq) +
                      " payload=" + decoder.frame().payload);
        break;
      case FrameDecoder::Result::crcMismatch:
        out.push_back("crc mismatch");
        break;
      case FrameDecoder::Result::none:
        break;
    }
  }
  return out;
}

TEST(FrameDecoder, RestartsAndEscapes) {
  const Bytes good = wireForm(createFrameAck(0x7378, "sx!"));
  const Bytes half = wireForm(createFrameAck(1, "abcdef")).substr(0, 11);
  const Bytes longer = wireForm(createFrameAck(7, "ab" + Bytes("s") + "cdxef"));
  Bytes badCrc = createFrameAck(2, "hi");
  badCrc.back() ^= 1;
  const struct {
    const char* name;
    Bytes wire;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain", good, {"frame seq=29560 payload=sx!"}},
      {"noise first", "abc" + good, {"frame seq=29560 payload=sx!"}},
      {"start byte inside a payload restarts", half + good, {"frame seq=29560 payload=sx!"}},
      {"start byte inside a header restarts",
       good.substr(0, 4) + good,
       {"frame seq=29560 payload=sx!"}},
      {"bad escape restarts",
       Bytes("s\x01x") + "q" + good.substr(1),
       {"frame seq=29560 payload=sx!"}},
      {"crc mismatch", wireForm(badCrc), {"crc mismatch"}},
      {"escapes amid a payload, two frames at once",
       longer + good,
       {"frame seq=7 payload=abscdxef", "frame seq=29560 payload=sx!"}},
      {"start byte amid a longer payload restarts",
       longer.substr(0, longer.size() - 2) + good + longer,
       {"frame seq=29560 payload=sx!", "frame seq=7 payload=abscdxef"}},
  };
  // Byte by byte, and with the plain runs taken at once: the same frames.
  for (const bool plainRuns : {false, true})
    for (const auto& c : cases)
      EXPECT_EQ(decodeAll(c.wire, plainRuns), c.expected) << c.name << " runs " << plainRuns;
}

TEST(FrameDecoder, ShortLengthFieldsGiveEmptyPayloads) {
  for (std::uint16_t length = 0; length <= 8; ++length) {
    Bytes frame = generateHeader(length, 1, 5, FRAME_ACK);
    computeAndSetCrc(frame);
    EXPECT_EQ(decodeAll(wireForm(frame)), std::vector<std::string>{"frame seq=5 payload="})
        << "length " << length;
  }
}

}  // namespace
}  // namespace protocol
