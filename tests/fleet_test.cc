// Fleet runs as users run them: GNU parallel over zorva-sim's devices with the README's recipe
// (scripts/fleet-download, scripts/fleet-demo), two jobs on one port, and the example Ansible
// playbook against localhost. The JSON documents are read with a real parser and the files
// compared with what each device served.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/device_content.h"
#include "support/network_servers.h"
#include "support/shell.h"
#include "support/test_dir.h"
#include "support/zorva_sim.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::shell;
using testsupport::ShellOutcome;
using testsupport::TestDir;
using testsupport::ZorvaSim;
using Files = std::map<std::string, std::string>;

const std::string TOOL = ZORVA_SERIAL_BINARY;
const std::string SIM = ZORVA_SIM_BINARY;
const fs::path SOURCE = ZORVA_SOURCE_DIR;

constexpr std::size_t FLIGHTS = 2;

std::string inQuotes(const fs::path& path) {
  return "'" + path.string() + "'";
}

// What unit `unit` (from 1) of zorva-sim's demo devices serves.
Files unitFiles(std::size_t unit) {
  Files files;
  for (const sim::Flight& f : sim::unitContent(sim::defaultContent(FLIGHTS), unit).flights)
    files[f.suggestedFileName] = f.igc;
  return files;
}

struct Job {
  int exit = -1;
  std::string command;
};

// The rows of a GNU parallel joblog: after the header, tab-separated fields, the seventh the
// exit status and the ninth the command.
std::vector<Job> joblog(const fs::path& file) {
  std::vector<Job> jobs;
  std::istringstream in(TestDir::read(file));
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.starts_with("Seq\tHost")) << line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');)
      fields.push_back(field);
    if (fields.size() < 9) {
      ADD_FAILURE() << "joblog row: " << line;
      continue;
    }
    jobs.push_back({std::stoi(fields[6]), fields[8]});
  }
  return jobs;
}

// The JSON document each job printed, by the port it names; --results keeps each job's
// standard output in a file "stdout".
std::map<std::string, json> documents(const fs::path& results) {
  std::map<std::string, json> docs;
  for (const auto& e : fs::recursive_directory_iterator(results)) {
    if (e.path().filename() != "stdout") continue;
    const std::string text = TestDir::read(e.path());
    if (text.empty()) continue;
    const json doc = json::parse(text);
    docs[doc.at("port").get<std::string>()] = doc;
  }
  return docs;
}

// The folder the recipe downloads a port's flights into: the port's last name.
fs::path flightsOf(const fs::path& dir, const std::string& port) {
  return dir / "flights" / fs::path(port).filename();
}

ShellOutcome fleetDownload(const std::string& arguments) {
  return shell("ZORVA_SERIAL=" + inQuotes(TOOL) + " " +
               inQuotes(SOURCE / "scripts/fleet-download") + " " + arguments);
}

fs::path portsFile(const TestDir& dir, const std::vector<std::string>& ports) {
  std::string text;
  for (const std::string& port : ports)
    text += port + "\n";
  TestDir::write(dir / "ports", text);
  return dir / "ports";
}

// Every job of the run in `dir` succeeded on its port: its document says `status` for every
// flight and `changed` accordingly, and its folder holds what its unit served.
void expectEveryDeviceDone(const TestDir& dir, const std::vector<std::string>& ports,
                           const std::string& status) {
  const std::vector<Job> jobs = joblog(dir / "joblog");
  EXPECT_EQ(jobs.size(), ports.size());
  for (const Job& job : jobs)
    EXPECT_EQ(job.exit, 0) << job.command;
  const auto docs = documents(dir / "results");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i]);
    const Files expected = unitFiles(i + 1);
    EXPECT_EQ(TestDir::contents(flightsOf(dir.path(), ports[i])), expected);
    ASSERT_EQ(docs.count(ports[i]), 1u);
    const json& doc = docs.at(ports[i]);
    EXPECT_EQ(doc.at("format"), 1);
    EXPECT_EQ(doc.at("command"), "igc_download");
    EXPECT_EQ(doc.at("complete"), true);
    EXPECT_EQ(doc.at("changed"), status == "new");
    ASSERT_EQ(doc.at("flights").size(), FLIGHTS);
    for (const json& flight : doc.at("flights")) {
      EXPECT_EQ(flight.at("status"), status);
      const fs::path file = flight.at("file").get<std::string>();
      EXPECT_EQ(file.parent_path(), flightsOf(dir.path(), ports[i]));
      EXPECT_EQ(expected.count(file.filename().string()), 1u) << file;
      if (status == "new") {
        EXPECT_EQ(flight.at("size"), expected.at(file.filename().string()).size()) << file;
      }
    }
  }
}

