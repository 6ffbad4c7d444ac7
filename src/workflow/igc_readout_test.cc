/*
 * Runs retrieveIgcData and igcFileName against a device played in memory and checks the files on
 * disk, the frames sent and the log lines. A FlightDevice holds a list of flights and answers each
 * frame of the download from it: a select picks the flight, and the info and data requests that
 * follow read that same flight. The selected index and the count of bytes sent are the state
 * between frames, and a test's fault hook can replace an answer before they are used. The
 * file-name tests need no device and call igcFileName directly.
 */
#include "workflow/igc_readout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/native_file.h"
#include "link/binary_communication.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"
#include "support/test_dir.h"

namespace workflow {

using base::FakeClock;
using device_link::BinaryCommunication;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_GETIGCDATA;
using protocol::FRAME_GETRECORDINFO;
using protocol::FRAME_SELECTRECORD;
using protocol::IGC_DATA_END;
using zorva::Bytes;
using zorva::bytesLiteral;

namespace log = base::log;
namespace native = base::native;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;
using testsupport::ScriptedDevice;
using testsupport::TestDir;
using Names = std::set<std::string>;

// What the device gives for one record: `info` answers FRAME_GETRECORDINFO, and `data` is cut into
// blocks to answer FRAME_GETIGCDATA.
struct Flight {
  Bytes info;
  Bytes data;
};

// The three header lines take 41 bytes and each fix adds 37, so `fixes` sets how many 100-byte
// blocks a download needs: 0 fixes give 41 bytes in one block, 10 give 411 bytes in five.
// Different counts also make the files of two flights tell apart.
Flight flight(const Bytes& name, int fixes) {
  Bytes data = "AXYZ001\r\nHFDTE010524\r\nHFPLTPILOT:Jo s x\r\n";
  // The number stays within 10 to 59, so it has two digits and every B line has the same length.
  for (int i = 0; i < fixes; ++i)
    data += "B1015" + std::to_string(10 + i % 50) + "4700000N00800000EA0050000500\r\n";
  // Seven fields separated by "|", the name first. A name with a "|" in it would shift the others.
  return {name + "|010524|101500|3600|Jo|D-1|Open", data};
}

// A device holding `flights`, sending each in blocks of 100 bytes.
struct FlightDevice {
  static constexpr std::size_t BLOCK = 100;

  // The responder keeps `this`, so a FlightDevice has to stay where it was built: a copied or
  // moved one would still answer from the old object.
  explicit FlightDevice(std::vector<Flight> f) : flights(std::move(f)) {
    device.setResponder([this](const Frame& frame) { return respond(frame); });
  }
  // Keeps the whole outcome in the member, so that a test can look at how far a failed download
  // came, and gives only whether it succeeded.
  bool download(const std::filesystem::path& dir) {
    outcome = retrieveIgcData(port, dir, 115200, clock);
    return outcome.ok();
  }
  base::Outcome<IgcDownload> outcome;

  Bytes respond(const Frame& frame) {
    // The hook comes first and sees `selected` and `sent` as the previous frame left them. An
    // empty optional from it means that the normal answer follows.
    if (fault) {
      if (auto answer = fault(frame)) return *answer;
    }
    switch (frame.type) {
      case FRAME_SELECTRECORD:
        // An index past the last flight is still stored, but the refusal ends the record loop, so
        // no info or data request follows that would make at() throw.
        selected = zorva::byteAt(frame.payload, 0);
        // Each select starts the data from its first byte again. Without this the second flight
        // would begin at the offset where the first one ended.
        sent = 0;
        return selected < flights.size() ? ScriptedDevice::ack(frame) : ScriptedDevice::nack(frame);
      case FRAME_GETRECORDINFO:
        return ScriptedDevice::ack(frame, flights.at(selected).info);
      case FRAME_GETIGCDATA: {
        const Bytes& data = flights.at(selected).data;
        Bytes block = data.substr(sent, BLOCK);
        sent += block.size();
        // The end marker goes only into the block that reaches the end of the data. For 411 bytes
        // the blocks hold 100, 100, 100, 100 and 11 bytes, and the marker follows the 11.
        if (sent == data.size()) block.push_back(IGC_DATA_END);
        // Percentage sent including this block, rounded down: 24, 48, 72, 97 and 100 for 411
        // bytes. The size is the divisor, so a flight's data must not be empty. The byte goes in
        // front of the block.
        const auto progress = static_cast<char>(100 * sent / data.size());
        return ScriptedDevice::ack(frame, progress + block);
      }
      default:
        return ScriptedDevice::ack(frame);
    }
  }

