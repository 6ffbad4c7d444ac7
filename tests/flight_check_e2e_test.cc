// The flights a pilot downloads and checks, end to end: igc_download and igc_check on the
// simulated device's flights with each of its faults, the documents read with a real JSON
// parser and the pictures with a real XML parser; and igc_check on input that is no flight.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/interrupt.h"
#include "sim/sim_port.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/shell.h"
#include "support/sim_device_port.h"
#include "support/test_dir.h"
#include "workflow/flight_plot.h"
#include "zorva/igc_file.h"

namespace {

using nlohmann::json;
using testsupport::TestDir;

// The verdict of a well-formed file with its security record: the signature is not checked.
constexpr const char* INTACT =
    "intact, security record present (signature not checked: the recorder maker's validation has "
    "the last word)";

// What a picture draws, as an XML parser reads it.
struct Picture {
  bool parsed = false;
  std::string title;
  std::vector<std::size_t> polylinePoints;  // vertices of each polyline, in order
};

void walk(xmlNode* node, Picture& picture) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(node->name);
    if (name == "title" && picture.title.empty()) {
      xmlChar* text = xmlNodeGetContent(node);
      picture.title = reinterpret_cast<const char*>(text);
      xmlFree(text);
    } else if (name == "polyline") {
      xmlChar* points = xmlGetProp(node, reinterpret_cast<const xmlChar*>("points"));
      std::istringstream in(points ? reinterpret_cast<const char*>(points) : "");
      std::size_t count = 0;
      for (std::string pair; in >> pair;) {
        EXPECT_NE(pair.find(','), std::string::npos) << pair;
        ++count;
      }
      xmlFree(points);
      picture.polylinePoints.push_back(count);
    }
    walk(node->children, picture);
  }
}

Picture readPicture(const std::filesystem::path& file) {
  Picture picture;
  const std::string text = TestDir::read(file);
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "picture.svg", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return picture;
  xmlNode* root = xmlDocGetRootElement(doc);
  picture.parsed = root && std::string(reinterpret_cast<const char*>(root->name)) == "svg";
  walk(root, picture);
  xmlFreeDoc(doc);
  return picture;
}

class FlightCheckE2E : public ::testing::Test {
 protected:
  // Starts the device that `options` ask of "sim://", or `config`.
  void start(const std::string& options) { start(sim::parseSimulatorOptions(options)); }
  void start(sim::DeviceConfig config) {
    config_ = std::move(config);
    device_ = std::make_shared<sim::SimDevice>(config_);
    simPort_.emplace(device_);
  }
  // Runs the command in process and gives its exit status and standard output.
  std::pair<int, std::string> run(std::vector<std::string> args) {
    testing::internal::CaptureStdout();
    const int status = testsupport::runTool(std::move(args));
    return {status, testing::internal::GetCapturedStdout()};
  }

  testsupport::LogCapture log_{base::log::Level::info};
  TestDir dir_{"flight-check"};
  sim::DeviceConfig config_;
  std::shared_ptr<sim::SimDevice> device_;
  std::optional<testsupport::SimDevicePort> simPort_;
};