TEST(Fleet, EightDevicesAllDoneThenNothingNewOnTheSecondRun) {
  ZorvaSim sim(SIM, {"--count", "8", "flights=2"}, 8);
  ASSERT_EQ(sim.ports().size(), 8u) << sim.err();
  TestDir dir("fleet");
  const fs::path ports = portsFile(dir, sim.ports());

  const ShellOutcome first = fleetDownload(inQuotes(dir.path()) + " @" + inQuotes(ports));
  EXPECT_EQ(first.status, 0) << first.err;
  {
    SCOPED_TRACE("first run");
    expectEveryDeviceDone(dir, sim.ports(), "new");
  }
  // The ports as arguments: each a port, none read as a list of ports.
  std::string arguments;
  for (const std::string& port : sim.ports())
    arguments += " " + inQuotes(port);
  const ShellOutcome second = fleetDownload(inQuotes(dir.path()) + arguments);
  EXPECT_EQ(second.status, 0) << second.err;
  SCOPED_TRACE("second run");
  expectEveryDeviceDone(dir, sim.ports(), "skipped");
  const std::vector<std::string> lines = second.outLines();
  ASSERT_EQ(lines.size(), 9u) << second.out;
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(lines[i].starts_with(sim.ports()[i] + ": ")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(": 0 new, 2 skipped, 0 failed; exit 0")) << lines[i];
  }
  EXPECT_EQ(lines[8],
            "fleet-download: 8 ports, 8 done, 0 failed; joblog " + (dir / "joblog").string());
}

// A list of ports given without its @ is refused before anything runs: a port is never a file.
TEST(Fleet, AListOfPortsNeedsItsAt) {
  TestDir dir("fleet-list");
  const fs::path ports = portsFile(dir, {"/dev/ttyUSB0"});
  const ShellOutcome run = fleetDownload(inQuotes(dir / "run") + " " + inQuotes(ports));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("write @" + ports.string()), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "run"));
}

