/*
 * Drives the simulated device directly, without a port: a test hands receive a chunk of bytes with
 * a line rate and checks what comes back and what the accessors recorded. The text tests build
 * their own device, while the binary ones share a fixture that first switches it to binary mode
 * and decodes an answer into a frame. Sequence numbers matter here, because an identical frame
 * sent again counts as a retry, so the same request needs a new number to be acted upon anew. The
 * last tests check the demo flights and the firmware container check without a device.
 */
#include "sim/sim_device.h"

#include <gtest/gtest.h>

#include "protocol/text_sentence.h"
#include "sim/firmware_check.h"
#include "sim/sim_port.h"
#include "zorva/firmware.h"
#include "zorva/igc_file.h"

namespace sim {
namespace {

using protocol::Frame;
using protocol::FrameDecoder;

// Equal to the default DeviceConfig baudrate, so a default device hears what the tests send; a
// test that changes the device's rate passes the new one itself.
constexpr std::uint32_t RATE = 57600;

Bytes sentence(BytesView text) {
  return Bytes(text) + Bytes(protocol::ZORVA_EOL);
}

// Every sound frame in what the device sent; a damaged one counts in `crcErrors`.
std::vector<Frame> decode(BytesView wire, std::size_t* crcErrors = nullptr) {
  FrameDecoder decoder;
  std::vector<Frame> frames;
  for (char c : wire) {
    switch (decoder.push(c)) {
      case FrameDecoder::Result::frame:
        frames.push_back(decoder.frame());
        break;
      case FrameDecoder::Result::crcMismatch:
        if (crcErrors) ++*crcErrors;
        break;
      case FrameDecoder::Result::none:
        break;
    }
  }
  return frames;
}

// The low byte comes first: 0x1234 becomes 34 12. Acknowledgements open their payload with these
// two bytes.
Bytes seqBytes(std::uint16_t seq) {
  Bytes b;
  zorva::putU16le(b, seq);
  return b;
}

// A device already in binary mode, and the one answer frame to each frame sent to it.
class BinaryDevice : public ::testing::Test {
 protected:
  // Replaces the device that SetUp made, so a test with its own faults begins with no frames
  // counted. The switch to binary is a text sentence and does not count as a frame. A failed
  // ASSERT here leaves only this function, not the test.
  void start(DeviceConfig config = {}) {
    device_ = std::make_unique<SimDevice>(std::move(config));
    ASSERT_EQ(device_->receive(sentence(protocol::BINARY_MODE_SENTENCE), RATE), "");
    ASSERT_EQ(device_->mode(), Mode::binary);
  }
  void SetUp() override { start(); }

  // The answer to `frame`, which must be exactly one sound frame.
  Frame exchange(BytesView frame, std::uint32_t rate = RATE) {
    const std::vector<Frame> answers = decode(device_->receive(protocol::wireForm(frame), rate));
    EXPECT_EQ(answers.size(), 1u);
    // EXPECT lets the test run on, so a missing answer yields a default frame instead of calling
    // front() on an empty vector.
    return answers.empty() ? Frame{} : answers.front();
  }
  // The answer data of the acknowledgement of `frame`; fails on anything else.
  Bytes answerData(BytesView frame, std::uint32_t rate = RATE) {
    const std::uint16_t seq = protocol::parseHeader(frame).seq;
    const Frame answer = exchange(frame, rate);
    EXPECT_EQ(answer.type, protocol::FRAME_ACK);
    EXPECT_EQ(answer.seq, seq);
    EXPECT_EQ(answer.payload.substr(0, protocol::ANSWER_SEQ_SIZE), seqBytes(seq));
    // substr throws when its start lies past the end, so the start is capped; a payload shorter
    // than the sequence number gives empty data.
    return answer.payload.substr(std::min(answer.payload.size(), protocol::ANSWER_SEQ_SIZE));
  }