TEST_F(FlightCheckE2E, EveryDownloadedFlightIsCheckedDrawnAndLeftAsTheDeviceSentIt) {
  start("unsigned=0,cut=1,damaged=2,flights=4");
  const auto [status, out] =
      run({"--port", "sim://", "igc_download", dir_.path().string(), "--plot", "--json"});
  // A spoiled flight is still the device's: it downloads, and the download succeeds.
  EXPECT_EQ(status, 0);
  const json download = json::parse(out);
  EXPECT_EQ(download.at("complete"), true);
  ASSERT_EQ(download.at("flights").size(), 4u);
  const struct {
    const char* level;
    const char* verdict;
    const char* jsonVerdict;
    bool inTitle;  // the picture's title carries the verdict
  } expected[] = {
      {"WARNING", "intact but without a security record (G): contests will not accept it",
       "no_security_record", true},
      {"WARNING", "damaged at line 33: the file ends inside the line: cut short", "damaged", true},
      {"WARNING", "damaged at line 33: bad latitude", "damaged", true},
      {"INFO", INTACT, "intact_signed", false},
  };
  std::vector<std::string> files;
  for (std::size_t record = 0; record < 4; ++record) {
    const sim::Flight& flight = config_.content.flights[record];
    const std::string name = flight.suggestedFileName;
    SCOPED_TRACE(name);
    const auto file = dir_ / name;
    files.push_back(file.string());
    EXPECT_EQ(TestDir::read(file), flight.igc);
    EXPECT_TRUE(log_.has(std::string(expected[record].level) + ":root:" + name + ": " +
                         expected[record].verdict));
    // Each fix read is drawn, in the barogram's two lines and the track.
    const zorva::IgcCheck check = zorva::checkIgc(flight.igc);
    const std::string stem = name.substr(0, name.size() - 4);
    const Picture picture = readPicture(dir_ / (stem + ".svg"));
    ASSERT_TRUE(picture.parsed);
    EXPECT_EQ(picture.polylinePoints, std::vector<std::size_t>(3, check.summary.fixes));
    // A cut or damaged flight's picture says so, with the line: its last fix is no landing.
    const std::string title =
        flight.pilotName + " \xc2\xb7 ZR7 Demo D-1234 \xc2\xb7 " + flight.startDate;
    EXPECT_EQ(picture.title,
              expected[record].inTitle ? title + " \xc2\xb7 " + expected[record].verdict : title);
    // The download's document carries the check of each flight beside its file.
    const json& f = download.at("flights")[record];
    EXPECT_EQ(f.at("record"), record);
    EXPECT_EQ(f.at("status"), "new");
    EXPECT_EQ(f.at("verdict"), expected[record].jsonVerdict);
    EXPECT_EQ(f.at("signature_checked"), false);
    EXPECT_EQ(f.at("fixes"), check.summary.fixes);
    EXPECT_EQ(f.at("takeoff"), flight.startTime);
    EXPECT_EQ(f.at("plot"), (dir_ / (stem + ".svg")).string());
    if (check.verdict == zorva::IgcVerdict::damaged) {
      EXPECT_EQ(f.at("line"), 33);
      EXPECT_EQ(f.at("reason"), check.reason);
    }
  }

  // igc_check says the same of the files, and what each holds.
  std::vector<std::string> args = {"igc_check", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const auto [checkStatus, document] = run(args);
  EXPECT_EQ(checkStatus, 1);
  const json parsed = json::parse(document);
  EXPECT_EQ(parsed.at("format"), 1);
  EXPECT_EQ(parsed.at("all_intact_signed"), false);
  ASSERT_EQ(parsed.at("files").size(), 4u);
  for (std::size_t record = 0; record < 4; ++record) {
    SCOPED_TRACE(record);
    const json& f = parsed.at("files")[record];
    const sim::Flight& flight = config_.content.flights[record];
    const zorva::IgcCheck check = zorva::checkIgc(flight.igc);
    EXPECT_EQ(f.at("file"), files[record]);
    EXPECT_EQ(f.at("verdict"), expected[record].jsonVerdict);
    if (check.verdict == zorva::IgcVerdict::damaged) {
      EXPECT_EQ(f.at("line"), 33);
      EXPECT_EQ(f.at("reason"), check.reason);
    } else {
      EXPECT_TRUE(f.at("line").is_null());
      EXPECT_TRUE(f.at("reason").is_null());
    }
    EXPECT_EQ(f.at("date"), flight.startDate);
    EXPECT_EQ(f.at("pilot"), flight.pilotName);
    EXPECT_EQ(f.at("glider_id"), "D-1234");
    EXPECT_EQ(f.at("fixes"), check.summary.fixes);
    EXPECT_EQ(f.at("takeoff"), flight.startTime);
    EXPECT_EQ(f.at("duration"), check.summary.duration());
    EXPECT_EQ(f.at("highest_gps_altitude"), check.summary.highestGpsAltitude);
    EXPECT_EQ(f.at("distance_flown"), std::llround(check.summary.distanceFlown));
    EXPECT_GT(f.at("distance_flown"), f.at("furthest_from_takeoff"));
    EXPECT_TRUE(f.at("plot").is_null());
  }
  // The intact one with its security record alone passes.
  EXPECT_EQ(run({"igc_check", files[3]}).first, 0);

  // A flight skipped by --new-only was not checked: its check's fields are null.
  start("flights=2");
  const auto [again, skipped] =
      run({"--port", "sim://", "igc_download", dir_.path().string(), "--new-only", "--json"});
  EXPECT_EQ(again, 0);
  const json none = json::parse(skipped);
  ASSERT_EQ(none.at("flights").size(), 2u);
  for (const json& f : none.at("flights")) {
    EXPECT_EQ(f.at("status"), "skipped");
    for (const char* key :
         {"verdict", "signature_checked", "line", "fixes", "takeoff", "distance_flown", "plot"})
      EXPECT_TRUE(f.at(key).is_null()) << key;
  }
}

TEST_F(FlightCheckE2E, TheFlightAcrossMidnightAndAnHourAtOneFixASecond) {
  start("fixes=3600");
  ASSERT_EQ(run({"--port", "sim://", "igc_download", dir_.path().string(), "--plot"}).first, 0);
  // Record 0 is the third flight, which crosses midnight.
  const sim::Flight& midnight = config_.content.flights[0];
  const auto [status, out] = run({"igc_check", (dir_ / midnight.suggestedFileName).string()});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find(std::string(": ") + INTACT + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("takeoff 23:30:00 UTC, landing 00:29:59 UTC, 0:59:59"), std::string::npos)
      << out;
  const std::string name = midnight.suggestedFileName;
  const auto svg = dir_ / (name.substr(0, name.size() - 4) + ".svg");
  EXPECT_LT(std::filesystem::file_size(svg), 100u * 1024);
  const Picture picture = readPicture(svg);
  ASSERT_TRUE(picture.parsed);
  ASSERT_EQ(picture.polylinePoints.size(), 3u);
  EXPECT_EQ(picture.polylinePoints,
            std::vector<std::size_t>(3, 901));  // every 4th fix and the last
}

// A flight and a picture never share a file, whatever names the device gives: a flight named as
// an earlier flight's picture goes to NAME-recordN.EXT, and a picture named as a flight of the run
// or as another flight's picture of the run is not drawn (an error line; the download goes on and
// ends as it would have).
TEST_F(FlightCheckE2E, AFlightAndAPictureNeverShareAFile) {
  const struct {
    const char* what;
    std::vector<std::string> names;  // the device's file names, from record 0
    // Every file of the folder afterwards: the flight or the picture of record N.
    std::map<std::string, std::pair<const char*, std::size_t>> files;
    std::vector<std::string> lines;  // the warning and error lines; {D} is the folder
  } cases[] = {
      {"a flight named as an earlier flight's picture",
       {"x.IGC", "x.svg"},
       {{"x.IGC", {"flight", 0}},
        {"x.svg", {"picture", 0}},
        {"x-record1.svg", {"flight", 1}},
        {"x-record1.svg.svg", {"picture", 1}}},
       {"WARNING:root:Flight record 1 has the file name b'x.svg' of the picture of flight record "
        "0: it goes to b'x-record1.svg'"}},
      {"a picture named as an earlier flight",
       {"x.svg", "x.IGC"},
       {{"x.svg", {"flight", 0}}, {"x.svg.svg", {"picture", 0}}, {"x.IGC", {"flight", 1}}},
       {"ERROR:root:Unable to write the picture {D}/x.svg: it is the flight {D}/x.svg of this run; "
        "left as it is"}},
      {"two flights whose pictures have one name",
       {"x.IGC", "x.LOG"},
       {{"x.IGC", {"flight", 0}}, {"x.svg", {"picture", 0}}, {"x.LOG", {"flight", 1}}},
       {"ERROR:root:Unable to write the picture {D}/x.svg: it is the picture of {D}/x.IGC, drawn "
        "in this run; left as it is"}},
      {"a flight named as its own picture but for the case",
       {"x.SVG"},
       {{"x.SVG", {"flight", 0}}, {"x.SVG.svg", {"picture", 0}}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::DeviceConfig config;
    config.content = sim::defaultContent(c.names.size());
    for (std::size_t r = 0; r < c.names.size(); ++r)
      config.content.flights[r].suggestedFileName = c.names[r];
    start(config);
    TestDir out("pictures");
    const std::string folder = out.path().string();
    log_.clear();
    const auto [status, document] =
        run({"--port", "sim://", "igc_download", folder, "--plot", "--json"});
    EXPECT_EQ(status, 0);
    const json download = json::parse(document);
    EXPECT_EQ(download.at("complete"), true);
    EXPECT_EQ(download.at("flights").size(), c.names.size());
    std::set<std::string> expected;
    for (const auto& [file, shown] : c.files) {
      SCOPED_TRACE(file);
      expected.insert(file);
      const sim::Flight& flight = config_.content.flights[shown.second];
      if (std::string(shown.first) == "flight") {
        EXPECT_EQ(TestDir::read(out / file), flight.igc);
      } else {
        EXPECT_TRUE(TestDir::read(out / file).starts_with(workflow::PICTURE_HEAD));
        const Picture picture = readPicture(out / file);
        ASSERT_TRUE(picture.parsed);
        EXPECT_TRUE(picture.title.starts_with(flight.pilotName)) << picture.title;
      }
    }
    EXPECT_EQ(out.names(), expected);
    std::vector<std::string> lines;
    for (std::string line : c.lines) {
      for (std::size_t at; (at = line.find("{D}")) != std::string::npos;)
        line.replace(at, 3, folder);
      lines.push_back(line);
    }
    std::vector<std::string> said = log_.withPrefix("WARNING:");
    for (const std::string& line : log_.withPrefix("ERROR:"))
      said.push_back(line);
    EXPECT_EQ(said, lines);
  }
}

// Files that are no flight, or hardly one: each gets its verdict or one error line and its exit
// status, is left as it was, and gets no picture unless it has a fix.
TEST_F(FlightCheckE2E, InputThatIsNoFlightGetsItsVerdictOrItsErrorLine) {
  const std::string signedFlight = sim::demoFlight(0).igc;
  std::string nul = signedFlight, latin1 = signedFlight;
  nul.replace(nul.find("Jane Doe"), 8, std::string("Jane\0Doe", 8));
  latin1.replace(latin1.find("Jane Doe"), 8, "J\xe9r\xf4me");
  const std::size_t firstFix = signedFlight.find("\r\nB") + 2;
  const std::string oneFix = signedFlight.substr(0, signedFlight.find("\r\n", firstFix) + 2) +
                             signedFlight.substr(signedFlight.find("\r\nL") + 2);
  enum Kind { file, sparse, missing, directory, device };
  const struct {
    const char* name;
    Kind kind;
    std::string content;
    int status;
    const char* line;  // the first line on standard output, or the error line
    bool picture;
  } cases[] = {
      {"not IGC at all", file, "PK\x03\x04 a zip file\r\n", 1,
       "damaged at line 1: not an IGC file: the first line is not an A record (manufacturer and "
       "recorder id)",
       false},
      {"empty", file, "", 1, "damaged at line 1: not an IGC file: it is empty", false},
      {"64 MiB of zeros, the most a flight may have", sparse, "", 1,
       "damaged at line 1: not an IGC file: the first line is not an A record (manufacturer and "
       "recorder id)",
       false},
      {"NUL in a header", file, nul, 1, "damaged at line 3: control byte 0x00 at column 24", false},
      {"Latin-1 pilot name", file, latin1, 0, INTACT, true},
      {"one fix", file, oneFix, 0, INTACT, true},
      {"missing", missing, "", 2, "ERROR:root:Unable to read {}: No such file or directory", false},
      {"a directory", directory, "", 2, "ERROR:root:Unable to read {}: it is a directory", false},
      {"a device", device, "", 2, "ERROR:root:Unable to read {}: it is a device, not a file",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir("bad-input");
    std::filesystem::path path = dir / "flight.IGC";
    if (c.kind == file) TestDir::write(path, c.content);
    if (c.kind == sparse) {
      TestDir::write(path, "");
      std::filesystem::resize_file(path, std::uintmax_t{64} << 20);
    }
    if (c.kind == directory) std::filesystem::create_directory(path);
    if (c.kind == device) path = "/dev/zero";
    log_.clear();
    const auto [status, out] = run({"igc_check", "--plot", path.string()});
    EXPECT_EQ(status, c.status);
    const std::string line = std::string(c.line);
    if (c.status == 2) {
      const std::string expectedLine =
          line.substr(0, line.find("{}")) + path.string() + line.substr(line.find("{}") + 2);
      EXPECT_EQ(log_.withPrefix("ERROR:"), std::vector<std::string>{expectedLine});
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_TRUE(out.starts_with(path.string() + ": " + line + "\n")) << out;
    if (c.kind == file) {
      EXPECT_EQ(TestDir::read(path), c.content);
    } else {
      EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{64} << 20);
    }
    const auto svg = dir / "flight.svg";
    EXPECT_EQ(std::filesystem::exists(svg), c.picture);
    if (c.picture) {
      EXPECT_TRUE(readPicture(svg).parsed);
    } else {
      EXPECT_NE(out.find(path.string() + ": no picture, the file has no fix\n"), std::string::npos)
          << out;
    }
  }
}

TEST_F(FlightCheckE2E, TheWorstFileDecidesTheExitStatus) {
  TestDir dir("statuses");
  const std::string good = (dir / "good.IGC").string(), open = (dir / "open.IGC").string();
  TestDir::write(good, sim::demoFlight(0).igc);
  std::string unsignedFlight = sim::demoFlight(1).igc;
  TestDir::write(open, unsignedFlight.substr(0, unsignedFlight.find("\r\nG") + 2));
  const std::string missing = (dir / "missing.IGC").string();
  const struct {
    std::vector<std::string> files;
    int status;
  } cases[] = {
      {{good, good}, 0},
      {{good, open}, 1},
      {{open, missing, good}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"igc_check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const auto [status, out] = run(args);
    EXPECT_EQ(status, c.status) << out;
  }
  const auto [status, out] = run({"igc_check", open, missing, good});
  EXPECT_TRUE(
      out.ends_with("3 files: 1 intact with security record, 1 without security record, 0 "
                    "damaged, 1 unreadable\n"))
      << out;
}

// What the verdict claims is what was checked, through the built binary: a fix changed or a B
// line deleted keeps a well-formed file and its G record, whose signature the tool does not check,
// so the verdict says so in words and in the document; without G the picture carries the
// verdict.
TEST_F(FlightCheckE2E, TheVerdictSaysWhatWasChecked) {
  const std::string flight = sim::demoFlight(0).igc;
  // The line of the fix at 09:00:32, as `sed '20s/4652381N/4652382N/'` changes it.
  const std::size_t fix = flight.find("B0900324652381N");
  ASSERT_NE(fix, std::string::npos);
  std::string tampered = flight, deleted = flight;
  tampered[fix + 13] = '2';
  deleted.erase(fix, flight.find("\r\n", fix) + 2 - fix);
  const std::string unsignedFlight = flight.substr(0, flight.find("\r\nG") + 2);
  const std::string title = "Jane Doe \xc2\xb7 ZR7 Demo D-1234 \xc2\xb7 2026-12-01";
  const char* NO_G = "intact but without a security record (G): contests will not accept it";
  const struct {
    const char* name;
    std::string content;
    int status;
    const char* verdict;
    const char* jsonVerdict;
    std::string title;
  } cases[] = {
      {"as recorded", flight, 0, INTACT, "intact_signed", title},
      {"a fix tampered with", tampered, 0, INTACT, "intact_signed", title},
      {"a B line deleted", deleted, 0, INTACT, "intact_signed", title},
      {"without G", unsignedFlight, 1, NO_G, "no_security_record", title + " \xc2\xb7 " + NO_G},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir("verdicts");
    const std::string path = (dir / "flight.IGC").string();
    TestDir::write(path, c.content);
    const std::string tool = std::string(ZORVA_SERIAL_BINARY) + " igc_check ";
    const testsupport::ShellOutcome text = testsupport::shell(tool + "--plot '" + path + "'");
    EXPECT_EQ(text.status, c.status) << text.err;
    ASSERT_FALSE(text.outLines().empty());
    EXPECT_EQ(text.outLines().front(), path + ": " + c.verdict);
    EXPECT_EQ(readPicture(dir / "flight.svg").title, c.title);
    const testsupport::ShellOutcome doc = testsupport::shell(tool + "--json '" + path + "'");
    EXPECT_EQ(doc.status, c.status) << doc.err;
    const json f = json::parse(doc.out).at("files").at(0);
    EXPECT_EQ(f.at("verdict"), c.jsonVerdict);
    EXPECT_EQ(f.at("signature_checked"), false);
  }
}

// Checking reads files and never waits on a port: a stop that comes while a file is read ends
// the check there, before any other file, with no half document.
TEST_F(FlightCheckE2E, AStopEndsTheCheckWithinTheFileBeingRead) {
  const std::string file = (dir_ / "flight.IGC").string();
  const std::string flight = sim::demoFlight(0).igc;
  TestDir::write(file, flight);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    const std::string fifo = (dir_ / "arriving.IGC").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The stop comes while the tool still reads what arrives on the FIFO.
    std::thread sender([&] {
      std::ofstream out(fifo, std::ios::binary);
      out << flight.substr(0, 100) << std::flush;
      serial::requestInterruption();
      out << flight.substr(100);
    });
    std::vector<std::string> args = {"igc_check", fifo, file, file};
    if (json) args.push_back("--json");
    const auto [status, out] = run(args);
    sender.join();
    serial::clearInterruption();
    std::filesystem::remove(fifo);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(out, "");
    EXPECT_EQ(log_.withPrefix("ERROR:").back(), "ERROR:root:Interrupted");
  }
}

// A name with a control byte and a byte that is not UTF-8 reaches no output raw.
TEST_F(FlightCheckE2E, NamesAreShownSafely) {
  const std::string file = (dir_ / "fl\x01ight\xff.IGC").string();
  TestDir::write(file, sim::demoFlight(0).igc);
  const auto [status, out] = run({"igc_check", file});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(
      out.starts_with("b'" + dir_.path().string() + "/fl\\x01ight\\xff.IGC': " + INTACT + "\n"))
      << out;
  const auto [jsonStatus, document] = run({"igc_check", "--json", file});
  EXPECT_EQ(jsonStatus, 0);
  EXPECT_EQ(json::parse(document).at("files")[0].at("file"),
            dir_.path().string() + "/fl\x01ight\xef\xbf\xbd.IGC");
}

}  // namespace
