#include "link/flash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/link_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"

namespace device_link {

using protocol::Frame;
using zorva::Bytes;

namespace log = base::log;

namespace {

using ::testing::ElementsAre;
using testsupport::LinkFixture;
using testsupport::LogCapture;
using testsupport::ScriptedDevice;

TEST(FlashDownload, JoinsWholePagesAndShowsOnePageAsComplete) {
  LogCapture capture(log::Level::info);
  LinkFixture f;
  f.device.setResponder([](const Frame& request) {
    return ScriptedDevice::ack(request, request.seq % 2 ? "odd!" : "even");
  });
  EXPECT_EQ(Flash(f.link).download(3, 4), "evenodd!even");  // the first seq, 0x1234, is even
  ASSERT_EQ(f.device.frames().size(), 3u);
  EXPECT_EQ(f.device.frames()[2].payload, Bytes("\x02\x00\x00\x00\x04\x00", 6));
  EXPECT_THAT(capture.lines(), ElementsAre("INFO:root:Flash download 0.000000%",
                                           "INFO:root:Flash download 50.000000%",
                                           "INFO:root:Flash download 100.000000%"));

  LogCapture single(log::Level::info);
  LinkFixture one;
  EXPECT_EQ(Flash(one.link).download(1, 0), "");
  EXPECT_THAT(single.lines(), ElementsAre("INFO:root:Flash download 100.000000%"));
}

// A page answer is the page or nothing: one of another length is damaged and asked for again,
// and a page that never comes whole ends the download, its lengths said.
TEST(FlashDownload, AnAnswerOfAnotherLengthIsAskedForAgain) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;  // page 1's answers, attempt by attempt; the last repeats
    std::optional<Bytes> image;
  } cases[] = {
      {"short, then whole", {3, 4}, "AAAABBBB"},
      {"long, then whole", {5, 4}, "AAAABBBB"},
      {"empty, then whole", {0, 4}, "AAAABBBB"},
      {"whole at the tenth", {0, 0, 0, 0, 0, 0, 0, 0, 0, 4}, "AAAABBBB"},
      {"short every time", {3}, std::nullopt},
      {"empty every time", {0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    LinkFixture f;
    std::size_t attempt = 0;
    f.device.setResponder([&](const Frame& request) {
      const auto page = zorva::getU32le(request.payload, 0);
      const std::size_t length =
          page == 0 ? 4 : c.lengths.at(std::min(attempt++, c.lengths.size() - 1));
      return ScriptedDevice::ack(request, Bytes(length, static_cast<char>('A' + page)));
    });
    EXPECT_EQ(Flash(f.link).download(2, 4), c.image);
    EXPECT_EQ(f.device.frames().size(),
              1 + (c.image ? c.lengths.size() : std::size_t{BinaryCommunication::MAX_RETRY}));
    EXPECT_EQ(f.link.seq(), BinaryCommunication::START_SEQ + (c.image ? 2 : 1));
    if (c.image) {
      EXPECT_TRUE(capture.withPrefix("ERROR:").empty());
    } else {
      EXPECT_THAT(
          capture.withPrefix("ERROR:"),
          ElementsAre("ERROR:root:Maximum number of retries reached for sendFrame",
                      "ERROR:root:Flash page 1 came with " + std::to_string(c.lengths.back()) +
                          " bytes, not the page size of 4 bytes",
                      "ERROR:root:Error downloading dump"));
    }
  }
}

}  // namespace
}  // namespace device_link
