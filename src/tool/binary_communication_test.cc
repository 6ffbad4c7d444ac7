#include "tool/binary_communication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/fake_serial_port.h"
#include "tool/log_capture.h"
#include "tool/scripted_device.h"

namespace tool {
namespace {

using serial::FakeSerialPort;
using ::testing::ElementsAre;
using testing::ScriptedDevice;

// A link already in binary mode with a scripted device behind it.
struct LinkFixture {
  FakeSerialPort port;
  ScriptedDevice device{port};
  BinaryCommunication link{port, BinaryCommunication::START_SEQ};
  LinkFixture() { link.enterIntoBinaryMode(); }
};

TEST(Fileupload, RefusesASizeWhosePageNumbersWouldReachTheCommitMarker) {
  LogCapture capture;
  EXPECT_TRUE(Fileupload::checkUploadSize(0));
  EXPECT_TRUE(Fileupload::checkUploadSize(Fileupload::MAX_UPLOAD_SIZE));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(Fileupload::checkUploadSize(Fileupload::MAX_UPLOAD_SIZE + 1));
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"ERROR:root:File too large to upload: 2199023255041 bytes, "
                                     "at most 2199023255040 bytes"});
  // The last page of the largest file is numbered just below the commit marker.
  EXPECT_EQ((Fileupload::MAX_UPLOAD_SIZE - 1) / Fileupload::CHUNK_SIZE, COMMIT_PAGE - 1u);
}

TEST(Fileupload, TakesAnyPageBuilderAndReportsProgress) {
  LinkFixture f;
  std::vector<double> progress;
  const auto ack = Fileupload(f.link).uploadFile(Bytes(1000, 'f'), createFrameFirmwareUpload,
                                                 [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(ack);
  EXPECT_THAT(progress, ElementsAre(51.2, 100.0));
  EXPECT_THAT(f.device.types(),
              ElementsAre(FRAME_FIRMWAREUPLOAD, FRAME_FIRMWAREUPLOAD, FRAME_FIRMWAREUPLOAD));
  EXPECT_EQ(f.device.frames().back().payload, Bytes("\xFF\xFF\xFF\xFF\x00\x00", 6));
}

TEST(IgcSelect, RetriesOnlyAnswersThatCameGarbled) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // per attempt: ack, nack, silent, garbled, cut
    bool selected;
    bool garbled;
    std::size_t attempts;
  } cases[] = {
      {"acknowledged", {"ack"}, true, false, 1},
      {"refused", {"nack"}, false, false, 1},
      {"silent", {"silent"}, false, false, 1},
      {"garbled, then acknowledged", {"garbled", "ack"}, true, false, 2},
      {"cut off, then acknowledged", {"cut", "ack"}, true, false, 2},
      {"garbled, then refused", {"garbled", "nack"}, false, false, 2},
      {"garbled, then silent", {"garbled", "silent"}, false, false, 2},
      {"garbled every time", std::vector<std::string>(10, "garbled"), false, true, 10},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    LinkFixture f;
    std::size_t attempt = 0;
    f.device.setResponder([&](const Frame& request) -> Bytes {
      const std::string& what = c.answers.at(attempt++);
      if (what == "ack") return ScriptedDevice::ack(request);
      if (what == "nack") return ScriptedDevice::nack(request);
      if (what == "garbled") return ScriptedDevice::garbled(request);
      if (what == "cut") return ScriptedDevice::ack(request, "data").substr(0, 7);
      return "";
    });
    Igc igc(f.link);
    EXPECT_EQ(igc.selectRecord(7).has_value(), c.selected) << c.name;
    EXPECT_EQ(igc.selectGarbled(), c.garbled) << c.name;
    ASSERT_EQ(f.device.frames().size(), c.attempts) << c.name;
    for (const Frame& sent : f.device.frames()) {
      EXPECT_EQ(sent, f.device.frames().front()) << c.name;  // the same bytes every time
      EXPECT_EQ(sent.payload, "\x07") << c.name;
    }
    EXPECT_EQ(f.link.seq(), BinaryCommunication::START_SEQ) << c.name;
    const auto errors = capture.withPrefix("ERROR:");
    if (c.garbled) {
      EXPECT_EQ(errors,
                std::vector<std::string>{
                    "ERROR:root:Flight record 7 could not be selected: 10 garbled answers"});
    } else {
      EXPECT_TRUE(errors.empty()) << c.name;
      EXPECT_EQ(capture.has("INFO:root:Flight record 7 doesn't exist, can't select"), !c.selected)
          << c.name;
    }
  }
}

