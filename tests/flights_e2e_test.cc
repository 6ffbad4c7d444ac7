// The everyday flight commands against the simulated device on a pseudo-terminal: the list, the
// download of new flights only, and the progress display of every transfer.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/native_file.h"
#include "serial/port_table.h"
#include "sim/sim_port.h"
#include "support/log_capture.h"
#include "support/recording_display.h"
#include "support/run_tool.h"
#include "support/sim_device_port.h"
#include "support/test_dir.h"
#include "workflow/igc_list.h"

namespace {

using testsupport::RecordingDisplay;
using testsupport::TestDir;
using zorva::Bytes;
using Names = std::set<std::string>;

// Fixture that runs commands of the tool against a simulated device and then checks what the
// device received, what was logged and which files exist. start() has to come before run(),
// openPort() or recordsWithDataRequests(), because device_ is null and simPort_ empty until then.
// Each start() makes a new device, so its frame list and reset count cover only what happened
// since.
class FlightsE2E : public ::testing::Test {
 protected:
  // Takes the config by value, so a test can pass its own and still compare results with it
  // afterwards. Later edits to the test's config don't reach the running device.
  void start(sim::DeviceConfig config = {}) {
    device_ = std::make_shared<sim::SimDevice>(std::move(config));
    simPort_.emplace(device_);
  }
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "sim://"});
    return testsupport::runTool(std::move(args));
  }
  // The records for which the device got at least one data request.
  [[nodiscard]] std::set<unsigned> recordsWithDataRequests() const {
    std::set<unsigned> records;
    // A data request doesn't name its record, so it is credited to the latest selection. Select 3,
    // data, data, select 4 gives {3}: repeats collapse in the set, and a record that is merely
    // selected doesn't count.
    std::optional<unsigned> selected;
    for (const auto& f : device_->frames()) {
      if (f.type == protocol::FRAME_SELECTRECORD) selected = zorva::byteAt(f.payload, 0);
      if (f.type == protocol::FRAME_GETIGCDATA && selected) records.insert(*selected);
    }
    return records;
  }

  testsupport::LogCapture log_{base::log::Level::info};
  TestDir dir_{"flights"};
  std::shared_ptr<sim::SimDevice> device_;
  // Declared after device_, so it is destroyed first.
  std::optional<testsupport::SimDevicePort> simPort_;
};

TEST_F(FlightsE2E, NewOnlyAsksForTheDataOfTheNewFlightsOnly) {
  sim::DeviceConfig config;
  config.content = sim::defaultContent(20);
  const auto& flights = config.content.flights;
  Names all;
  for (const auto& f : flights)
    all.insert(f.suggestedFileName);
  ASSERT_EQ(all.size(), 20u) << "the simulated flights need distinct names";
  // The first, a middle and the last of the 20 records, so skipping is tried at both ends of the
  // list.
  const std::set<unsigned> present = {0, 7, 19};

  for (const bool newOnly : {true, false}) {
    SCOPED_TRACE(newOnly);
    TestDir out("flights-new");
    // The placeholder differs from the flight's data, so reading the file back shows whether it
    // was overwritten.
    for (unsigned r : present)
      TestDir::write(out / flights[r].suggestedFileName, "downloaded yesterday");
    start(config);
    // The second pass expects no skip message, so the one from the first pass has to go.
    log_.clear();
    std::vector<std::string> args = {"igc_download", out.path().string()};
    if (newOnly) args.push_back("--new-only");
    ASSERT_EQ(run(args), 0);

    std::set<unsigned> requested;
    // With --new-only this leaves 17 records, all but 0, 7 and 19; without it all 20 are expected.
    for (unsigned r = 0; r < 20; ++r) {
      if (!newOnly || !present.contains(r)) requested.insert(r);
    }
    EXPECT_EQ(recordsWithDataRequests(), requested);
    EXPECT_EQ(out.names(), all);
    for (unsigned r = 0; r < 20; ++r) {
      const bool kept = newOnly && present.contains(r);
      EXPECT_EQ(TestDir::read(out / flights[r].suggestedFileName),
                kept ? Bytes("downloaded yesterday") : flights[r].igc)
          << r;
    }
    // Comparing with newOnly checks both directions: the message must appear in the first pass and
    // be absent in the second.
    EXPECT_EQ(log_.has("INFO:root:Skipping flight record 7: b'" + flights[7].suggestedFileName +
                       "' is already there"),
              newOnly);
    EXPECT_EQ(device_->resets(), 1u);
    EXPECT_TRUE(log_.withPrefix("ERROR:").empty());
  }
}

TEST_F(FlightsE2E, ListReadsEveryFlightsInfoButNoData) {
  sim::DeviceConfig config;
  config.content = sim::defaultContent(5);
  start(config);
  // Opens the port directly instead of using run(), so that the returned list can be inspected
  // field by field.
  auto port = serial::openPort("sim://", {57600, 15.0});
  const auto listed = workflow::listIgcRecords(*port, 115200);
  const workflow::FlightList& list = listed.done;
  EXPECT_TRUE(listed.ok());
  // Stops the test here on a wrong count, since the loop below indexes the list.
  ASSERT_EQ(list.flights.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& expected = config.content.flights[i];
    const auto& got = list.flights[i];
    EXPECT_EQ(got.number, i);
    EXPECT_EQ(got.fileName, expected.suggestedFileName);
    const std::vector<Bytes> fields = {got.info.suggestedFileName, got.info.startDate,
                                       got.info.startTime,         got.info.duration,
                                       got.info.pilotName,         got.info.competitionId,
                                       got.info.competitionClass};
    EXPECT_EQ(fields, (std::vector<Bytes>{expected.suggestedFileName, expected.startDate,
                                          expected.startTime, expected.duration, expected.pilotName,
                                          expected.competitionId, expected.competitionClass}));
  }
  EXPECT_TRUE(recordsWithDataRequests().empty());
  EXPECT_EQ(device_->resets(), 1u);
}

