/*
 * Uploads small databases through a scripted device on a fake port and checks the frames that
 * device received, the outcome and the log. A test sets how the device answers before it calls
 * `upload`, because the whole exchange runs inside that call; the recorded frames are read
 * afterwards. The cases cover a full upload, a page refused, the commit refused and a text link
 * that stays silent.
 */
#include "workflow/obstacle_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/binary_communication.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"

namespace workflow {

using base::FakeClock;
using device_link::BinaryCommunication;
using protocol::COMMIT_PAGE;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_OBSTFILEUPLOAD;
using protocol::FRAME_PING;
using protocol::FRAME_SETBAUDRATE;
using zorva::Bytes;
using zorva::BytesView;

namespace log = base::log;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;
using ::testing::ElementsAreArray;
using testsupport::ScriptedDevice;

// `port` is declared before `device` because members are initialised in declaration order and the
// scripted device is built on the port.
struct Device {
  FakeSerialPort port;
  ScriptedDevice device{port};
  FakeClock clock;
  base::Outcome<ObstacleUpload> upload(BytesView content) {
    return uploadObstacleDatabase(port, content, 115200, clock);
  }
};

// Bytes that include the start and escape bytes, so that escaping is on the way.
Bytes database(std::size_t size) {
  // The step 7 is odd, so 256 bytes in a row take each byte value once: 0x73, 0x7A, 0x81 and so
  // on. A full page of 512 bytes thus holds each value twice.
  Bytes out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 7 + 0x73) & 0xFF);
  return out;
}

TEST(ObstacleUpload, SendsPagesThenTheCommitWithConsecutiveSequenceNumbers) {
  // `progress` is the share sent after each page, to two decimals: 512 of 513 bytes gives 99.81,
  // 512 of 1000 gives 51.20. An empty database has no page and logs no progress, yet the commit is
  // still expected.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pageLengths;
    std::vector<std::string> progress;
  } cases[] = {
      {0, {}, {}},
      {512, {512}, {"100.00"}},
      {513, {512, 1}, {"99.81", "100.00"}},
      {1000, {512, 488}, {"51.20", "100.00"}},
      {2048, {512, 512, 512, 512}, {"25.00", "50.00", "75.00", "100.00"}},
  };
  for (const auto& c : cases) {
    LogCapture capture(log::Level::info);
    Device d;
    const Bytes content = database(c.size);
    const auto outcome = d.upload(content);
    ASSERT_TRUE(outcome.ok()) << c.size;
    EXPECT_EQ(outcome.done.acknowledged, c.pageLengths.size()) << c.size;
    EXPECT_TRUE(outcome.done.exitAcknowledged) << c.size;
    EXPECT_EQ(d.port.baudrate(), 115200u);

    const auto& frames = d.device.frames();
    // The expected order is five pings, the baud-rate change, the pages, the commit and the exit.
    // The commit has the same frame type as a page, hence the `+ 1`; 1000 bytes give 5 + 1 + 3 + 1
    // = 10 frames.
    std::vector<std::uint8_t> types(5, FRAME_PING);
    types.push_back(FRAME_SETBAUDRATE);
    types.insert(types.end(), c.pageLengths.size() + 1, FRAME_OBSTFILEUPLOAD);
    types.push_back(FRAME_EXIT);
    ASSERT_EQ(d.device.types(), types) << c.size;
    // The numbering runs through every frame type without a gap, from the first ping to the exit.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].seq, BinaryCommunication::START_SEQ + i) << c.size << " frame " << i;
    }

    const auto pages = d.device.framesOfType(FRAME_OBSTFILEUPLOAD);
    for (std::size_t p = 0; p < c.pageLengths.size(); ++p) {
      // A page's payload is its number in four bytes, 512 in two bytes, both little-endian, then
      // the data from byte 6. The second field stays 512 for a short last page too: with 513
      // bytes, page 1 carries a single byte.
      const Bytes& body = pages[p].payload;
      EXPECT_EQ(pages[p].version, 3);
      EXPECT_EQ(zorva::getU32le(body, 0), p) << c.size;
      EXPECT_EQ(zorva::getU16le(body, 4), 512) << c.size;
      EXPECT_EQ(body.substr(6), content.substr(p * 512, c.pageLengths[p])) << c.size;
    }
    // The commit has the page number 0xFFFFFFFF, a zero size field and no data. The length 6 is
    // given because the literal holds NUL bytes, at which a plain C string would end.
    EXPECT_EQ(pages.back().payload, Bytes("\xFF\xFF\xFF\xFF\x00\x00", 6)) << c.size;

    std::vector<std::string> progress;
    for (const auto& p : c.progress)
      progress.push_back("INFO:root:Transmitting: " + p + "%");
    std::vector<std::string> logged;
    for (const auto& l : capture.lines())
      if (l.starts_with("INFO:root:Transmitting")) logged.push_back(l);
    EXPECT_THAT(logged, ElementsAreArray(progress)) << c.size;
  }
}