// A device that fails mid-download (it refuses ten frames in a row, as one that stops answering
// for a while, without the minutes of timeouts of a silent one) and a port that is not there fail
// their own jobs only, each with the exit status of its class and nothing written; the retry
// runs those two alone, and this time the device gives its flights.
TEST(Fleet, FailedJobsFailAloneAndTheRetryRunsOnlyThem) {
  std::vector<std::string> devices(8, "flights=2");
  devices[3] = "flights=2,nack=9-18";
  ZorvaSim sim(SIM, devices, 8);
  ASSERT_EQ(sim.ports().size(), 8u) << sim.err();
  TestDir dir("fleet-fail");
  const std::string failing = sim.ports()[3];
  const std::string missing = "/dev/zorva-no-such-port";
  std::vector<std::string> ports = sim.ports();
  ports.push_back(missing);

  const ShellOutcome run =
      fleetDownload(inQuotes(dir.path()) + " @" + inQuotes(portsFile(dir, ports)));
  EXPECT_EQ(run.status, 2) << "GNU parallel counts the failed jobs";
  // One line per port in the order given, the failed ones with their exit status and ERROR line.
  const std::vector<std::string> lines = run.outLines();
  ASSERT_EQ(lines.size(), 10u) << run.out;
  EXPECT_TRUE(lines[3].starts_with(failing + ": ")) << lines[3];
  EXPECT_NE(lines[3].find("; exit 1: "), std::string::npos) << lines[3];
  EXPECT_TRUE(lines[8].starts_with(missing + ": -: no flights read; exit 3: Unable to open serial"))
      << lines[8];
  EXPECT_EQ(lines[0], sim.ports()[0] +
                          ": ZRV 1234 (ZORVA,ZR7-100, firmware 4.2.0): 2 new, 0 "
                          "skipped, 0 failed; exit 0");
  EXPECT_EQ(lines[9],
            "fleet-download: 9 ports, 7 done, 2 failed; joblog " + (dir / "joblog").string());
  const auto on = [](const std::string& port) {
    return [port](const Job& job) {
      return job.command.find("--port " + port + " ") != std::string::npos;
    };
  };
  const std::vector<Job> jobs = joblog(dir / "joblog");
  ASSERT_EQ(jobs.size(), 9u);
  for (const Job& job : jobs)
    EXPECT_EQ(job.exit, on(failing)(job) ? 1 : on(missing)(job) ? 3 : 0) << job.command;
  EXPECT_EQ(TestDir::contents(flightsOf(dir.path(), failing)), Files{});
  EXPECT_EQ(TestDir::contents(flightsOf(dir.path(), missing)), Files{});
  for (std::size_t i = 0; i < sim.ports().size(); ++i) {
    if (i != 3) {
      EXPECT_EQ(TestDir::contents(flightsOf(dir.path(), sim.ports()[i])), unitFiles(i + 1));
    }
  }
  const auto docs = documents(dir / "results");
  EXPECT_EQ(docs.count(failing) + docs.count(missing), 0u) << "nothing was written on them";

  const ShellOutcome retry = fleetDownload("--retry-failed " + inQuotes(dir.path()));
  EXPECT_EQ(retry.status, 1) << "the port is still not there";
  EXPECT_NE(retry.out.find("fleet-download: 9 ports, 8 done, 1 failed;"), std::string::npos)
      << retry.out;
  const std::vector<Job> after = joblog(dir / "joblog");
  ASSERT_EQ(after.size(), 11u) << "two jobs more";
  EXPECT_EQ(std::count_if(after.begin(), after.end(), on(failing)), 2);
  EXPECT_EQ(std::count_if(after.begin(), after.end(), on(missing)), 2);
  for (auto job = after.begin() + 9; job != after.end(); ++job)
    EXPECT_EQ(job->exit, on(failing)(*job) ? 0 : 3) << job->command;
  EXPECT_EQ(TestDir::contents(flightsOf(dir.path(), failing)), unitFiles(4));
  EXPECT_EQ(documents(dir / "results").at(failing).at("changed"), true);
}

// The second job on a port that one holds ends at once with the holder named; the holder's
// download is whole. The device is paced so that the first holds the port long enough.
TEST(Fleet, ASecondJobOnAHeldPortNamesTheHolderAndLeavesItsFilesAlone) {
  ZorvaSim sim(SIM, {"--pace", "flights=2"});
  ASSERT_TRUE(sim.ok()) << sim.err();
  TestDir dir("busy");
  fs::create_directories(dir / "first");
  fs::create_directories(dir / "second");
  const std::string port = sim.ports()[0];
  const auto download = [&](const std::string& name) {
    return inQuotes(TOOL) + " --port " + port + " igc_download --json " + inQuotes(dir / name) +
           " >" + inQuotes(dir / (name + ".json")) + " 2>" + inQuotes(dir / (name + ".err"));
  };
  const std::string script =
      download("first") + " & first=$!; echo $first >" + inQuotes(dir / "first.pid") +
      "; for i in $(seq 500); do grep -q synchronized " + inQuotes(dir / "first.err") +
      " && break; sleep 0.01; done; " + download("second") + "; echo $? >" +
      inQuotes(dir / "second.status") + "; wait $first; echo $? >" + inQuotes(dir / "first.status");
  ASSERT_EQ(shell(script).status, 0);

  const std::string holder = TestDir::read(dir / "first.pid");
  ASSERT_FALSE(holder.empty());
  EXPECT_EQ(TestDir::read(dir / "second.status"), "3\n");
  const std::string err = TestDir::read(dir / "second.err");
  EXPECT_NE(err.find("busy"), std::string::npos) << err;
  EXPECT_NE(err.find("zorva-serial (pid " + holder.substr(0, holder.size() - 1) + ")"),
            std::string::npos)
      << err;
  EXPECT_EQ(TestDir::read(dir / "second.json"), "");
  EXPECT_EQ(TestDir::contents(dir / "second"), Files{});

  EXPECT_EQ(TestDir::read(dir / "first.status"), "0\n") << TestDir::read(dir / "first.err");
  EXPECT_EQ(TestDir::contents(dir / "first"), unitFiles(1));
  const json doc = json::parse(TestDir::read(dir / "first.json"));
  EXPECT_EQ(doc.at("changed"), true);
}

