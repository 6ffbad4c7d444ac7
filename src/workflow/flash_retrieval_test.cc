#include "workflow/flash_retrieval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/binary_communication.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"

namespace workflow {

using base::FakeClock;
using device_link::BinaryCommunication;
using protocol::FlashInfo;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_FLASHDOWNLOAD;
using protocol::FRAME_GETFLASHINFO;
using zorva::Bytes;
using zorva::bytesLiteral;

namespace log = base::log;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;
using ::testing::ElementsAre;
using testsupport::ScriptedDevice;

// A device whose flash info is `geometry` and whose page n holds `pageSize` copies of 'A' + n.
struct FlashDevice {
  explicit FlashDevice(Bytes geometryText, std::size_t pageSize = 512)
      : geometry(std::move(geometryText)) {
    device.setResponder([this, pageSize](const Frame& frame) {
      if (fault) {
        if (auto answer = fault(frame)) return *answer;
      }
      if (frame.type == FRAME_GETFLASHINFO) return ScriptedDevice::ack(frame, geometry);
      if (frame.type == FRAME_FLASHDOWNLOAD) {
        const auto page = zorva::getU32le(frame.payload, 0);
        return ScriptedDevice::ack(frame, Bytes(pageSize, static_cast<char>('A' + page)));
      }
      return ScriptedDevice::ack(frame);
    });
  }
  // The image, or nothing when the download failed; `outcome` keeps how far it came.
  std::optional<Bytes> retrieve() {
    outcome = retrieveFlash(port, 115200, clock);
    if (!outcome.ok()) return std::nullopt;
    return outcome.done.image;
  }

  base::Outcome<FlashDownload> outcome;

  Bytes geometry;
  std::function<std::optional<Bytes>(const Frame&)> fault;
  FakeSerialPort port;
  ScriptedDevice device{port};
  FakeClock clock;
};

TEST(FlashRetrieval, DownloadsEveryPageOfTheReportedGeometry) {
  LogCapture capture(log::Level::info);
  FlashDevice d(Bytes("512|4\0\0\0", 8));
  const auto image = d.retrieve();
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, Bytes(512, 'A') + Bytes(512, 'B') + Bytes(512, 'C') + Bytes(512, 'D'));
  const auto pages = d.device.framesOfType(FRAME_FLASHDOWNLOAD);
  ASSERT_EQ(pages.size(), 4u);
  for (std::uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(pages[p].version, 2);
    EXPECT_EQ(zorva::getU32le(pages[p].payload, 0), p);
    EXPECT_EQ(zorva::getU16le(pages[p].payload, 4), 512);
  }
  EXPECT_EQ(d.device.framesOfType(FRAME_GETFLASHINFO).front().version, 3);
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
  std::vector<std::string> progress;
  for (const auto& l : capture.lines())
    if (l.starts_with("INFO:root:Flash download")) progress.push_back(l);
  EXPECT_THAT(
      progress,
      ElementsAre("INFO:root:Flash download 0.000000%", "INFO:root:Flash download 33.333333%",
                  "INFO:root:Flash download 66.666667%", "INFO:root:Flash download 100.000000%"));
}

// The output has no room for the image: told its size before the first page, the download ends
// there and the device is reset.
TEST(FlashRetrieval, AnImageWithNoRoomIsNeverDownloaded) {
  FlashDevice d(Bytes("512|4\0\0\0", 8));
  std::vector<std::uint64_t> asked;
  const auto outcome = retrieveFlash(d.port, 115200, d.clock, [&](std::uint64_t size) {
    asked.push_back(size);
    return false;
  });
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.done.pages, 4u);
  EXPECT_EQ(outcome.done.received, 0u);
  EXPECT_EQ(asked, std::vector<std::uint64_t>{2048});
  EXPECT_TRUE(d.device.framesOfType(FRAME_FLASHDOWNLOAD).empty());
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
}

TEST(FlashRetrieval, GeometryVariants) {
  struct Case {
    Bytes geometry;
    std::size_t answerSize;  // an answer of another length than the page size is no page
    std::optional<Bytes> image;
    std::uint64_t received;  // of the pages that came whole, also when the image is short
  } cases[] = {
      {Bytes("\0\0"
             "2|2\0",
             6),
       2, "AABB", 4},
      {" 3 | 1 ", 3, "AAA", 3},
      {"512|2", 3, std::nullopt, 0},
      {"512|2", 513, std::nullopt, 0},
      {"512|0", 512, "", 0},  // an empty image is an image
      {"0|2", 0, "", 0},      // page size 0 is asked for as it is: empty answers are its pages
      {"0|2", 3, std::nullopt, 0},  // and nothing else
  };
  for (const auto& c : cases) {
    FlashDevice d(c.geometry, c.answerSize);
    EXPECT_EQ(d.retrieve(), c.image) << bytesLiteral(c.geometry);
    EXPECT_EQ(d.outcome.done.received, c.received) << bytesLiteral(c.geometry);
    const auto info = FlashInfo::parse(c.geometry).info;
    for (const Frame& page : d.device.framesOfType(FRAME_FLASHDOWNLOAD)) {
      EXPECT_EQ(zorva::getU16le(page.payload, 4), info->pageSize) << bytesLiteral(c.geometry);
    }
  }
}

TEST(FlashRetrieval, UnusableGeometryRequestsNoPageAndResets) {
  for (const Bytes geometry : {"512|4|0", "abc|4", "-512|4", "70000|1", "512|99999999", ""}) {
    LogCapture capture(log::Level::info);
    FlashDevice d(geometry);
    EXPECT_EQ(d.retrieve(), std::nullopt) << geometry;
    EXPECT_TRUE(d.device.framesOfType(FRAME_FLASHDOWNLOAD).empty()) << geometry;
    EXPECT_EQ(d.device.types().back(), FRAME_EXIT) << geometry;
    EXPECT_EQ(capture.withPrefix("ERROR:").size(), 1u) << geometry;
    EXPECT_EQ(capture.withPrefix("ERROR:root:Unusable flash info ").size(), 1u) << geometry;
  }
}

TEST(FlashRetrieval, APageThatIsNotAcknowledgedDropsTheImage) {
  LogCapture capture(log::Level::info);
  FlashDevice d("512|4");
  d.fault = [](const Frame& frame) -> std::optional<Bytes> {
    if (frame.type == FRAME_FLASHDOWNLOAD && zorva::getU32le(frame.payload, 0) == 2) {
      return ScriptedDevice::nack(frame);
    }
    return std::nullopt;
  };
  EXPECT_EQ(d.retrieve(), std::nullopt);
  EXPECT_EQ(d.outcome.done.received, 1024u);  // the two pages before the refused one
  EXPECT_EQ(d.device.framesOfType(FRAME_FLASHDOWNLOAD).size(), 2u + BinaryCommunication::MAX_RETRY);
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            (std::vector<std::string>{"ERROR:root:Maximum number of retries reached for sendFrame",
                                      "ERROR:root:Error downloading dump"}));
}

}  // namespace
}  // namespace workflow