TEST(IgcData, JoinsBlocksUpToTheEndMarker) {
  const Bytes END(1, Igc::IGC_END);
  struct Case {
    const char* name;
    std::vector<Bytes> blocks;  // progress byte then data, after the sequence number
    std::optional<Bytes> data;
  } cases[] = {
      {"two blocks",
       {"\x0A"
        "AB",
        "\x64"
        "CD" +
            END},
       "ABCD"},
      {"end marker alone", {"\x64" + END}, ""},
      {"end marker inside a block is data",
       {"\x01"
        "A" +
            END + "B",
        "\x64" + END},
       "A" + END + "B"},
      // Three bytes: the last is the progress byte, not an end marker, whatever its value.
      {"no data, progress 26",
       {"\x1A",
        "\x64"
        "Z" +
            END},
       "Z"},
      {"payload too short",
       {"\x01"
        "A",
        ""},
       std::nullopt},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    LinkFixture f;
    std::size_t block = 0;
    f.device.setResponder(
        [&](const Frame& request) { return ScriptedDevice::ack(request, c.blocks.at(block++)); });
    EXPECT_EQ(Igc(f.link).retrieveIgcData(), c.data) << c.name;
    EXPECT_EQ(block, c.blocks.size()) << c.name;
    EXPECT_EQ(capture.withPrefix("ERROR:").size(), c.data ? 0u : 1u) << c.name;
  }
}

TEST(IgcData, LogsProgressPerBlockAndGivesUpOnEndlessEmptyBlocks) {
  LogCapture capture;
  LinkFixture f;
  f.device.setResponder([](const Frame& request) {
    return ScriptedDevice::ack(request, request.seq % 2 ? "\x2A" : "\x2B");
  });
  EXPECT_EQ(Igc(f.link).retrieveIgcData(), std::nullopt);
  EXPECT_EQ(f.device.frames().size(), static_cast<std::size_t>(Igc::MAX_EMPTY_BLOCKS));
  EXPECT_TRUE(capture.has("INFO:root:Progress 42%"));
  EXPECT_TRUE(capture.has("INFO:root:Progress 43%"));
  EXPECT_EQ(
      capture.withPrefix("ERROR:"),
      std::vector<std::string>{"ERROR:root:IGC data stalled: 100 answers in a row without data"});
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
      {"65535|1", std::pair{65535u, 1u}, ""},
      {"512|2097152", std::pair{512u, 2097152u}, ""},  // 1 GiB
      {"512|2097153", std::nullopt, "over 1 GiB"},
      {"1|4294967295", std::nullopt, "over 1 GiB"},
      {"99999999999999999999999|1", std::nullopt, "page size over 65535"},
      {"65536|1", std::nullopt, "page size over 65535"},
      {"0|4", std::nullopt, "page size 0"},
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
    LogCapture capture;
    const auto info = FlashInfo::parse(c.text);
    ASSERT_EQ(info.has_value(), c.geometry.has_value()) << bytesLiteral(c.text);
    if (info) {
      EXPECT_EQ(info->pageSize, c.geometry->first);
      EXPECT_EQ(info->totalNumberPages, c.geometry->second);
      EXPECT_TRUE(capture.lines().empty());
    } else {
      EXPECT_EQ(capture.lines(),
                std::vector<std::string>{fmt::format("ERROR:root:Unusable flash info {}: {}",
                                                     bytesLiteral(c.text), c.why)});
    }
  }
}

TEST(FlashDownload, AppendsAnswersAsTheyComeAndShowsOnePageAsComplete) {
  LogCapture capture(log::Level::info);
  LinkFixture f;
  f.device.setResponder([](const Frame& request) {
    return ScriptedDevice::ack(request, request.seq % 2 ? "odd" : "even!");
  });
  EXPECT_EQ(Flash(f.link).download(3, 4), "even!oddeven!");  // the first seq, 0x1234, is even
  ASSERT_EQ(f.device.frames().size(), 3u);
  EXPECT_EQ(f.device.frames()[2].payload, Bytes("\x02\x00\x00\x00\x04\x00", 6));
  EXPECT_THAT(capture.lines(), ElementsAre("INFO:root:Flash download 0.000000%",
                                           "INFO:root:Flash download 50.000000%",
                                           "INFO:root:Flash download 100.000000%"));

  LogCapture single(log::Level::info);
  LinkFixture one;
  EXPECT_EQ(Flash(one.link).download(1, 512), "");
  EXPECT_THAT(single.lines(), ElementsAre("INFO:root:Flash download 100.000000%"));
}

}  // namespace
}  // namespace tool