TEST(Fleet, TheDemoPrintsOneSummaryLine) {
  const ShellOutcome demo = shell("ZORVA_SERIAL=" + inQuotes(TOOL) + " ZORVA_SIM=" + inQuotes(SIM) +
                                  " " + inQuotes(SOURCE / "scripts/fleet-demo") + " 2 flights=2");
  EXPECT_EQ(demo.status, 0) << demo.err;
  // The line as the demo promises it: the counts, then the times with two decimals.
  int n = 0, done = 0, failed = 0;
  double wall = 0, one = 0;
  ASSERT_EQ(std::sscanf(demo.out.c_str(),
                        "fleet: %d devices, %d done, %d failed, wall %lf s, one device %lf s", &n,
                        &done, &failed, &wall, &one),
            5)
      << demo.out;
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "fleet: 2 devices, 2 done, 0 failed, wall %.2f s, one device %.2f s\n", wall, one);
  EXPECT_EQ(demo.out, expected);
  EXPECT_GT(wall, 0);
  EXPECT_GT(one, 0);
}

// --keep leaves the run in a folder of its own: a folder that holds anything, or a file, is
// refused with what to give instead, and keeps every file it held.
TEST(Fleet, TheDemoKeepsItsRunOnlyWhereNothingIsYet) {
  const TestDir dir("fleet-keep");
  fs::create_directory(dir / "full");
  TestDir::write(dir / "full" / "logbook.txt", "the season's flights");
  TestDir::write(dir / "file.txt", "not a folder");
  const struct {
    std::string keep;
    const char* why;
  } cases[] = {
      {(dir / "full").string(), "holds files already; nothing was deleted"},
      {(dir / "file.txt").string(), "is not a folder; nothing was changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    const ShellOutcome demo = shell(
        "ZORVA_SERIAL=" + inQuotes(TOOL) + " ZORVA_SIM=" + inQuotes(SIM) + " " +
        inQuotes(SOURCE / "scripts/fleet-demo") + " --keep " + inQuotes(c.keep) + " 2 flights=2");
    EXPECT_EQ(demo.status, 2);
    EXPECT_EQ(demo.out, "");
    EXPECT_EQ(demo.err, "fleet-demo: --keep " + c.keep + " " + c.why +
                            ": give a folder that does not exist yet or is empty, or leave --keep "
                            "out for a temporary one\n");
  }
  EXPECT_EQ(TestDir::contents(dir / "full"), (Files{{"logbook.txt", "the season's flights"}}));
  EXPECT_EQ(TestDir::read(dir / "file.txt"), "not a folder");
}

struct PlaybookRun {
  int status = -1;
  std::string out;
  std::vector<std::string> downloads;  // the lines of the download task, one per port
  std::vector<std::string> reported;   // the ports whose new flights the play listed
  std::vector<std::string> failures;   // the lines of the task that names the failed ports
  int changed = -1;                    // the recap's count of changed tasks
  int failed = -1;
};