  std::vector<Flight> flights;
  // Set by a test to answer chosen frames differently; unset, every frame gets the normal answer.
  std::function<std::optional<Bytes>(const Frame&)> fault;
  std::size_t selected = 0;
  std::size_t sent = 0;
  FakeSerialPort port;
  // Declared after `port` because members are initialised in the order of declaration and the
  // device is built on the port.
  ScriptedDevice device{port};
  FakeClock clock;
};

// The older b.igc must end up with the flight's data, and c.igc has headers only, so both a
// replaced file and a flight without fixes are covered.
TEST(IgcReadout, DownloadsEveryFlightIntoItsOwnFile) {
  LogCapture capture(log::Level::info);
  TestDir dir("igc");
  TestDir::write(dir / "b.igc", "an older file of the same name");
  FlightDevice d({flight("a.igc", 10), flight("b.igc", 1), flight("c.igc", 0)});
  ASSERT_TRUE(d.download(dir.path()));

  EXPECT_EQ(dir.names(), (Names{"a.igc", "b.igc", "c.igc"}));
  EXPECT_EQ(TestDir::read(dir / "a.igc"), d.flights[0].data);
  EXPECT_EQ(TestDir::read(dir / "b.igc"), d.flights[1].data);
  EXPECT_EQ(TestDir::read(dir / "c.igc"), d.flights[2].data);

  // The select does not advance the sequence number; every acknowledged request does.
  const auto& frames = d.device.frames();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const bool afterSelect = frames[i - 1].type == FRAME_SELECTRECORD;
    // The cast brings the expected number back to 16 bits, so the check also holds where 65535 is
    // followed by 0.
    EXPECT_EQ(frames[i].seq, static_cast<std::uint16_t>(frames[i - 1].seq + (afterSelect ? 0 : 1)))
        << "frame " << i;
  }
  const auto selects = d.device.framesOfType(FRAME_SELECTRECORD);
  // Three flights take four selects: the refusal of record 3 is how the download learns that the
  // list has ended, which is an INFO line and not an error.
  ASSERT_EQ(selects.size(), 4u);
  EXPECT_EQ(selects.back().payload, "\x03");
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
  EXPECT_TRUE(capture.has("INFO:root:Flight record 3 doesn't exist, can't select"));
  EXPECT_TRUE(capture.has("INFO:root:Writing to b'a.igc'"));
  EXPECT_TRUE(capture.withPrefix("ERROR:").empty());
}

// The very first select is refused here, which ends the list as it would after any other record.
TEST(IgcReadout, NoFlightsIsSuccess) {
  TestDir dir("igc");
  FlightDevice d({});
  EXPECT_TRUE(d.download(dir.path()));
  EXPECT_TRUE(dir.names().empty());
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
}

TEST(IgcReadout, KeepsOnlyTheFinalComponentOfTheSuggestedName) {
  TestDir dir("igc");
  FlightDevice d(
      {flight("flights/2024/a.igc", 1), flight("C:\\logs\\b.igc", 1), flight("../c.igc", 1)});
  // Appending an empty component gives the directory path a trailing separator, which must lead to
  // the same files.
  ASSERT_TRUE(d.download(dir / ""));
  EXPECT_EQ(dir.names(), (Names{"a.igc", "b.igc", "c.igc"}));
}

// Two records of one name, once their folders are left out, or in another case (one file on
// Windows and macOS): the later flight goes beside the earlier one, never over it, and a second
// run with --new-only finds both.
TEST(IgcReadout, ARecordNamedAsAnEarlierOneNeverReplacesItsFile) {
  // The names cover a clash once folders are left out, one in case only, and one without an
  // extension, where the suffix goes at the end. Fix counts of 1 to 5 make each file's content its
  // own.
  const std::vector<Flight> flights = {flight("2024/a.igc", 1), flight("2025/a.igc", 2),
                                       flight("A.IGC", 3), flight("b", 4), flight("b", 5)};
  const Names names{"a.igc", "a-record1.igc", "A-record2.IGC", "b", "b-record4"};
  LogCapture capture(log::Level::info);
  TestDir dir("igc");
  FlightDevice d(flights);
  ASSERT_TRUE(d.download(dir.path()));
  EXPECT_EQ(dir.names(), names);
  EXPECT_EQ(TestDir::read(dir / "a.igc"), flights[0].data);
  EXPECT_EQ(TestDir::read(dir / "a-record1.igc"), flights[1].data);
  EXPECT_EQ(TestDir::read(dir / "A-record2.IGC"), flights[2].data);
  EXPECT_EQ(TestDir::read(dir / "b-record4"), flights[4].data);
  EXPECT_EQ(capture.withPrefix("WARNING:")[0],
            "WARNING:root:Flight record 1 has the file name b'a.igc' of flight record 0: it goes "
            "to b'a-record1.igc'");
  // One warning each for records 1, 2 and 4; records 0 and 3 are the first of their name.
  EXPECT_EQ(capture.withPrefix("WARNING:").size(), 3u);

  // A second device with the same flights stands for a later run. It calls retrieveIgcData itself
  // because download() leaves OnlyNew at its default.
  FlightDevice again(flights);
  const auto outcome = retrieveIgcData(again.port, dir.path(), 115200, again.clock, OnlyNew::yes);
  ASSERT_TRUE(outcome.ok());
  const IgcDownload& result = outcome.done;
  EXPECT_EQ(dir.names(), names);
  ASSERT_EQ(result.flights.size(), flights.size());
  for (const auto& f : result.flights)
    EXPECT_EQ(f.outcome, FlightOutcome::skipped) << f.file;
  // Whether to skip is decided from the record's info alone, so no data is requested.
  EXPECT_TRUE(again.device.framesOfType(FRAME_GETIGCDATA).empty());
}

