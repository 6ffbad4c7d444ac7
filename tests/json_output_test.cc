// The --json documents of every command, read back with a real
// JSON parser and checked field by field against what the simulated device holds.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/cli_commands.h"
#include "serial/port_list/port_list_linux.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/shell.h"
#include "support/sim_device_port.h"
#include "support/test_dir.h"
#include "zorva/sha256.h"

namespace {

using nlohmann::json;
using testsupport::TestDir;

// Every byte of a document is printable or the line feed that ends it.
void expectNoRawControlBytes(const std::string& document) {
  // An empty document has to stop the helper here, because back() on an empty string is undefined.
  // The ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(document.back(), '\n');
  // The last byte is left out, since the line feed there was checked above. A line feed anywhere
  // earlier fails as a byte below 0x20, so the document has to be a single line. Bytes from 0x80
  // up pass, which lets UTF-8 text stay unescaped.
  for (std::size_t i = 0; i + 1 < document.size(); ++i) {
    const auto c = static_cast<unsigned char>(document[i]);
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << i << " of " << document;
  }
}

TEST(JsonQuoted, DeviceTextComesBackAsItsCharactersWithTheBytesThatAreNotUtf8Replaced) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"Kyrvalon", "Kyrvalon"},
      {"a \"quoted\" back\\slash", "a \"quoted\" back\\slash"},
      {std::string("nul\0tab\tcr\rlf\n", 14), std::string("nul\0tab\tcr\rlf\n", 14)},
      {"bell\x07"
       "del\x7F",
       "bell\x07"
       "del\x7F"},
      {"c1 \xC2\x85 nbsp \xC2\xA0", "c1 \xC2\x85 nbsp \xC2\xA0"},
      {"J\xC3\xBCrg \xE2\x82\xAC \xF0\x9F\x9B\xA9", "J\xC3\xBCrg \xE2\x82\xAC \xF0\x9F\x9B\xA9"},
      {"latin1 J\xFCrg", "latin1 J\xEF\xBF\xBDrg"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string literal = base::json::quoted(c.text);
    expectNoRawControlBytes(literal + "\n");
    // C1 controls are escaped too: no byte pair C2 80..9F stays raw.
    for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
      EXPECT_FALSE(literal[i] == '\xC2' && static_cast<unsigned char>(literal[i + 1]) < 0xA0);
    }
    const json parsed = json::parse(literal);
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), c.decoded);
  }
}

class JsonE2E : public ::testing::Test {
 protected:
  void start(sim::DeviceConfig config) {
    config_ = config;
    device_ = std::make_shared<sim::SimDevice>(std::move(config));
    simPort_.emplace(device_);
  }
  // Runs the command in process on sim:// and gives its exit status and standard output.
  std::pair<int, std::string> run(std::vector<std::string> args) {
    // The port option goes in front of the command, so the tests pass just the command and its own
    // arguments.
    args.insert(args.begin(), {"--port", "sim://"});
    // The capture starts before the tool runs and ends when its text is fetched below. GoogleTest
    // allows one capture of standard output at a time, so a second run() needs the first to have
    // been fetched.
    testing::internal::CaptureStdout();
    const int status = testsupport::runTool(std::move(args));
    return {status, testing::internal::GetCapturedStdout()};
  }

  testsupport::LogCapture log_{base::log::Level::info};
  sim::DeviceConfig config_;
  std::shared_ptr<sim::SimDevice> device_;
  // Empty until start(), because it is built from the configured device.
  std::optional<testsupport::SimDevicePort> simPort_;
};

TEST_F(JsonE2E, IgcListGivesEveryFlightsFieldsAndWhetherTheListIsComplete) {
  sim::DeviceConfig config;
  config.content = sim::defaultContent(4);
  // A pilot name with a control byte and a byte that is not UTF-8, as a damaged record gives.
  config.content.flights[2].pilotName =
      "Ann\x01\xFF"
      "e";
  // start() takes its own copy, so this config still holds the flights to compare with below.
  start(config);
  const auto [status, out] = run({"igc_list", "--json"});
  EXPECT_EQ(status, 0);
  expectNoRawControlBytes(out);
  const json document = json::parse(out);
  EXPECT_EQ(document.at("complete"), true);
  const json& flights = document.at("flights");
  ASSERT_EQ(flights.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const sim::Flight& expected = config.content.flights[i];
    const json& f = flights[i];
    EXPECT_EQ(f.at("record"), i);
    EXPECT_EQ(f.at("file_name"), expected.suggestedFileName);
    EXPECT_EQ(f.at("start_date"), expected.startDate);
    EXPECT_EQ(f.at("start_time"), expected.startTime);
    EXPECT_EQ(f.at("duration"), expected.duration);
    EXPECT_EQ(f.at("competition_id"), expected.competitionId);
    EXPECT_EQ(f.at("competition_class"), expected.competitionClass);
    // The control byte comes back unchanged and FF becomes U+FFFD, so record 2 cannot be compared
    // with the configured name, which holds the raw byte.
    EXPECT_EQ(f.at("pilot_name"), i == 2 ? "Ann\x01\xEF\xBF\xBD"
                                           "e"
                                         : expected.pilotName);
  }
}

