// zorva-sim as users run it: its devices on pseudo-terminals and TCP ports, reached by the built
// tool directly, as socket:// and through ser2net as rfc2217://; its options and faults, a
// recording played on a real line, and its stop.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/device_content.h"
#include "support/network_servers.h"
#include "support/shell.h"
#include "support/test_dir.h"
#include "support/zorva_sim.h"
#include "zorva/firmware.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Ser2net;
using testsupport::shell;
using testsupport::ShellOutcome;
using testsupport::TestDir;
using testsupport::ZorvaSim;
using Files = std::map<std::string, std::string>;

const std::string TOOL = ZORVA_SERIAL_BINARY;
const std::string SIM = ZORVA_SIM_BINARY;

std::string tool(const std::string& port, const std::string& command) {
  return "'" + TOOL + "' --no-log-file --port '" + port + "' " + command;
}

// The IGC files unit `unit` of zorva-sim's demo devices with `flights` flights serves.
Files unitFiles(std::size_t unit, std::size_t flights) {
  Files files;
  for (const sim::Flight& f : sim::unitContent(sim::defaultContent(flights), unit).flights)
    files[f.suggestedFileName] = f.igc;
  return files;
}

bool tcpPortOpen(const std::string& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port.substr(port.rfind(':') + 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

TEST(ZorvaSim, ServesIndependentUnitsAtOnceAndRemovesItsLinesOnAStop) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    ZorvaSim sim(SIM, {"--count", "3", "flights=2"}, 3);
    ASSERT_EQ(sim.ports().size(), 3u) << sim.err();
    TestDir dir("units");
    // All three at once, each into its own folder.
    std::string jobs;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i + 1);
      fs::create_directory(dir / n);
      jobs += "(" + tool(sim.ports()[i], "igc_download '" + (dir / n).string() + "'") +
              " 2>/dev/null; echo $? > '" + (dir / n).string() + ".status') & ";
    }
    ASSERT_EQ(shell(jobs + "wait").status, 0);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i + 1);
      EXPECT_EQ(TestDir::read(dir / (n + ".status")), "0\n") << "unit " << n;
      EXPECT_EQ(TestDir::contents(dir / n), unitFiles(i + 1, 2)) << "unit " << n;
    }

    // The kernel hands a released pseudo-terminal's number to the next one opened (another test
    // may take it at once), so the line's end shows on a far end held open across the stop.
    std::vector<int> farEnds;
    for (const std::string& port : sim.ports())
      farEnds.push_back(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    const ZorvaSim::Stopped stopped = sim.stop(signal);
    EXPECT_EQ(stopped.status, 0) << sim.err();
    // It ends at once (about 3 ms on an idle machine); the bound only tells a stop from a hang,
    // so that a loaded machine does not fail the run.
    EXPECT_LT(stopped.seconds, 5.0);
    for (std::size_t i = 0; i < farEnds.size(); ++i) {
      ASSERT_GE(farEnds[i], 0) << sim.ports()[i];
      pollfd p{farEnds[i], POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 1) << sim.ports()[i];
      EXPECT_TRUE(p.revents & POLLHUP) << sim.ports()[i] << " is still open at the device's end";
      ::close(farEnds[i]);
    }
    EXPECT_EQ(sim.err(), "");
  }
}