TEST(IgcReadout, RefusesAnUnusableRecordAndKeepsTheEarlierFiles) {
  // The first two infos have eight and three fields instead of seven; the others have seven fields
  // but a name that cannot be used. The one with a NUL gives its length of 25, since a plain
  // literal would end at that byte.
  struct Case {
    Bytes info;
    std::string error;
  } cases[] = {
      {"x.igc|d|t|1|Jo|hn|D-1|Open", "has malformed info b'x.igc|d|t|1|Jo|hn|D-1|Open'"},
      {"x.igc|d|t", "has malformed info b'x.igc|d|t'"},
      {"..|d|t|1|Jo|D-1|Open", "has an unusable file name b'..'"},
      {"a/..|d|t|1|Jo|D-1|Open", "has an unusable file name b'a/..'"},
      {"logs/|d|t|1|Jo|D-1|Open", "has an unusable file name b'logs/'"},
      {"\xff.igc|d|t|1|Jo|D-1|Open", "has an unusable file name b'\\xff.igc'"},
      {Bytes("x\0y.igc|d|t|1|Jo|D-1|Open", 25), "has an unusable file name b'x\\x00y.igc'"},
  };
  for (const auto& c : cases) {
    LogCapture capture(log::Level::info);
    // The target is a directory inside `root`, so that a file written through ".." would show up
    // among the names of `root`.
    TestDir root("igc");
    const auto dir = root / "out";
    std::filesystem::create_directory(dir);
    FlightDevice d({flight("first.igc", 2), {c.info, "data"}, flight("third.igc", 2)});
    EXPECT_FALSE(d.download(dir)) << c.error;
    // Partly done: the first flight is kept, the download broke off at the second.
    EXPECT_EQ(d.outcome.ending, base::Ending::partly) << c.error;
    EXPECT_EQ(d.outcome.done.flights.size(), 1u) << c.error;
    EXPECT_EQ(d.outcome.done.failedRecord, 1u) << c.error;
    EXPECT_EQ(root.names(), Names{"out"}) << c.error;
    EXPECT_EQ(root.names(dir), Names{"first.igc"}) << c.error;
    EXPECT_EQ(capture.withPrefix("ERROR:"),
              std::vector<std::string>{"ERROR:root:Flight record 1 " + c.error});
    // No data asked for the refused record, no further record selected, the device reset.
    EXPECT_EQ(d.device.framesOfType(FRAME_SELECTRECORD).size(), 2u) << c.error;
    EXPECT_EQ(d.device.types().end()[-2], FRAME_GETRECORDINFO) << c.error;
    EXPECT_EQ(d.device.types().back(), FRAME_EXIT) << c.error;
  }
}

TEST(IgcReadout, GarbledSelectAnswersFailTheDownload) {
  LogCapture capture(log::Level::info);
  TestDir dir("igc");
  FlightDevice d({flight("a.igc", 2), flight("b.igc", 2)});
  // Only the select of record 1 is garbled, so record 0 downloads normally and its file has to
  // survive the failure.
  d.fault = [](const Frame& frame) -> std::optional<Bytes> {
    if (frame.type == FRAME_SELECTRECORD && frame.payload == "\x01") {
      return ScriptedDevice::garbled(frame);
    }
    return std::nullopt;
  };
  EXPECT_FALSE(d.download(dir.path()));
  EXPECT_EQ(dir.names(), Names{"a.igc"});
  // One select for record 0, then MAX_RETRY attempts for record 1 before the download gives up.
  EXPECT_EQ(d.device.framesOfType(FRAME_SELECTRECORD).size(), 1u + BinaryCommunication::MAX_RETRY);
  EXPECT_EQ(d.device.types().back(), FRAME_EXIT);
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            std::vector<std::string>{
                "ERROR:root:Flight record 1 could not be selected: 10 garbled answers"});
}