  std::unique_ptr<SimDevice> device_;
  std::uint16_t seq_ = 0x1234;
};

TEST(SimDeviceText, AnswersPingAndProperties) {
  struct Case {
    const char* sent;
    const char* answer;
  };
  // One device takes the cases in order: the set of PartNumber must come before the read that
  // expects ZR7-200, and the later set without a value must not change it. Names match in either
  // case and are answered in the stored spelling. An empty answer marks a sentence the device
  // ignores, such as the ping with a field added.
  const Case cases[] = {
      {"$PZRVP", "$PZRVP,A*33\r\n"},
      {"$PZRVC,R,DeviceName", "$PZRVC,A,DEVICENAME,Kyrvalon*05\r\n"},
      {"$PZRVC,R,devicename", "$PZRVC,A,DEVICENAME,Kyrvalon*05\r\n"},
      {"$PZRVC,R,NoSuchThing", "$PZRVC,A,ERROR*54\r\n"},
      {"$PZRVC,S,PartNumber,ZR7-200", "$PZRVC,A,PARTNUMBER,ZR7-200*14\r\n"},
      {"$PZRVC,R,PartNumber", "$PZRVC,A,PARTNUMBER,ZR7-200*14\r\n"},
      {"$PZRVC,S,NoSuchThing,1", "$PZRVC,A,ERROR*54\r\n"},
      {"$PZRVC,S,PartNumber", "$PZRVC,A,ERROR*54\r\n"},
      {"$GPGGA,101500.00,4652.123,N", ""},
      {"$PZRVP,A", ""},
  };
  SimDevice device;
  for (const Case& c : cases) {
    EXPECT_EQ(device.receive(sentence(c.sent), RATE), c.answer) << c.sent;
  }
  EXPECT_EQ(device.property("partnumber"), "ZR7-200");
  ASSERT_EQ(device.textLines().size(), std::size(cases));
  EXPECT_EQ(device.textLines()[0], "$PZRVP");
}

TEST(SimDeviceText, LinesArriveInPiecesAndUnrelatedSentencesComeFirst) {
  DeviceConfig config;
  config.unrelatedSentences = {protocol::deviceLine(DEMO_GPS_SENTENCE)};
  SimDevice device(config);
  EXPECT_EQ(device.receive("$PZR", RATE), "");
  EXPECT_EQ(device.receive("VP\r", RATE), "");
  // The leading line feed completes the ping begun in the two calls before, and a whole ping
  // follows, so one call brings two answers, each behind its own GPS sentence.
  EXPECT_EQ(device.receive("\n$PZRVP\r\n", RATE),
            protocol::deviceLine(DEMO_GPS_SENTENCE) + "$PZRVP,A*33\r\n" +
                protocol::deviceLine(DEMO_GPS_SENTENCE) + "$PZRVP,A*33\r\n");
}

TEST(SimDeviceText, BytesAtAnotherRateAreDropped) {
  SimDevice device;
  EXPECT_EQ(device.receive(sentence(protocol::PING_SENTENCE), 9600), "");
  EXPECT_EQ(device.droppedBytes(), 8u);
  EXPECT_TRUE(device.textLines().empty());

  // The text baud-rate sentence takes effect in the middle of what arrived with it.
  Bytes both = sentence(Bytes(protocol::SET_TEXT_BAUD) + "1") + sentence(protocol::PING_SENTENCE);
  // Index 1 sets 9600, so the ping behind it, sent in the same chunk at 57600, is dropped: its 8
  // bytes bring the count from 8 to 16.
  EXPECT_EQ(device.receive(both, RATE), "");
  EXPECT_EQ(device.baudrate(), 9600u);
  EXPECT_EQ(device.droppedBytes(), 16u);
  EXPECT_EQ(device.receive(sentence(protocol::PING_SENTENCE), 9600), "$PZRVP,A*33\r\n");

  // An index outside the text table leaves the rate alone.
  EXPECT_EQ(device.receive(sentence(Bytes(protocol::SET_TEXT_BAUD) + "6"), 9600), "");
  EXPECT_EQ(device.baudrate(), 9600u);
}

TEST(SimDeviceText, SilentDeviceStillHearsAndSwitches) {
  DeviceConfig config;
  config.faults.silence();
  SimDevice device(config);
  EXPECT_EQ(device.receive(sentence(protocol::PING_SENTENCE), RATE), "");
  // No answer comes, yet the mode changes and the frame is recorded; silence() holds back binary
  // answers from the first frame on.
  EXPECT_EQ(device.receive(sentence(protocol::BINARY_MODE_SENTENCE) +
                               protocol::wireForm(protocol::createFramePing(0x1234)),
                           RATE),
            "");
  EXPECT_EQ(device.mode(), Mode::binary);
  ASSERT_EQ(device.frames().size(), 1u);
  EXPECT_EQ(device.frames()[0].seq, 0x1234);
}

TEST(SimDeviceText, ModeSentenceAndFirstFrameInOneChunk) {
  SimDevice device;
  const Bytes wire = device.receive(sentence(protocol::BINARY_MODE_SENTENCE) +
                                        protocol::wireForm(protocol::createFramePing(0x1234)),
                                    RATE);
  const std::vector<Frame> answers = decode(wire);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].type, protocol::FRAME_ACK);
  EXPECT_EQ(answers[0].payload, seqBytes(0x1234));
  EXPECT_EQ(device.textLines(), std::vector<Bytes>{"$PZRVX"});
}

