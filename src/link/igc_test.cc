/*
 * Runs Igc against a scripted device and checks three things together: the result, how many
 * requests the device saw, and what was logged. The responders of the table tests step through a
 * list of answers with a counter they capture, so the order of the list is the order of the
 * requests. In those tests a fresh fixture and log capture per case keep sequence numbers and log
 * lines from leaking into the next one.
 */
#include "link/igc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/link_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"

namespace device_link {

using protocol::Frame;
using protocol::IGC_DATA_END;
using zorva::Bytes;

namespace {

using testsupport::LinkFixture;
using testsupport::LogCapture;
using testsupport::ScriptedDevice;

TEST(IgcSelect, OnlyAFrameEndsTheListAndNoAnswerIsAskedAgain) {
  using Selection = Igc::Selection;
  const auto times = [](std::size_t n, const char* what) {
    return std::vector<std::string>(n, what);
  };
  // Joins two runs of answers, so that one garbled and nine silent ones fill the ten attempts of a
  // select.
  const auto then = [](std::vector<std::string> first, std::vector<std::string> rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // per attempt: ack, nack, silent, garbled, cut
    Selection selection;
    // The number of frames the device must have seen: 1 when the first answer settles it, 10 when
    // no attempt gets a usable one.
    std::size_t attempts;
  } cases[] = {
      {"acknowledged", {"ack"}, Selection::selected, 1},
      {"refused", {"nack"}, Selection::refused, 1},
      {"silent, then acknowledged", {"silent", "ack"}, Selection::selected, 2},
      {"silent, then refused", {"silent", "nack"}, Selection::refused, 2},
      {"garbled, then acknowledged", {"garbled", "ack"}, Selection::selected, 2},
      {"cut off, then acknowledged", {"cut", "ack"}, Selection::selected, 2},
      {"garbled, then refused", {"garbled", "nack"}, Selection::refused, 2},
      {"silent every time", times(10, "silent"), Selection::silent, 10},
      {"garbled, then silent", then({"garbled"}, times(9, "silent")), Selection::silent, 10},
      {"garbled every time", times(10, "garbled"), Selection::garbled, 10},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    LinkFixture f;
    std::size_t attempt = 0;
    f.device.setResponder([&](const Frame& request) -> Bytes {
      // at() throws when the select asks more often than the case has answers, so an extra attempt
      // can't go unnoticed.
      const std::string& what = c.answers.at(attempt++);
      if (what == "ack") return ScriptedDevice::ack(request);
      if (what == "nack") return ScriptedDevice::nack(request);
      if (what == "garbled") return ScriptedDevice::garbled(request);
      // The first 7 bytes of a longer acknowledgement: a frame that starts but never completes,
      // which must lead to another attempt and not to a refusal.
      if (what == "cut") return ScriptedDevice::ack(request, "data").substr(0, 7);
      return "";
    });
    Igc igc(f.link);
    EXPECT_EQ(igc.selectRecord(7), c.selection) << c.name;
    // An ASSERT, since a wrong count makes the comparison of the frames below pointless; it ends
    // the whole test, not just this case.
    ASSERT_EQ(f.device.frames().size(), c.attempts) << c.name;
    for (const Frame& sent : f.device.frames()) {
      EXPECT_EQ(sent, f.device.frames().front()) << c.name;  // the same bytes every time
      EXPECT_EQ(sent.payload, "\x07") << c.name;
    }
    // Even ten attempts leave the sequence number where it was, as the request after the select
    // relies on it.
    EXPECT_EQ(f.link.seq(), BinaryCommunication::START_SEQ) << c.name;
    const auto errors = capture.withPrefix("ERROR:");
    if (c.selection == Selection::garbled) {
      // Garbled answers are the one outcome with an error line; a refusal or silence must leave
      // the error log empty, as either may simply mark the end of the list.
      EXPECT_EQ(errors,
                std::vector<std::string>{
                    "ERROR:root:Flight record 7 could not be selected: 10 garbled answers"});
    } else {
      EXPECT_TRUE(errors.empty()) << c.name;
    }
    EXPECT_EQ(capture.has("INFO:root:Flight record 7 doesn't exist, can't select"),
              c.selection == Selection::refused)
        << c.name;
  }
}

TEST(IgcData, JoinsBlocksUpToTheEndMarker) {
  const Bytes END(1, IGC_DATA_END);
  // The block literals are split after the progress byte because a hex escape takes in all hex
  // digits that follow: "\x0AAB" would be one escape, not a byte and two letters.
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
    // Equal counts show that reading went on to the closing or broken block and asked for nothing
    // after it.
    EXPECT_EQ(block, c.blocks.size()) << c.name;
    EXPECT_EQ(capture.withPrefix("ERROR:").size(), c.data ? 0u : 1u) << c.name;
  }
}

TEST(IgcData, LogsProgressPerBlockAndGivesUpOnEndlessEmptyBlocks) {
  LogCapture capture;
  LinkFixture f;
  // A lone progress byte is a block without data. 0x2A is 42 and 0x2B is 43, chosen by the parity
  // of the sequence number, so finding both percentages in the log also shows that the number
  // moves between requests.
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

}  // namespace
}  // namespace device_link