TEST(IgcReadout, FailedDataOrWriteLeavesNoFileForTheRecord) {
  LogCapture capture(log::Level::info);
  TestDir dir("igc");
  // A directory already has the second flight's name, so its data arrives but the file cannot be
  // put in place.
  std::filesystem::create_directory(dir / "taken.igc");
  FlightDevice d({flight("a.igc", 1), flight("taken.igc", 1)});
  EXPECT_FALSE(d.download(dir.path()));
  EXPECT_EQ(dir.names(), (Names{"a.igc", "taken.igc"}));
  EXPECT_EQ(capture.withPrefix("ERROR:"),
            std::vector<std::string>{"ERROR:root:Flight record 1 could not be written to " +
                                     (dir / "taken.igc").string() + ": Is a directory"});

  TestDir second("igc");
  FlightDevice refusing({flight("a.igc", 1), flight("b.igc", 30)});
  refusing.fault = [&](const Frame& frame) -> std::optional<Bytes> {
    // Refuses only once a block of the second flight has gone out. Its 30 fixes make 1151 bytes,
    // so the transfer breaks off after the first 100 with part of the data received.
    if (frame.type == FRAME_GETIGCDATA && refusing.selected == 1 && refusing.sent > 0) {
      return ScriptedDevice::nack(frame);
    }
    return std::nullopt;
  };
  EXPECT_FALSE(refusing.download(second.path()));
  EXPECT_EQ(second.names(), Names{"a.igc"});
  EXPECT_TRUE(capture.has("ERROR:root:Error retrieving igc readout"));
  EXPECT_EQ(refusing.device.types().back(), FRAME_EXIT);
}

// The device has 300 flights, more than one byte can number. Records 0 to 255 give 256 files, and
// the download then ends as a success with a warning instead of selecting 0 again.
TEST(IgcReadout, StopsAfterTheLastRecordTheSelectCanCarry) {
  LogCapture capture(log::Level::info);
  TestDir dir("igc");
  std::vector<Flight> flights;
  for (int i = 0; i < 300; ++i)
    flights.push_back({fmt::format("{}.igc|d|t|1|p|c|k", i), "B\r\n"});
  FlightDevice d(flights);
  EXPECT_TRUE(d.download(dir.path()));
  EXPECT_EQ(dir.names().size(), 256u);
  EXPECT_EQ(d.device.framesOfType(FRAME_SELECTRECORD).back().payload, "\xff");
  EXPECT_EQ(capture.withPrefix("WARNING:"),
            std::vector<std::string>{
                "WARNING:root:Stopped after flight record 255, the last one that can be selected"});
}

// The whole suggestion has to be valid UTF-8, not just the part that is kept, so "\xff/a.igc"
// gives nothing although "a.igc" alone would do. "..a" is fine because only the exact names "."
// and ".." are refused.
TEST(IgcFileName, KeepsAUsableFinalComponent) {
  struct Case {
    Bytes suggested;
    std::optional<Bytes> name;
  } cases[] = {
      {"a.igc", "a.igc"},
      {"dir/a.igc", "a.igc"},
      {"dir\\a.igc", "a.igc"},
      {"../x", "x"},
      {"/etc/passwd", "passwd"},
      {"..a", "..a"},
      {"\xc3\xa9t\xc3\xa9.igc", "\xc3\xa9t\xc3\xa9.igc"},  // été.igc
      {"\xf0\x9f\x9b\xa9.igc", "\xf0\x9f\x9b\xa9.igc"},    // four bytes
      {Bytes(255, 'n'), Bytes(255, 'n')},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"a\\.", std::nullopt},
      {"a/", std::nullopt},
      {Bytes("a\0b", 3), std::nullopt},
      {"\xff", std::nullopt},
      {"\xc3", std::nullopt},              // cut short
      {"\xc0\xaf", std::nullopt},          // overlong "/"
      {"\xed\xa0\x80", std::nullopt},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xff/a.igc", std::nullopt},        // invalid before the last separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(igcFileName(c.suggested), c.name) << bytesLiteral(c.suggested);
  }
}

TEST(IgcFileName, LeavesOutNamesThisSystemCannotHoldAsAPlainFile) {
  // On Windows these would name a drive, a stream of another file, a device, or lose a dot.
  for (const Bytes name : {"C:x.IGC", "a.IGC:x", "NUL.IGC", "com1.igc", "a.IGC."}) {
    // The expectation comes from the same system check that the header names, so the test holds
    // both where these names are allowed and where they are not.
    const auto expected = native::fileNameAllowed(name) ? std::optional(name) : std::nullopt;
    EXPECT_EQ(igcFileName("dir/" + name), expected) << name;
  }
}

}  // namespace
}  // namespace workflow