TEST_F(BinaryDevice, BaudRateChangeAndExit) {
  // The acknowledgement is empty and the new rate holds from then on. The ping still sent at 57600
  // is dropped, so the same ping at 115200 arrives as a first send and not as a retry.
  EXPECT_EQ(answerData(protocol::createFrameSetBaudRate(seq_, 6)), "");
  EXPECT_EQ(device_->baudrate(), 115200u);
  EXPECT_EQ(device_->receive(protocol::wireForm(protocol::createFramePing(++seq_)), RATE), "");
  EXPECT_EQ(answerData(protocol::createFramePing(seq_), 115200), "");

  const Frame refused = exchange(protocol::createFrameSetBaudRate(++seq_, 10), 115200);
  EXPECT_EQ(refused.type, protocol::FRAME_NACK);
  EXPECT_EQ(device_->baudrate(), 115200u);

  const Frame exitAck = exchange(protocol::createFrameExit(seq_), 115200);
  EXPECT_EQ(exitAck.type, protocol::FRAME_ACK);
  EXPECT_EQ(device_->mode(), Mode::text);
  EXPECT_EQ(device_->baudrate(), RATE);
  EXPECT_EQ(device_->resets(), 1u);
  EXPECT_EQ(device_->receive(sentence(protocol::PING_SENTENCE), RATE), "$PZRVP,A*33\r\n");
}

TEST_F(BinaryDevice, FlightsInBlocksEndingWithTheEndMarker) {
  DeviceConfig config;
  config.igcBlockSize = 64;
  start(config);
  const DeviceContent content = defaultContent();
  for (std::uint8_t record = 0; record < content.flights.size(); ++record) {
    SCOPED_TRACE(static_cast<int>(record));
    const Flight& flight = content.flights[record];
    EXPECT_EQ(answerData(protocol::createFrameSelectIgcRecord(seq_, record)), "");
    // The select and the request after it share their sequence number.
    const Bytes info = answerData(protocol::createFrameGetIgcInfo(seq_));
    ++seq_;
    EXPECT_EQ(info, infoText(flight));
    EXPECT_EQ(std::count(info.begin(), info.end(), protocol::ANSWER_FIELD_SEPARATOR), 6);
    EXPECT_TRUE(info.starts_with(flight.suggestedFileName + protocol::ANSWER_FIELD_SEPARATOR));

    Bytes igc;
    for (;;) {
      // The number goes up after each block; a repeat of the same frame would get the same block
      // again and the loop would not advance.
      const Bytes data = answerData(protocol::createFrameGetIgcData(seq_));
      ++seq_;
      // An answer holds one leading byte, up to 64 bytes of flight data and, in the last block,
      // the end marker. The lower bound of 2 keeps block.back() off an empty block.
      ASSERT_GE(data.size(), 2u);
      ASSERT_LE(data.size(), 1 + 64 + 1u);
      const Bytes block = data.substr(1);
      if (block.back() == protocol::IGC_DATA_END) {
        EXPECT_EQ(data[0], 100);
        igc += block.substr(0, block.size() - 1);
        break;
      }
      EXPECT_LT(data[0], 100);
      igc += block;
    }
    EXPECT_EQ(igc, flight.igc);
  }
  const Frame refused = exchange(protocol::createFrameSelectIgcRecord(seq_, 3));
  EXPECT_EQ(refused.type, protocol::FRAME_NACK);
  EXPECT_EQ(exchange(protocol::createFrameGetIgcInfo(seq_)).type, protocol::FRAME_NACK);
}