// examples/ansible/download-flights.yml against localhost, as a user runs it.
PlaybookRun runPlaybook(const TestDir& dir, const std::vector<std::string>& ports) {
  json vars = {{"zorva_serial", TOOL},
               {"zorva_ports", ports},
               {"flights_dir", (dir / "flights").string()},
               {"ansible_python_interpreter", "/usr/bin/python3"}};
  TestDir::write(dir / "vars.json", vars.dump());
  fs::create_directories(dir / "ansible-tmp");
  const ShellOutcome o =
      shell("ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=" + inQuotes(dir / "ansible-tmp") +
            " ANSIBLE_REMOTE_TEMP=" + inQuotes(dir / "ansible-tmp") +
            " ansible-playbook -i localhost, -c local " +
            inQuotes(SOURCE / "examples/ansible/download-flights.yml") + " -e @" +
            inQuotes(dir / "vars.json"));
  PlaybookRun run{o.status, o.out + o.err, {}, {}, {}, -1, -1};
  std::string task;
  for (const std::string& line : o.outLines()) {
    if (line.starts_with("TASK [")) task = line.substr(6, line.find(']') - 6);
    const std::size_t item = line.find(" => (item=");
    if (task == "Download the new flights" && item != std::string::npos)
      run.downloads.push_back(line);
    if (task == "The new flights" && item != std::string::npos)
      run.reported.push_back(line.substr(item + 10, line.find(')', item) - item - 10));
    if (task == "The ports that failed" && line.starts_with("failed: "))
      run.failures.push_back(line);
    // "localhost                  : ok=5    changed=2    unreachable=0    failed=0 ..."
    if (line.starts_with("localhost ") && line.find(": ok=") != std::string::npos) {
      const auto count = [&](const std::string& name) {
        const std::size_t at = line.find(" " + name + "=");
        return at == std::string::npos ? -1 : std::stoi(line.substr(at + name.size() + 2));
      };
      run.changed = count("changed");
      run.failed = count("failed");
    }
  }
  return run;
}

TEST(Fleet, ThePlaybookReportsChangedOnlyWhenADeviceHadNewFlights) {
  if (testsupport::findProgram("ansible-playbook").empty()) {
    GTEST_SKIP() << "ansible-playbook is not installed (scripts/bootstrap --test installs it)";
  }
  ZorvaSim sim(SIM, {"--count", "2", "flights=2"}, 2);
  ASSERT_EQ(sim.ports().size(), 2u) << sim.err();
  TestDir dir("ansible");
  const auto downloadLines = [&](const char* state) {
    std::vector<std::string> lines;
    for (const std::string& port : sim.ports())
      lines.push_back(std::string(state) + ": [localhost] => (item=" + port + ")");
    return lines;
  };

  const PlaybookRun first = runPlaybook(dir, sim.ports());
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.downloads, downloadLines("changed")) << first.out;
  EXPECT_GT(first.changed, 0) << first.out;
  EXPECT_EQ(first.failed, 0) << first.out;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(TestDir::contents(dir / "flights" / fs::path(sim.ports()[i]).filename()),
              unitFiles(i + 1));
  }

  const PlaybookRun second = runPlaybook(dir, sim.ports());
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.downloads, downloadLines("ok")) << second.out;
  EXPECT_EQ(second.changed, 0) << second.out;
  EXPECT_EQ(second.failed, 0) << second.out;
}

// A device that fails and a port that is not there: the good ports' flights are downloaded and
// reported, each bad port is named with its exit status and ERROR line, and the play fails.
TEST(Fleet, ThePlaybookReportsTheGoodPortsAndNamesEachFailedOne) {
  if (testsupport::findProgram("ansible-playbook").empty()) {
    GTEST_SKIP() << "ansible-playbook is not installed (scripts/bootstrap --test installs it)";
  }
  ZorvaSim sim(SIM, {"flights=2", "flights=2,nack=9-18", "flights=2"}, 3);
  ASSERT_EQ(sim.ports().size(), 3u) << sim.err();
  TestDir dir("ansible-fail");
  const std::string failing = sim.ports()[1];
  const std::string missing = "/dev/zorva-no-such-port";
  std::vector<std::string> ports = sim.ports();
  ports.push_back(missing);

  const PlaybookRun run = runPlaybook(dir, ports);
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_EQ(run.failed, 1) << run.out;
  EXPECT_EQ(run.reported, (std::vector<std::string>{sim.ports()[0], sim.ports()[2]})) << run.out;
  EXPECT_EQ(TestDir::contents(dir / "flights" / fs::path(sim.ports()[0]).filename()), unitFiles(1));
  EXPECT_EQ(TestDir::contents(dir / "flights" / fs::path(sim.ports()[2]).filename()), unitFiles(3));
  ASSERT_EQ(run.failures.size(), 2u) << run.out;
  EXPECT_NE(run.failures[0].find("(item=" + failing + ": exit status 1: "), std::string::npos)
      << run.failures[0];
  EXPECT_NE(run.failures[1].find("(item=" + missing + ": exit status 3: Unable to open serial"),
            std::string::npos)
      << run.failures[1];
}

}  // namespace