TEST(ObstacleUpload, FailureOnTheThirdPageSendsNoCommitAndResetsTheDevice) {
  LogCapture capture(log::Level::info);
  Device d;
  // Pages count from 0, so number 2 is the third page. It is refused at every attempt, which uses
  // up the retries.
  d.device.setResponder([](const Frame& f) {
    const bool thirdPage = f.type == FRAME_OBSTFILEUPLOAD && zorva::getU32le(f.payload, 0) == 2;
    return thirdPage ? ScriptedDevice::nack(f) : ScriptedDevice::ack(f);
  });
  // 2000 bytes make four pages, so one page is still to come after the refused one.
  const auto outcome = d.upload(database(2000));
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.done.acknowledged, 2u);  // the pages before the refused one
  const auto pages = d.device.framesOfType(FRAME_OBSTFILEUPLOAD);
  // Pages 0 and 1 go out once each and page 2 goes out MAX_RETRY times; the fourth page is never
  // sent.
  ASSERT_EQ(pages.size(), 2u + BinaryCommunication::MAX_RETRY);
  for (const auto& page : pages)
    EXPECT_NE(zorva::getU32le(page.payload, 0), COMMIT_PAGE);
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            (std::vector<std::string>{"ERROR:root:Maximum number of retries reached for sendFrame",
                                      "ERROR:root:Error transmitting",
                                      "ERROR:root:Error validating obstacle database"}));
}

TEST(ObstacleUpload, RefusedCommitFailsAndStillResets) {
  LogCapture capture(log::Level::info);
  Device d;
  d.device.setResponder([](const Frame& f) {
    // Pages and the commit share a frame type, so the page number is what singles out the commit.
    const bool commit =
        f.type == FRAME_OBSTFILEUPLOAD && zorva::getU32le(f.payload, 0) == COMMIT_PAGE;
    return commit ? ScriptedDevice::nack(f) : ScriptedDevice::ack(f);
  });
  const auto outcome = d.upload(database(600));
  EXPECT_FALSE(outcome.ok());
  // 600 bytes make two pages. The count covers pages alone, so it is complete here although the
  // upload failed.
  EXPECT_EQ(outcome.done.acknowledged, 2u);  // every page, not the commit
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            (std::vector<std::string>{"ERROR:root:Maximum number of retries reached for sendFrame",
                                      "ERROR:root:Error committing",
                                      "ERROR:root:Error validating obstacle database"}));
}

TEST(ObstacleUpload, SilentTextLinkEndsBeforeBinaryMode) {
  LogCapture capture(log::Level::info);
  Device d;
  d.device.setTextSilent();
  EXPECT_FALSE(d.upload(database(10)).ok());
  // The upload returns at the text synchronisation, before a binary session is started, so there
  // is no link over which to send an exit frame.
  EXPECT_FALSE(d.device.binaryMode());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The silent read timeout is said once (SilenceNotice), then the failure.
  EXPECT_TRUE(lines[0].starts_with("INFO:root:The device does not answer on ")) << lines[0];
  EXPECT_EQ(lines[1], "ERROR:root:Text communication failed to synchronize");
}

}  // namespace
}  // namespace workflow