TEST_F(BinaryDevice, FlashInfoAndPages) {
  // The length is given because the text holds zero bytes: five characters and three zeros make 8,
  // where a plain C string would end after the 4.
  EXPECT_EQ(answerData(protocol::createFrameGetFlashInfo(seq_)), Bytes("512|4\0\0\0", 8));
  Bytes image;
  for (std::uint32_t page = 0; page < 4; ++page) {
    image += answerData(protocol::createFrameFlashDownload(++seq_, page, 512));
  }
  EXPECT_EQ(image, defaultContent().flashImage);
  EXPECT_EQ(exchange(protocol::createFrameFlashDownload(++seq_, 4, 512)).type,
            protocol::FRAME_NACK);
}

// Patterned bytes, every value among them.
Bytes pattern(std::size_t size) {
  Bytes b;
  // Byte i is 7 * i modulo 256, so byte 37 is 259 - 256 = 3. 7 shares no factor with 256, so each
  // value turns up once in 256 bytes; a shorter pattern holds only some of them.
  while (b.size() < size)
    b.push_back(static_cast<char>(b.size() * 7));
  return b;
}

// A container of `entries` copies of one standard entry for the platform "zorva7".
Bytes container(std::size_t entries, std::size_t dataSize = 900) {
  zorva::StandardEntry entry;
  entry.deviceDescriptor = "zorva7";
  entry.versionDescriptor = "4.3.0";
  entry.data = pattern(dataSize);
  const std::vector<zorva::FirmwareEntry> list(entries, entry);
  return zorva::FirmwareWriter().generateFirmware(list).value();
}

// `bytes` with byte `pos` (counted from the end when negative) changed.
Bytes damaged(Bytes bytes, long pos) {
  // Flipping one bit always changes the byte. With a negative pos the unsigned sum wraps to the
  // right place: size 10 and pos -1 give index 9. pos must lie inside the bytes.
  bytes[pos < 0 ? bytes.size() + pos : pos] ^= 0x01;
  return bytes;
}