TEST_F(FlightsE2E, ListFailsOnARecordTheDownloadWouldFailOn) {
  // The first info has six fields instead of seven. The second has all seven, but its file name
  // contains a path separator.
  struct Case {
    Bytes info;
    std::string error;
  } cases[] = {
      {"a.IGC|2026-12-01|09:00:00|00:02:36|Ann|ZR",
       "Flight record 1 has malformed info "
       "b'a.IGC|2026-12-01|09:00:00|00:02:36|Ann|ZR'"},
      {"x/..|2026-12-01|09:00:00|00:02:36|Ann|ZR|Club",
       "Flight record 1 has an unusable file name b'x/..'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    sim::DeviceConfig config;
    // Only record 1 is bad, so record 0 is still read and stays in the returned list, which
    // therefore has one entry despite the failure.
    config.faults.infoOverrides[1] = c.info;
    start(config);
    auto port = serial::openPort("sim://", {57600, 15.0});
    const auto listed = workflow::listIgcRecords(*port, 57600);
    const workflow::FlightList& list = listed.done;
    EXPECT_FALSE(listed.ok());
    EXPECT_EQ(list.flights.size(), 1u);
    EXPECT_EQ(device_->resets(), 1u);
    EXPECT_EQ(log_.withPrefix("ERROR:"), std::vector<std::string>{"ERROR:root:" + c.error});
    // Lets go of the open port before start() replaces the simulated device and port behind it.
    port.reset();
    log_.clear();

    start(config);
    EXPECT_EQ(run({"igc_list"}), 1);
    EXPECT_EQ(device_->resets(), 1u);
    log_.clear();
  }
}

TEST_F(FlightsE2E, EveryTransferCommandReportsToTheProgressDisplay) {
  TestDir::write(dir_ / "obstacles.db", Bytes(1300, 'o'));
  sim::DeviceConfig config;
  // A device name that would clear the screen and retitle the terminal if printed raw (where
  // the system can name a file so: Windows takes no control characters in a name).
  const std::string controlName = "\x1b[2J\x1b]0;x\x07.IGC";
  const bool controlNames = base::native::fileNameAllowed(controlName);
  // Has to happen before start(), which copies the config.
  if (controlNames) config.content.flights[0].suggestedFileName = controlName;
  const auto& flights = config.content.flights;
  start(config);
  // One display spans all three commands, so their transfers pile up in the order they run.
  RecordingDisplay display;
  ASSERT_EQ(run({"igc_download", dir_.path().string()}), 0);
  start(config);
  ASSERT_EQ(run({"upload_obstacle_database", (dir_ / "obstacles.db").string()}), 0);
  start(config);
  ASSERT_EQ(run({"flash_download", (dir_ / "flash.bin").string()}), 0);

  const auto& transfers = display.transfers();
  // Three flight downloads, one upload and one flash download.
  ASSERT_EQ(transfers.size(), 5u);
  // The control name must arrive as escaped, quoted text, while an ordinary name is shown as it
  // is.
  EXPECT_EQ(transfers[0].label,
            controlNames ? "b'\\x1b[2J\\x1b]0;x\\x07.IGC'" : flights[0].suggestedFileName);
  EXPECT_EQ(transfers[1].label, flights[1].suggestedFileName);
  const std::uint64_t flashSize = config.content.flashImage.size();
  const std::pair<std::string, std::uint64_t> expected[] = {
      {transfers[0].label, flights[0].igc.size()},
      {transfers[1].label, flights[1].igc.size()},
      {transfers[2].label, flights[2].igc.size()},
      {"Obstacle database", 1300},
      {"Flash image", flashSize},
  };
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const auto& t = transfers[i];
    SCOPED_TRACE(t.label);
    EXPECT_EQ(t.label, expected[i].first);
    // Flight downloads report a total of 0, and only the obstacle upload and flash download state
    // their size up front. The bytes done must match the real size in all five.
    EXPECT_EQ(t.total, i < 3 ? 0 : expected[i].second);
    EXPECT_TRUE(t.ended && t.complete);
    EXPECT_EQ(t.done, expected[i].second);
    // Guards the back() call below, which is undefined on an empty vector.
    ASSERT_FALSE(t.steps.empty());
    // Progress may repeat a value but never go backwards.
    EXPECT_TRUE(std::is_sorted(t.steps.begin(), t.steps.end()));
    EXPECT_LE(t.steps.back(), expected[i].second);
  }
  // The display took the steps over: no progress line went to the log.
  EXPECT_FALSE(log_.has("INFO:root:Transmitting: 100.00%"));
  EXPECT_TRUE(
      log_.has("INFO:root:Writing to " + zorva::bytesLiteral(flights[0].suggestedFileName)));
}

}  // namespace