TEST_F(JsonE2E, IgcListThatFailsHalfWayGivesAWholeDocumentThatSaysSo) {
  sim::DeviceConfig config;
  // The replaced answer has six fields where a flight has seven besides its record number. Record
  // 0 has been read by then, hence one flight, "complete" false and status 1.
  config.faults.infoOverrides[1] = "a.IGC|2026-12-01|09:00:00|00:02:36|Ann|ZR";
  start(config);
  const auto [status, out] = run({"igc_list", "--json"});
  EXPECT_EQ(status, 1);
  const json document = json::parse(out);
  EXPECT_EQ(document.at("complete"), false);
  EXPECT_EQ(document.at("flights").size(), 1u);
}

TEST_F(JsonE2E, IgcListWithNoFlightsSaysSoOnStandardError) {
  sim::DeviceConfig config;
  config.content = sim::defaultContent(0);
  start(config);
  const auto [status, out] = run({"igc_list", "--json"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(json::parse(out), json::parse(R"({"format": 1, "flights": [], "complete": true})"));
  EXPECT_TRUE(log_.has("INFO:root:No flights on the device"));
}

TEST_F(JsonE2E, DeviceInfoGivesEachPropertyOrNull) {
  sim::DeviceConfig config;
  config.content.properties.push_back({"Odd", "tab\tesc\x1B[2J"});
  start(config);
  const auto [status, out] = run(
      {"device_info", "DeviceName", "PartNumber", "Odd", "NoSuchThing", "DeviceName", "--json"});
  // A property the device does not give makes the status 1, as in text.
  EXPECT_EQ(status, 1);
  expectNoRawControlBytes(out);
  const json document = json::parse(out);
  EXPECT_EQ(document, (json{{"format", 1},
                            {"DeviceName", config.content.findProperty("DeviceName")->value},
                            {"PartNumber", config.content.findProperty("PartNumber")->value},
                            {"Odd", "tab\tesc\x1B[2J"},
                            {"NoSuchThing", nullptr}}));
  // In the order asked.
  EXPECT_LT(out.find("DeviceName"), out.find("PartNumber"));
  EXPECT_LT(out.find("Odd"), out.find("NoSuchThing"));

  // A property named like the document's own field is not asked: usage error, nothing printed.
  const auto [clash, nothing] = run({"device_info", "DeviceName", "format", "--json"});
  EXPECT_EQ(clash, 2);
  EXPECT_EQ(nothing, "");
}

TEST_F(JsonE2E, ARunThatFailsLeavesNothingOnStandardOutput) {
  // The adapter unplugged in the middle of the list: a serial-port error, no document at all.
  sim::DeviceConfig config;
  // Unlike a bad record, which still gives a document and status 1, a lost port gives status 3 and
  // no output, so nothing may be printed before the list is finished.
  config.faults.unplugAtFrame = 9;
  start(config);
  const auto [status, out] = run({"igc_list", "--json"});
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out, "");
}

// The fields every command that talks to a device opens its document with.
void expectHead(const json& document, const std::string& command, bool changed, bool complete) {
  EXPECT_EQ(document.at("format"), 1);
  EXPECT_EQ(document.at("command"), command);
  EXPECT_EQ(document.at("port"), "sim://");
  EXPECT_EQ(document.at("changed"), changed);
  EXPECT_EQ(document.at("complete"), complete);
}

// Each flight against what the device served and what is on disk: a file written holds the
// flight's bytes and its size and digest are theirs; a skipped one is left as it was.
TEST_F(JsonE2E, IgcDownloadListsEveryFlightAsNewSkippedOrReplaced) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::size_t> present;  // records whose file is there before the run
    std::map<std::uint8_t, zorva::Bytes> infoOverrides;
    std::size_t unplugAtFrame = 0;
    int status;
    std::vector<std::string> statuses;  // per record listed; none: nothing on standard output
    bool changed;
  } cases[] = {
      {"empty folder", {}, {}, {}, 0, 0, {"new", "new", "new"}, true},
      {"new only", {"--new-only"}, {1}, {}, 0, 0, {"new", "skipped", "new"}, true},
      {"replaced", {}, {0, 2}, {}, 0, 0, {"replaced", "new", "replaced"}, true},
      {"nothing new",
       {"--new_only"},
       {0, 1, 2},
       {},
       0,
       0,
       {"skipped", "skipped", "skipped"},
       false},
      // A record that breaks the download off: the files before it are listed, incomplete.
      {"broken record", {}, {}, {{2, "a.IGC|2026-12-01"}}, 0, 1, {"new", "new"}, true},
      // Nothing written before the failure: no document.
      {"broken first record", {}, {}, {{0, "a.IGC|2026-12-01"}}, 0, 1, {}, false},
      {"skipped, then broken", {"--new-only"}, {0}, {{1, "a.IGC|2026-12-01"}}, 0, 1, {}, false},
      // The adapter unplugged during the third flight: exit 3, the two files written listed.
      {"unplugged", {}, {}, {}, 80, 3, {"new", "new"}, true},
      {"unplugged at once", {}, {}, {}, 2, 3, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir("json-igc");
    sim::DeviceConfig config;
    config.content = sim::defaultContent(3);
    config.igcBlockSize = 64;
    config.faults.infoOverrides = c.infoOverrides;
    config.faults.unplugAtFrame = c.unplugAtFrame;
    start(config);
    const auto& flights = config.content.flights;
    for (std::size_t r : c.present)
      TestDir::write(dir / flights[r].suggestedFileName, "old");
    std::vector<std::string> args = {"igc_download", dir.path().string(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto [status, out] = run(args);
    EXPECT_EQ(status, c.status);
    if (c.statuses.empty()) {
      EXPECT_EQ(out, "");
      continue;
    }
    expectNoRawControlBytes(out);
    const json document = json::parse(out);
    expectHead(document, "igc_download", c.changed, c.status == 0);
    // The recorder as its first flight written names it; nothing written, nothing named.
    const json recorder = {{"manufacturer", "ZRV"},
                           {"serial", "1234"},
                           {"recorder_type", "ZORVA,ZR7-100"},
                           {"firmware_version", "4.2.0"}};
    EXPECT_EQ(document.at("device"), c.changed ? recorder : json(nullptr));
    const json& listed = document.at("flights");
    ASSERT_EQ(listed.size(), c.statuses.size()) << out;
    for (std::size_t r = 0; r < listed.size(); ++r) {
      SCOPED_TRACE(r);
      const json& f = listed[r];
      const auto path = dir / flights[r].suggestedFileName;
      EXPECT_EQ(f.at("record"), r);
      EXPECT_EQ(f.at("file"), path.string());
      EXPECT_EQ(f.at("status"), c.statuses[r]);
      if (c.statuses[r] == "skipped") {
        EXPECT_EQ(f.at("size"), nullptr);
        EXPECT_EQ(f.at("sha256"), nullptr);
        EXPECT_EQ(TestDir::read(path), "old");
      } else {
        EXPECT_EQ(f.at("size"), flights[r].igc.size());
        EXPECT_EQ(f.at("sha256"), zorva::sha256Hex(flights[r].igc));
        EXPECT_EQ(TestDir::read(path), flights[r].igc);
      }
    }
  }
}

// The transfers' documents against what the device took or served; a failure that changed
// nothing prints none.
TEST_F(JsonE2E, FlashDownloadGivesTheFileWithSizeAndDigest) {
  const struct {
    const char* what;
    std::optional<zorva::Bytes> flashInfo;  // the geometry the device announces instead of its own
    int status;
  } cases[] = {
      {"whole image", std::nullopt, 0},
      {"unusable geometry", zorva::Bytes("nonsense"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir("json-flash");
    sim::DeviceConfig config;
    config.faults.flashInfoOverride = c.flashInfo;
    start(config);
    const auto path = dir / "flash.bin";
    const auto [status, out] = run({"flash_download", path.string(), "--json"});
    EXPECT_EQ(status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(out, "");
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    const json document = json::parse(out);
    expectHead(document, "flash_download", true, true);
    EXPECT_EQ(document.at("device"), nullptr);
    EXPECT_EQ(document.at("file"), path.string());
    EXPECT_EQ(document.at("size"), config.content.flashImage.size());
    EXPECT_EQ(document.at("sha256"), zorva::sha256Hex(config.content.flashImage));
    EXPECT_EQ(TestDir::read(path), config.content.flashImage);
  }
}

TEST_F(JsonE2E, UploadsAndUpdatesGiveThePagesAndTheEntryChosen) {
  TestDir dir("json-upload");
  const auto database = dir / "obstacles.db";
  TestDir::write(database, std::string(1300, 'o'));
  const auto firmware = dir / "sample.fw";
  TestDir::write(firmware, testsupport::simulatedDeviceFirmware());
  const json safeDevice = {{"DeviceName", "Kyrvalon"}};
  const json entry = {{"number", 1}, {"platform", "zorva7"}, {"version", "4.3.0"}};
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::function<void(sim::DeviceConfig&)> setUp;
    int status;
    bool document;  // false: nothing on standard output
    bool changed;
    std::uint64_t pages;  // what the device took, checked against it below
  } cases[] = {
      {"obstacles", {"upload_obstacle_database", database.string()}, {}, 0, true, true, 3},
      // A page refused ten times: no commit, the device keeps its database.
      {"obstacles refused",
       {"upload_obstacle_database", database.string()},
       [](sim::DeviceConfig& d) { d.faults.refuse(8, 10); },
       1,
       false,
       false,
       0},
      {"safe update", {"update_fw_safe", firmware.string()}, {}, 0, true, true, 0},
      {"dry run", {"update_fw_safe", firmware.string(), "--dry-run"}, {}, 0, true, false, 0},
      {"no entry fits",
       {"update_fw_safe", firmware.string()},
       [](sim::DeviceConfig& d) { d.content.findProperty("DeviceName")->value = "Other"; },
       1,
       false,
       false,
       0},
      {"reset", {"reset_device"}, {}, 0, true, true, 0},
      {"reset refused",
       {"reset_device"},
       [](sim::DeviceConfig& d) { d.faults.nackAll = true; },
       1,
       false,
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::DeviceConfig config;
    if (c.setUp) c.setUp(config);
    start(config);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const auto [status, out] = run(args);
    EXPECT_EQ(status, c.status);
    if (!c.document) {
      EXPECT_EQ(out, "");
      continue;
    }
    const json document = json::parse(out);
    expectHead(document, args[0], c.changed, true);
    if (args[0] == "upload_obstacle_database") {
      EXPECT_EQ(device_->lastObstacleDatabase(), TestDir::read(database));
      EXPECT_EQ(document.at("pages"), c.pages);
      EXPECT_EQ(document.at("device"), nullptr);
    } else if (args[0] == "update_fw_safe") {
      // The container sent, in whole pages; none in a dry run.
      const auto sent = device_->lastFirmwareContainer();
      EXPECT_EQ(sent.has_value(), c.changed);
      EXPECT_EQ(document.at("pages"), sent ? (sent->size() + 511) / 512 : 0);
      EXPECT_EQ(document.at("entry"), entry);
      EXPECT_EQ(document.at("device"), safeDevice);
    } else {
      EXPECT_EQ(device_->resets(), 1u);
      EXPECT_EQ(document.at("device"), nullptr);
    }
  }
}

TEST_F(JsonE2E, RecoveryGivesTheBootloaderIdentityAndSaysWhenTheFirmwareIsGone) {
  TestDir dir("json-recovery");
  const auto firmware = dir / "sample.fw";
  TestDir::write(firmware, testsupport::simulatedDeviceFirmware());
  const struct {
    const char* what;
    std::map<std::uint16_t, std::size_t> refusals;
    sim::Mode mode;
    const char* timeout;
    int status;
    bool document;
  } cases[] = {
      {"written", {}, sim::Mode::bootloader, "5", 0, true},
      // The second data page refused six times: flashing had begun, the firmware is gone.
      {"refused after flashing began", {{65, 6}}, sim::Mode::bootloader, "5", 1, true},
      // No bootloader within the time limit: nothing was touched.
      {"no bootloader", {}, sim::Mode::text, "0", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::DeviceConfig config;
    config.startMode = c.mode;
    config.bootloader.refusals = c.refusals;
    start(config);
    const auto [status, out] =
        run({"update_fw_recovery", firmware.string(), "--timeout", c.timeout, "--json"});
    EXPECT_EQ(status, c.status);
    if (!c.document) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(device_->bootloaderFlash().erases, 0u);
      continue;
    }
    const json document = json::parse(out);
    expectHead(document, "update_fw_recovery", true, c.status == 0);
    EXPECT_EQ(document.at("device"), (json{{"device_id", "K"},
                                           {"platform", "zorva7"},
                                           {"PlatformFamily", "ZORVA"},
                                           {"DeviceName", "Kyrvalon"},
                                           {"PartNumber", "ZR7-100"}}));
    EXPECT_EQ(document.at("entry"),
              (json{{"number", 1}, {"platform", "zorva7"}, {"version", "4.3.0"}}));
    const sim::FlashState flash = device_->bootloaderFlash();
    EXPECT_EQ(document.at("pages"), flash.pages.size() + (flash.ivPage ? 1 : 0));
  }
}

TEST_F(JsonE2E, ReplayGivesTheLinesSentAndNothingElseOnStandardOutput) {
  TestDir dir("json-replay");
  const auto capture = dir / "capture.txt";
  TestDir::write(capture, "0 $GPRMC,1\n5 $GPRMC,2\nnoise\n");
  start({});
  const auto [status, out] = run({"replay_file_with_timing", capture.string(), "--json"});
  EXPECT_EQ(status, 0);
  const json document = json::parse(out);
  expectHead(document, "replay_file_with_timing", false, true);
  EXPECT_EQ(document.at("lines"), 2);
  // The document alone: no echo of the lines around it.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(JsonFwInfo, EveryEntryWithItsFields) {
  TestDir dir("json-fw");
  const auto path = dir / "sample.fw";
  TestDir::write(path, testsupport::simulatedDeviceFirmware());
  const auto o =
      testsupport::shell(std::string(ZORVA_SERIAL_BINARY) + " fw_info --json " + path.string());
  EXPECT_EQ(o.status, 0) << o.err;
  expectNoRawControlBytes(o.out);
  const json document = json::parse(o.out);
  EXPECT_EQ(document.at("file_size"), testsupport::simulatedDeviceFirmware().size());
  // Stops the test here if the list is empty, since the next line takes its first element.
  ASSERT_EQ(document.at("entries").size(), 1u);
  const json& e = document.at("entries")[0];
  EXPECT_EQ(e.at("number"), 1);
  EXPECT_EQ(e.at("usable"), true);
  EXPECT_EQ(e.at("left_out_because"), nullptr);
  EXPECT_EQ(e.at("type"), "extended");
  EXPECT_EQ(e.at("platform"), "zorva7");
  EXPECT_EQ(e.at("version"), "4.3.0");
  EXPECT_EQ(e.at("extended_information"), "DeviceName=Kyrvalon");
  EXPECT_EQ(e.at("pairs"), (json{{"DeviceName", "Kyrvalon"}}));
  EXPECT_EQ(e.at("flash_offset"), 0x8000);
  EXPECT_EQ(e.at("iv_page"), true);
  EXPECT_EQ(e.at("data_length"), 3 * 512);
  // Both values come from the document, so this checks that they agree without fixing the number
  // itself.
  EXPECT_EQ(e.at("crc"), e.at("computed_crc"));
  EXPECT_EQ(e.at("crc_matches"), true);

  // A file that is no container: exit 1, the reason on standard error, nothing on standard output.
  TestDir::write(path, "not a container at all");
  const auto bad =
      testsupport::shell(std::string(ZORVA_SERIAL_BINARY) + " fw_info --json " + path.string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("ERROR:root:Cannot read firmware container"), std::string::npos);
}

TEST(JsonListPorts, ThePortsOfTheFixtureTreeWithTheirUsbFields) {
  const json document = json::parse(cli::portsJson(serial::listPortsUnder(PORT_TREE)));
  ASSERT_TRUE(document.is_array());
  const json* usb0 = nullptr;
  for (const json& port : document) {
    if (port.at("device") == "/dev/ttyUSB0") usb0 = &port;
    if (port.at("usb") == false) {
      EXPECT_EQ(port.at("vendor_id"), nullptr);
    }
  }
  ASSERT_NE(usb0, nullptr) << document.dump();
  EXPECT_EQ(usb0->at("driver"), "ftdi_sio");
  EXPECT_EQ(usb0->at("vendor_id"), "0403");
  EXPECT_EQ(usb0->at("product_id"), "6001");
  EXPECT_EQ(usb0->at("manufacturer"), "FTDI");
  EXPECT_EQ(usb0->at("serial_number"), "A50285BI");
  EXPECT_EQ(usb0->at("by_id"), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  // This machine's ports, whatever they are: one array, exit 0.
  const auto o = testsupport::shell(std::string(ZORVA_SERIAL_BINARY) + " list_ports --json");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(json::parse(o.out).is_array()) << o.out;
}

// Each document names the device from what the device sent for the command, and nothing else:
// no command asks anything more of the device for the document's sake.
TEST(JsonDevice, EveryDocumentNamesTheDeviceAsItsAnswersDid) {
  const TestDir dir("json-device");
  TestDir::write(dir / "zorva7.fw", testsupport::simulatedDeviceFirmware());
  zorva::StandardEntry standard;
  standard.deviceDescriptor = "zorva7";
  standard.versionDescriptor = "4.3.1";
  standard.data = zorva::Bytes(512, 's');
  TestDir::write(dir / "standard.fw", *zorva::FirmwareWriter().generateFirmware({standard}));
  TestDir::write(dir / "obstacles.db", std::string(700, 'o'));
  TestDir::write(dir / "capture.txt", "0 $PZRVP\n");
  const json recorder = {{"manufacturer", "ZRV"},
                         {"serial", "1234"},
                         {"recorder_type", "ZORVA,ZR7-100"},
                         {"firmware_version", "4.2.0"}};
  const json bootloader = {{"device_id", "K"},
                           {"platform", "zorva7"},
                           {"PlatformFamily", "ZORVA"},
                           {"DeviceName", "Kyrvalon"},
                           {"PartNumber", "ZR7-100"}};
  const struct {
    std::string args;  // "{dir}" stands for the test's folder
    json device;
  } cases[] = {
      // The flights' A and H records; the second run writes none (every flight skipped).
      {"--port sim:// igc_download {dir}", recorder},
      {"--port sim:// igc_download {dir} --new-only", nullptr},
      // The properties the entry asked, as the device answered; a standard entry asks none.
      {"--port sim:// update_fw_safe {dir}/zorva7.fw", {{"DeviceName", "Kyrvalon"}}},
      {"--port sim:// update_fw_safe {dir}/zorva7.fw --dry-run", {{"DeviceName", "Kyrvalon"}}},
      {"--port sim:// update_fw_safe {dir}/standard.fw", nullptr},
      // The bootloader's identity, with its extended information when it sends any.
      {"--port sim://bootloader update_fw_recovery {dir}/zorva7.fw", bootloader},
      {"--port sim://bootloader,old_bootloader update_fw_recovery {dir}/zorva7.fw --force",
       {{"device_id", "K"}, {"platform", "zorva7"}}},
      // The device sends nothing of itself in these.
      {"--port sim:// flash_download {dir}/flash.bin", nullptr},
      {"--port sim:// upload_obstacle_database {dir}/obstacles.db", nullptr},
      {"--port sim:// reset_device", nullptr},
      {"--port sim:// replay_file_with_timing {dir}/capture.txt", nullptr},
  };
  for (const auto& c : cases) {
    std::string args = c.args;
    for (auto at = args.find("{dir}"); at != std::string::npos; at = args.find("{dir}"))
      args.replace(at, 5, dir.path().string());
    SCOPED_TRACE(args);
    const auto o =
        testsupport::shell(std::string(ZORVA_SERIAL_BINARY) + " " + args + " --json </dev/null");
    EXPECT_EQ(o.status, 0) << o.err;
    const json document = json::parse(o.out);
    EXPECT_EQ(document.at("device"), c.device) << o.out;
  }
}

TEST(JsonPortFailure, NothingOnStandardOutputAndExitThree) {
  const auto o = testsupport::shell(std::string(ZORVA_SERIAL_BINARY) +
                                    " --port /dev/zorva-no-such-port device_info --json");
  // The same status as for an adapter unplugged during a run.
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
}

}  // namespace