TEST_F(BinaryDevice, UploadPagesReassembleByteForByte) {
  struct Case {
    const char* what;
    protocol::PageFrameBuilder builder;
    Bytes file;
    bool accepted;
  };
  const Case cases[] = {
      {"obstacle database", protocol::createFrameObstacleUpload, pattern(1300), true},
      {"empty obstacle database", protocol::createFrameObstacleUpload, "", true},
      {"exactly one page", protocol::createFrameObstacleUpload, pattern(512), true},
      {"sound firmware", protocol::createFrameFirmwareUpload, container(1), true},
      {"firmware, damaged body", protocol::createFrameFirmwareUpload, damaged(container(1), -1),
       false},
      {"empty firmware", protocol::createFrameFirmwareUpload, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t committedBefore = device_->committedUploads().size();
    // A file of 1300 bytes goes as pages of 512, 512 and 276; an empty file sends no page at all,
    // so the commit alone decides.
    for (std::size_t pos = 0; pos < c.file.size(); pos += 512) {
      const Bytes page = c.file.substr(pos, 512);
      EXPECT_EQ(answerData(c.builder(seq_, static_cast<std::uint32_t>(pos / 512), 512, page)), "");
      ++seq_;
    }
    const Frame commit = exchange(c.builder(seq_++, protocol::COMMIT_PAGE, 0, ""));
    EXPECT_EQ(commit.type, c.accepted ? protocol::FRAME_ACK : protocol::FRAME_NACK);
    const auto committed = device_->committedUploads();
    ASSERT_EQ(committed.size(), committedBefore + (c.accepted ? 1 : 0));
    if (c.accepted) {
      EXPECT_EQ(committed.back().content, c.file);
    }
  }
  // The latest accepted upload of each type stands: the 512-byte database replaced the empty one,
  // and the refused firmware commits left the sound container in place.
  EXPECT_EQ(device_->lastObstacleDatabase(), pattern(512));
  EXPECT_EQ(device_->lastFirmwareContainer(), container(1));
}

TEST_F(BinaryDevice, IncompleteUploadIsRefusedAtCommit) {
  const Bytes file(1500, 'o');
  // Page 1 never arrives.
  for (std::uint32_t page : {0u, 2u}) {
    // Page 2 holds the last 476 bytes, 1024 to 1499. Both pages are acknowledged, as the gap
    // counts only when the commit asks for the whole file.
    const Bytes frame = protocol::createFrameObstacleUpload(
        seq_, page, 512, BytesView(file).substr(page * 512, 512));
    EXPECT_EQ(answerData(frame), "");
    ++seq_;
  }
  EXPECT_EQ(exchange(protocol::createFrameObstacleUpload(seq_, protocol::COMMIT_PAGE, 0, "")).type,
            protocol::FRAME_NACK);
  // A page longer than its page size field is refused.
  EXPECT_EQ(exchange(protocol::createFrameObstacleUpload(seq_, 1, 4, "12345")).type,
            protocol::FRAME_NACK);
  EXPECT_FALSE(device_->lastObstacleDatabase());
}

TEST_F(BinaryDevice, RefusedFramesAreNotActedUpon) {
  DeviceConfig config;
  config.faults.refuse(2, 3);  // frames 2, 3 and 4
  start(config);
  EXPECT_EQ(exchange(protocol::createFrameObstacleUpload(seq_, 0, 512, "abc")).type,
            protocol::FRAME_ACK);
  // Frame 1 was the page, so these three commits are frames 2 to 4. The commit after them, frame
  // 5, is the identical frame and must be acted upon, so a refused frame must not be remembered as
  // served.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(
        exchange(protocol::createFrameObstacleUpload(seq_ + 1, protocol::COMMIT_PAGE, 0, "")).type,
        protocol::FRAME_NACK);
  }
  EXPECT_FALSE(device_->lastObstacleDatabase());
  EXPECT_EQ(
      exchange(protocol::createFrameObstacleUpload(seq_ + 1, protocol::COMMIT_PAGE, 0, "")).type,
      protocol::FRAME_ACK);
  EXPECT_EQ(device_->lastObstacleDatabase(), "abc");
  EXPECT_EQ(device_->frames().size(), 5u);
}

TEST_F(BinaryDevice, RetryAfterACorruptAnswerGetsTheSameBlock) {
  DeviceConfig config;
  config.faults.corruptFrames = {2};
  config.igcBlockSize = 100;
  start(config);
  EXPECT_EQ(exchange(protocol::createFrameSelectIgcRecord(seq_, 0)).type, protocol::FRAME_ACK);

  const Bytes request = protocol::createFrameGetIgcData(seq_);
  std::size_t crcErrors = 0;
  // Frame 2 moves the device on by one block although its answer is damaged. The same frame again
  // must return bytes 0 to 99, and only a new sequence number brings 100 to 199.
  EXPECT_TRUE(decode(device_->receive(protocol::wireForm(request), RATE), &crcErrors).empty());
  EXPECT_EQ(crcErrors, 1u);
  const Bytes first = answerData(request);
  EXPECT_EQ(first.substr(1), defaultContent().flights[0].igc.substr(0, 100));
  const Bytes second = answerData(protocol::createFrameGetIgcData(++seq_));
  EXPECT_EQ(second.substr(1), defaultContent().flights[0].igc.substr(100, 100));
}