// Each way to reach a device: raw TCP of its own, and ser2net in front of its pseudo-terminal;
// paced or not. Over RFC 2217 the tool's rate changes reach the pseudo-terminal, whose device
// drops bytes at a rate other than its own, so a download proves that they did.
TEST(ZorvaSim, ServesTheToolOverEveryKindOfLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<Ser2net::Kind> server;
    const char* binaryRate;
  } cases[] = {
      {"socket:// of its own", {"--tcp", "0"}, std::nullopt, "57600"},
      {"socket:// of its own, paced", {"--tcp", "0", "--pace"}, std::nullopt, "57600"},
      {"pseudo-terminal, paced", {"--pace"}, std::nullopt, "115200"},
      {"rfc2217:// through ser2net", {}, Ser2net::Kind::rfc2217, "115200"},
      {"socket:// through ser2net", {}, Ser2net::Kind::raw, "57600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("flights=2");
    ZorvaSim sim(SIM, args);
    ASSERT_TRUE(sim.ok()) << sim.err();
    TestDir dir("line");
    std::string port = sim.ports()[0];
    std::optional<Ser2net> server;
    if (c.server) {
      server.emplace(port, 57600, *c.server, dir.path());
      if (!server->ok()) GTEST_SKIP() << server->why();
      port = server->portName();
    }
    fs::create_directory(dir / "flights");
    const ShellOutcome run =
        shell(tool(port, "igc_download --binary_baudrate " + std::string(c.binaryRate) + " '" +
                             (dir / "flights").string() + "'"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TestDir::contents(dir / "flights"), unitFiles(1, 2));
    const bool ownTcp = !c.server && sim.ports()[0].starts_with("socket://");
    server.reset();
    EXPECT_EQ(sim.stop().status, 0) << sim.err();
    if (ownTcp) {
      EXPECT_FALSE(tcpPortOpen(sim.ports()[0])) << "the port is closed with it";
    }
  }
}

// The device's options and faults, parsed as sim:// parses them, and zorva-sim's own errors.
TEST(ZorvaSim, TakesEveryDeviceOptionAndSaysWhyItCannotStart) {
  struct Case {
    std::vector<std::string> args;
    int simStatus;  // -1: it serves
    const char* simText;
    int toolStatus;  // of igc_list on the device it serves
    const char* toolText;
  } cases[] = {
      {{"sim://nack=all"}, -1, "", 1, "Binary communication failed to synchronize"},
      {{"unplug=3"}, -1, "the device went from the line", 3, "device disconnected"},
      {{"nack=x"}, 2, "zorva-sim: bad value for simulator option nack=x", 0, ""},
      {{"blink"}, 2, "zorva-sim: unknown simulator option blink", 0, ""},
      {{"--count", "2", "silent", "gps"}, 2, "--count serves copies of one DEVICE", 0, ""},
      {{"play=/nonexistent/run.rec"},
       2,
       "Unable to play the recording /nonexistent/run.rec",
       0,
       ""},
      {{"--tcp", "70000"}, 2, "--tcp", 0, ""},
      {{"--tcp", "65535", "--count", "2"}, 2, "the devices' ports would go past 65535", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ZorvaSim sim(SIM, c.args);
    if (c.simStatus >= 0) {
      EXPECT_FALSE(sim.ok());
      EXPECT_EQ(sim.wait(), c.simStatus);
      EXPECT_NE(sim.err().find(c.simText), std::string::npos) << sim.err();
      continue;
    }
    ASSERT_TRUE(sim.ok()) << sim.err();
    const ShellOutcome run = shell(tool(sim.ports()[0], "igc_list"));
    EXPECT_EQ(run.status, c.toolStatus) << run.err;
    EXPECT_NE(run.err.find(c.toolText), std::string::npos) << run.err;
    EXPECT_EQ(sim.stop().status, 0);
    EXPECT_NE(sim.err().find(c.simText), std::string::npos) << sim.err();
  }

  // A TCP port another program holds: the line cannot be had.
  ZorvaSim holder(SIM, {"--tcp", "0"});
  ASSERT_TRUE(holder.ok()) << holder.err();
  const std::string taken = holder.ports()[0].substr(holder.ports()[0].rfind(':') + 1);
  ZorvaSim second(SIM, {"--tcp", taken});
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.wait(), 3);
  EXPECT_NE(second.err().find("could not listen on 127.0.0.1:" + taken), std::string::npos)
      << second.err();

  const ShellOutcome help = shell("'" + SIM + "' help");
  EXPECT_EQ(help.status, 0) << help.err;
  for (const char* option : {"nack=N", "unplug=N", "flights=N", "garble_page=P[:N]", "play=FILE"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << " in\n" << help.out;
}

// What unit 2 of two devices served with --store keeps after the jobs of each case: the files it
// took, whole; nothing of an upload cut off or refused; unit 1, sent nothing, keeps nothing. On
// TCP, whose bytes carry no rate: a pseudo-terminal's tool puts its rate back as it closes, which
// may reach the device before its last bytes do.
TEST(ZorvaSim, KeepsWhatEachDeviceTookInItsStore) {
  TestDir dir("store");
  std::string obstacles;
  for (std::size_t i = 0; i < 5000; ++i)
    obstacles.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  TestDir::write(dir / "obstacles.db", obstacles);
  const std::string firmware = TestDir::read(ZORVA_SAMPLE_FIRMWARE);
  const auto entries = zorva::retrieveEntries(firmware);
  ASSERT_TRUE(entries && entries->size() == 1);
  const auto& entry = std::get<zorva::ExtendedEntry>(entries->front());
  ASSERT_TRUE(entry.useIV);
  const std::size_t page = 512;  // the bootloader's
  const Files flashed = {{"flash.bin", std::string(entry.offset, '\xFF') + entry.data.substr(page)},
                         {"flash.iv", entry.data.substr(0, page)}};
  const std::string upload = "upload_obstacle_database '" + (dir / "obstacles.db").string() + "'";
  const std::string safe = "update_fw_safe '" + std::string(ZORVA_SAMPLE_FIRMWARE) + "'";
  const std::string recovery = "update_fw_recovery '" + std::string(ZORVA_SAMPLE_FIRMWARE) + "'";
  const struct {
    const char* device;
    std::vector<std::string> jobs;
    int status;  // of the last job
    Files held;
    bool pty = false;  // served on pseudo-terminals, not TCP
  } cases[] = {
      {"", {upload}, 0, {{"obstacles.db", obstacles}}},
      // The tool sends the one entry it chose as a container of its own: here the sample's bytes.
      {"", {safe, upload}, 0, {{"firmware.fw", firmware}, {"obstacles.db", obstacles}}},
      {"bootloader", {recovery}, 0, flashed},
      {"silent=10", {upload}, 1, {}},  // answers stop in the middle of the pages
      {"bootloader,refuse_page=64:6", {recovery}, 1, {}},  // erased, then cut off
      // The tool puts the slave's own rate back as it closes the port, maybe before the device
      // has read the end marker: it still comes at the rate it was written for.
      {"bootloader", {recovery}, 0, flashed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + (c.pty ? " on a pseudo-terminal" : ""));
    const fs::path store = dir / "devices";
    fs::remove_all(store);
    std::vector<std::string> args{"--count", "2", "--store", store.string(), c.device};
    if (!c.pty) args.insert(args.begin(), {"--tcp", "0"});
    ZorvaSim sim(SIM, args, 2);
    ASSERT_TRUE(sim.ok()) << sim.err();
    int status = 0;
    for (const std::string& job : c.jobs)
      status = shell(tool(sim.ports()[1], job + " --timeout 1")).status;
    EXPECT_EQ(status, c.status);
    // The end marker may still be on its way when the tool is done.
    for (int i = 0; i < 200 && TestDir::contents(store / "2") != c.held; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TestDir::contents(store / "2"), c.held);
    EXPECT_EQ(TestDir::contents(store / "1"), Files{});
    EXPECT_EQ(sim.stop().status, 0) << sim.err();
  }

  // A store that cannot be made: nothing is served.
  TestDir::write(dir / "file", "");
  ZorvaSim blocked(SIM, {"--tcp", "0", "--store", (dir / "file").string()});
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.wait(), 1);
  EXPECT_NE(blocked.err().find("zorva-sim: --store: " + (dir / "file" / "1").string()),
            std::string::npos)
      << blocked.err();
}

TEST(ZorvaSim, PlaysARecordingOnARealLine) {
  TestDir dir("play");
  fs::create_directories(dir / "recorded");
  const std::string record = (dir / "run.rec").string();
  const ShellOutcome recorded =
      shell(tool("sim://flights=2",
                 "--record '" + record + "' igc_download '" + (dir / "recorded").string() + "'"));
  ASSERT_EQ(recorded.status, 0) << recorded.err;

  ZorvaSim sim(SIM, {"play=" + record});
  ASSERT_TRUE(sim.ok()) << sim.err();
  fs::create_directories(dir / "played");
  const ShellOutcome played =
      shell(tool(sim.ports()[0], "igc_download '" + (dir / "played").string() + "'"));
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(TestDir::contents(dir / "played"), TestDir::contents(dir / "recorded"));
  EXPECT_EQ(TestDir::contents(dir / "played"), unitFiles(1, 2));
  EXPECT_EQ(sim.stop().status, 0);
  EXPECT_EQ(sim.err(), "");
}

// zorva-sim stopped in the middle of a download, as a device unplugged: the tool ends with the
// port's exit status and the port's error, then one line that says the port closed and what to
// do (on a pseudo-terminal as an adapter's line, on a TCP port as a serial server's connection),
// and leaves only whole files, the ones its document lists.
TEST(ZorvaSim, StoppedMidTransferLeavesTheToolOnlyWholeFiles) {
  const struct {
    std::vector<std::string> args;
    const char* closed;  // the start of the line after the port's error
  } lines[] = {
      {{"--pace", "flights=20"},
       "INFO:root:The port closed: the adapter was unplugged or lost its power. Plug it in "
       "again; the device was in binary mode and may still be: "},
      {{"--tcp", "0", "--pace", "flights=20"},
       "INFO:root:The port closed: the serial server dropped the connection, or the network "
       "did. Check that the server runs and reaches the device; the device was in binary mode "
       "and may still be: "},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.args.front());
    ZorvaSim sim(SIM, line.args);
    ASSERT_TRUE(sim.ok()) << sim.err();
    TestDir dir("stopped");
    fs::create_directories(dir / "flights");
    const std::string err = (dir / "tool.err").string();
    const std::string script =
        tool(sim.ports()[0], "igc_download --json '" + (dir / "flights").string() + "'") + " >'" +
        (dir / "tool.json").string() + "' 2>'" + err +
        "' & tool=$!; for i in $(seq 1000); do grep -q 'Writing to' '" + err +
        "' && break; sleep 0.01; done; kill " + std::to_string(sim.pid()) + "; wait $tool; echo $?";
    const ShellOutcome run = shell(script);
    EXPECT_EQ(run.out, "3\n") << TestDir::read(err);
    const std::string log = TestDir::read(err);
    const std::size_t exception = log.find("ERROR:root:Exception could not");
    ASSERT_NE(exception, std::string::npos) << log;
    const std::size_t next = log.find('\n', exception);
    ASSERT_NE(next, std::string::npos) << log;
    EXPECT_EQ(log.substr(next + 1, std::string_view(line.closed).size()), line.closed) << log;

    const Files expected = unitFiles(1, 20);
    const Files got = TestDir::contents(dir / "flights");
    EXPECT_FALSE(got.empty()) << "one flight came before the stop";
    EXPECT_LT(got.size(), expected.size());
    for (const auto& [name, content] : got) {
      ASSERT_EQ(expected.count(name), 1u) << name << ": not a flight's file (a temporary one?)";
      EXPECT_EQ(content, expected.at(name)) << name;
    }
    const nlohmann::json doc = nlohmann::json::parse(TestDir::read(dir / "tool.json"));
    EXPECT_EQ(doc.at("complete"), false);
    Files listed;
    for (const nlohmann::json& flight : doc.at("flights")) {
      const std::string name = fs::path(flight.at("file").get<std::string>()).filename().string();
      listed[name] = got.count(name) ? got.at(name) : "";
    }
    EXPECT_EQ(listed, got);
    EXPECT_EQ(sim.wait(), 0) << "it stopped cleanly on the SIGTERM";
  }
}

}  // namespace