TEST_F(BinaryDevice, NoiseBeforeAnswersAndSilenceFromAFrameOn) {
  DeviceConfig config;
  config.faults.noiseBytes = 40;
  config.faults.silentFromFrame = 2;
  start(config);
  const Bytes wire = device_->receive(protocol::wireForm(protocol::createFramePing(seq_)), RATE);
  ASSERT_EQ(wire.size(),
            40 + protocol::wireForm(protocol::createFrameAck(seq_, seqBytes(seq_))).size());
  EXPECT_EQ(wire.find(protocol::START_FRAME), 40u);
  EXPECT_EQ(decode(wire.substr(40)).size(), 1u);

  EXPECT_EQ(device_->receive(protocol::wireForm(protocol::createFramePing(++seq_)), RATE), "");
  // Exit, here frame 3, would bring the device back to text mode if it were acted upon; it is only
  // recorded.
  EXPECT_EQ(device_->receive(protocol::wireForm(protocol::createFrameExit(++seq_)), RATE), "");
  EXPECT_EQ(device_->mode(), Mode::binary);
  EXPECT_EQ(device_->frames().size(), 3u);
}

TEST_F(BinaryDevice, DamagedFrameGetsNoAnswerAndIsNotCounted) {
  DeviceConfig config;
  config.faults.nackFrames = {1};
  start(config);
  Bytes damaged = protocol::createFramePing(seq_);
  // The flip hits only the CRC field, so the frame arrives whole but fails its check. As it is not
  // counted, the next sound ping is frame 1 and takes the NACK, and the identical ping after it is
  // frame 2 and is acknowledged.
  damaged[protocol::CRC_FIELD_POS] ^= 0x01;
  EXPECT_EQ(device_->receive(protocol::wireForm(damaged), RATE), "");
  EXPECT_EQ(device_->crcErrors(), 1u);
  EXPECT_EQ(exchange(protocol::createFramePing(seq_)).type, protocol::FRAME_NACK);
  EXPECT_EQ(exchange(protocol::createFramePing(seq_)).type, protocol::FRAME_ACK);
}

TEST_F(BinaryDevice, FaultyInfoTexts) {
  DeviceConfig config;
  config.faults.refusedRecords = {1};
  config.faults.infoOverrides = {{2, "a|b|c"}};
  config.faults.flashInfoOverride = Bytes("x|y");
  start(config);
  // Each fault touches just the record it names: record 1 is refused at the select, while record 2
  // is selected as usual and only its info text differs.
  EXPECT_EQ(exchange(protocol::createFrameSelectIgcRecord(seq_, 1)).type, protocol::FRAME_NACK);
  EXPECT_EQ(exchange(protocol::createFrameSelectIgcRecord(seq_, 2)).type, protocol::FRAME_ACK);
  EXPECT_EQ(answerData(protocol::createFrameGetIgcInfo(seq_)), "a|b|c");
  EXPECT_EQ(answerData(protocol::createFrameGetFlashInfo(++seq_)), "x|y");
}

TEST(DefaultContent, FlightsAreSignedIgcWithDistinctNames) {
  const DeviceContent content = defaultContent(MAX_FLIGHTS);
  std::set<Bytes> names;
  for (const Flight& flight : content.flights) {
    SCOPED_TRACE(flight.suggestedFileName);
    names.insert(flight.suggestedFileName);
    const zorva::IgcCheck check = zorva::checkIgc(flight.igc);
    EXPECT_EQ(check.verdict, zorva::IgcVerdict::intactSigned) << check.line << " " << check.reason;
    EXPECT_EQ(check.summary.fixes, 40u);
    EXPECT_FALSE(check.headers.pilot.empty());
    EXPECT_EQ(check.headers.gliderType, "ZR7 Demo");
    ASSERT_TRUE(check.headers.date);
    EXPECT_EQ(zorva::dateText(*check.headers.date), flight.startDate);
    EXPECT_EQ(zorva::timeOfDayText(check.summary.takeoffTime), flight.startTime);
  }
  EXPECT_EQ(names.size(), MAX_FLIGHTS);
  EXPECT_EQ(defaultContent().flights.back().suggestedFileName, "2026-12-01-ZRV-1234-01.IGC");
}

// Long flights, the one across midnight, and each fault the options ask for.
TEST(DefaultContent, FlightsAsTheOptionsAskForThem) {
  const DeviceConfig hour = parseSimulatorOptions("fixes=3600,flights=4");
  ASSERT_EQ(hour.content.flights.size(), 4u);
  for (const Flight& flight : hour.content.flights) {
    SCOPED_TRACE(flight.suggestedFileName);
    const zorva::IgcCheck check = zorva::checkIgc(flight.igc);
    EXPECT_EQ(check.verdict, zorva::IgcVerdict::intactSigned) << check.line << " " << check.reason;
    EXPECT_EQ(check.summary.fixes, 3600u);
    // 3600 fixes one second apart span 3599 seconds, which is 59 minutes and 59 seconds.
    EXPECT_EQ(check.summary.duration(), 3599);
    EXPECT_EQ(flight.duration, "00:59:59");
  }
  // Flight 2 (record 1 of 4) crosses midnight: it lands on the next day.
  const zorva::FlightSummary midnight = zorva::checkIgc(hour.content.flights[1].igc).summary;
  // Times run on past midnight instead of wrapping to 0, so the landing lies above 86400 seconds.
  EXPECT_LT(midnight.takeoffTime, zorva::SECONDS_PER_DAY);
  EXPECT_GT(midnight.landingTime, zorva::SECONDS_PER_DAY);

  const DeviceConfig faults = parseSimulatorOptions("unsigned=0,cut=1,damaged=2,flights=4");
  const auto& flights = faults.content.flights;
  const auto verdict = [&](std::size_t record) { return zorva::checkIgc(flights[record].igc); };
  EXPECT_EQ(verdict(0).verdict, zorva::IgcVerdict::noSecurityRecord);
  EXPECT_EQ(verdict(1).verdict, zorva::IgcVerdict::damaged);
  EXPECT_NE(verdict(1).reason.find("cut short"), std::string::npos) << verdict(1).reason;
  EXPECT_EQ(verdict(2).verdict, zorva::IgcVerdict::damaged);
  EXPECT_EQ(verdict(2).reason, "bad latitude");
  EXPECT_EQ(verdict(2).line, 13u + 20);  // the 21st of 40 fixes, after 12 header lines
  // No option names record 3, so it must stay intact: the faults hit just their own records.
  EXPECT_EQ(verdict(3).verdict, zorva::IgcVerdict::intactSigned);
  EXPECT_EQ(flights[2].igc.size(), defaultContent(4).flights[2].igc.size());
}

TEST(FirmwareCheck, OnlyASoundSingleEntryContainer) {
  struct Case {
    const char* what;
    Bytes container;
    bool sound;
  };
  // Soundness asks for exactly one entry, so zero and two are refused, while an entry whose data
  // is empty passes. The damaged body is the same container that the upload test expects to be
  // refused at its commit.
  const Case cases[] = {
      {"one entry", container(1), true},
      {"one entry without data", container(1, 0), true},
      {"two entries", container(2), false},
      {"no entry", container(0), false},
      {"wrong magic", damaged(container(1), 0), false},
      {"damaged body", damaged(container(1), -1), false},
      {"cut short", container(1).substr(0, 500), false},
      {"header only", container(1).substr(0, 4), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firmwareContainerIsSound(c.container), c.sound) << c.what;
  }
}

}  // namespace
}  // namespace sim
