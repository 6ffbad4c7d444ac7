// Runs the built zorva-serial binary as a user would and checks its output and exit status.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/firmware_fixture.h"
#include "support/shape.h"
#include "support/shell.h"
#include "support/test_dir.h"
#include "zorva/firmware.h"

namespace {

using Outcome = testsupport::ShellOutcome;

// Every line of `text` without the time its job took.
std::string withoutJobTimes(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    out += testsupport::withoutJobTime(line) + "\n";
  return out;
}

// Standard input is /dev/null, so a command that reads it meets the end of input and cannot hang
// the test. The arguments go into a shell command line unquoted: a path with a blank in it would
// be split, and a redirection or a second option can be passed in the same string.
Outcome runTool(const std::string& args) {
  return testsupport::shell(std::string(ZORVA_SERIAL_BINARY) + " " + args + " </dev/null");
}

TEST(Cli, HelpAndVersion) {
  const Outcome help = runTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("ZORVA Serial Utility 1.4.5."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Baud rate, bits per second, defaults to 57600"), std::string::npos);
  EXPECT_NE(
      help.out.find("COM port. Typically COMX on Window, /dev/ttyUSB0 on Unix. Default COM1."),
      std::string::npos);
  EXPECT_NE(help.out.find("reset_device"), std::string::npos);
  EXPECT_NE(help.out.find("Resets the device."), std::string::npos);

  const Outcome version = runTool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.4.5"), std::string::npos);
}

// No port is named here, so a command line that got past the parser would go on to the default
// COM1, which does not open on this system, and end with status 3. Status 2 without the "Unable to
// open serial" line shows that the parser stopped it first.
TEST(Cli, UsageErrorsExitTwo) {
  for (const char* args : {"", "no_such_command", "--speed fast reset_device",
                           "--no-such-option reset_device", "reset_device extra"}) {
    const Outcome o = runTool(args);
    EXPECT_EQ(o.status, 2) << args << "\n" << o.err;
    EXPECT_EQ(o.err.find("Unable to open serial"), std::string::npos) << args;
  }
}

// A missing path and a path of the wrong kind are found while the command line is read, which
// makes them usage errors with status 2. The tool's own binary serves as a file that is certain to
// exist where a directory is wanted.
TEST(Cli, InputFileAndDirectoryThatAreNotThereOrTheOtherKindExitTwo) {
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {"fw_info /no/such.fw", "file: File does not exist: /no/such.fw"},
      {"fw_info /tmp", "file: File is actually a directory: /tmp"},
      {"igc_download /no/such", "directory: Directory does not exist: /no/such"},
      {"igc_download " ZORVA_SERIAL_BINARY,
       "directory: Directory is actually a file: " ZORVA_SERIAL_BINARY},
  };
  for (const auto& c : cases) {
    const Outcome o = runTool(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    // The first line alone is compared, as more text may follow it. Without a newline find() gives
    // npos and substr() takes the whole text.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.error) << c.args;
  }
}

TEST(Cli, PortThatCannotBeOpenedGivesOneLineAndExitThree) {
  const Outcome o = runTool("--port /dev/zorva-no-such-port reset_device");
  EXPECT_EQ(o.status, 3);
  // ASSERT and not EXPECT, because the next check indexes the first line and must not run on an
  // empty list.
  ASSERT_FALSE(o.errLines().empty()) << o.err;
  EXPECT_TRUE(o.errLines()[0].starts_with("ERROR:root:Unable to open serial: ")) << o.err;
  EXPECT_NE(o.err.find("No such file or directory"), std::string::npos) << o.err;
  // The one error line, then hints: which ports exist here (this machine's, whatever they are).
  for (std::size_t i = 1; i < o.errLines().size(); ++i) {
    EXPECT_TRUE(o.errLines()[i].starts_with("INFO:root:")) << o.err;
  }
  // Which ports exist depends on the machine, so either form of the hint is accepted, but one of
  // them has to be there.
  EXPECT_TRUE(o.err.find("INFO:root:Serial ports found:\n") != std::string::npos ||
              o.err.find("INFO:root:No serial port found\n") != std::string::npos)
      << o.err;
}

TEST(Cli, WindowsPortNameOnLinuxGetsAHint) {
  const Outcome o = runTool("--port COM1 reset_device");
  EXPECT_EQ(o.status, 3);
  ASSERT_GE(o.errLines().size(), 2u) << o.err;
  // The whole text is compared: the system's reason for the failure comes first, and the hint
  // about the foreign port name follows as a line of its own.
  EXPECT_EQ(o.errLines()[0],
            "ERROR:root:Unable to open serial: could not open port COM1: No such file or "
            "directory");
  EXPECT_EQ(o.errLines()[1],
            "INFO:root:COM1 is a Windows port name; ports here are named like /dev/ttyUSB0");
}

// Both descriptors are opened close-on-exec, so the tool started by the shell does not inherit
// them and this process is the one holder it can find. O_NOCTTY keeps the pseudo-terminal from
// becoming the controlling terminal of the test.
TEST(Cli, BusyPortNamesTheProgramThatHoldsIt) {
  // This test process holds a pseudo-terminal the way another program would hold an adapter.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string at once, because ptsname() returns a static buffer that a later call may
  // overwrite.
  const std::string slave = ::ptsname(master);
  const int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock belongs to the open descriptor and ends when it is closed, so it has to stay open
  // until the tool has run. LOCK_NB makes a lock held elsewhere fail the test at once; without it
  // the call would wait.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  const Outcome o = runTool("--port " + slave + " reset_device");
  ::close(held);
  ::close(master);
  EXPECT_EQ(o.status, 3);
  // The hint holds the process name and pid of this test. The name cli_test comes from the test's
  // executable, so building it under another name changes the expected text.
  EXPECT_EQ(o.errLines(), (std::vector<std::string>{
                              "ERROR:root:Unable to open serial: could not open port " + slave +
                                  ": Device or resource busy",
                              "INFO:root:Another program holds " + slave + ": cli_test (pid " +
                                  std::to_string(::getpid()) + "); close it and try again"}));
}

TEST(Cli, ListPortsAlwaysSucceeds) {
  // The ports are this machine's; every line names a device node, and none is a pseudo-terminal.
  const Outcome o = runTool("list_ports");
  EXPECT_EQ(o.status, 0) << o.err;
  std::istringstream out(o.out);
  for (std::string line; std::getline(out, line);) {
    EXPECT_TRUE(line.starts_with("/dev/")) << line;
    EXPECT_FALSE(line.starts_with("/dev/pts/")) << line;
  }
  // An empty list is a success too: standard output stays empty for a script to read, and the
  // explanation goes to standard error.
  if (o.out.empty()) {
    EXPECT_EQ(o.err, "INFO:root:No serial port found\n");
  }
}

// COM1 cannot be opened here, so the run ends with status 3. The debug line printed before the
// attempt is what shows the port and rate chosen when neither option is given.
TEST(Cli, DefaultsAreCom1At57600) {
  const Outcome o = runTool("--verbose reset_device");
  EXPECT_EQ(o.status, 3);
  ASSERT_FALSE(o.errLines().empty());
  EXPECT_EQ(o.errLines()[0], "DEBUG:root:Opening port COM1 at 57600 bit/s");
  EXPECT_NE(o.err.find("ERROR:root:Unable to open serial: "), std::string::npos);
}

TEST(Cli, ResetDeviceAgainstTheSimulatedDevice) {
  const Outcome ok = runTool("--port sim:// reset_device");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("INFO:root:Resetting device"), std::string::npos) << ok.err;
}

TEST(Cli, SerialErrorInTheMiddleOfACommandExitsThree) {
  // The simulated adapter vanishes at the third ping, and in the middle of a download after the
  // link moved to another rate: the line after the port's error says the port closed, and that
  // the device may stay in binary mode, at that rate. The job's closing line comes last, after
  // the port's own lines.
  const struct {
    // unplug=N makes the simulated adapter vanish at request N. In the download, request 9 is the
    // one for flash page 1, so a single page has arrived by then: 512 bytes of 4 * 512 = 2.0 KiB.
    const char* args;
    const char* hint;
    const char* closing;
  } cases[] = {
      {"--port sim://unplug=3 reset_device",
       "INFO:root:The port closed: the adapter was unplugged or lost its power. Plug it in again; "
       "the device was in binary mode and may still be: once the port is back, run reset_device, "
       "or power the device off and on, before another command",
       "INFO:root:Device not reset: the port failed before the exit frame was acknowledged"},
      {"--port sim://unplug=9 flash_download /dev/null --binary_baudrate 115200",
       "INFO:root:The port closed: the adapter was unplugged or lost its power. Plug it in again; "
       "the device was in binary mode at 115200 bit/s and may still be: once the port is back, "
       "run reset_device with --speed 115200, or power the device off and on, before another "
       "command",
       "INFO:root:Flash image not written: 512 B of 2.0 KiB (4 pages of 512 bytes) received in "
       "T; /dev/null left as it was"},
  };
  for (const auto& c : cases) {
    const Outcome o = runTool(c.args);
    EXPECT_EQ(o.status, 3) << o.err;
    const std::vector<std::string> lines = o.errLines();
    // The last three lines are looked at from the end: the port's error, the hint and the closing
    // line of the job. Fewer lines would make the indexes below wrap round, as size() is unsigned.
    ASSERT_GE(lines.size(), 3u) << o.err;
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("ERROR:root:Exception ")) << o.err;
    EXPECT_EQ(lines[lines.size() - 2], c.hint);
    // The time a job took differs from run to run; withoutJobTime() leaves a T in its place, as in
    // the expected "received in T".
    EXPECT_EQ(testsupport::withoutJobTime(lines.back()), c.closing);
  }
}

// A line a user cannot act on alone (a request that got no acknowledgement, a selection that got
// only damaged answers, a bootloader of no known device; a port error above) is followed by one
// line that says what happened and what to do: a device that refuses the rate change (the
// transfer goes on at --speed), a flash page or the database at its commit, one that answers only
// damaged frames, at --speed and after the link moved to another rate.
TEST(Cli, FailureLinesAreFollowedByWhatHappenedAndWhatToDo) {
  testsupport::TestDir dir("follow-up");
  testsupport::TestDir::write(dir / "obstacles.db", std::string(700, 'o'));
  testsupport::TestDir::write(dir / "update.fw", testsupport::simulatedDeviceFirmware());
  const std::string db = (dir / "obstacles.db").string();
  const std::string fw = (dir / "update.fw").string();
  const std::string flights = dir.path().string();
  // Binary frames count from 1: five pings, the rate change, then the command's requests.
  const struct {
    // Each range of refused or damaged requests is ten long, as many as the tool tries, so one
    // request uses up all its attempts: nack=6-15 hits the rate change alone, and the requests
    // after it succeed. In a flash download pages 0, 1 and 2 are requests 8, 9 and 10 if nothing
    // is repeated. Status 0 marks the failures a command survives, such as a refused rate change,
    // after which it goes on at the old rate.
    std::string args;
    int status;
    std::string line;  // the line a user cannot act on alone
    std::string next;  // the line right after it
  } cases[] = {
      {"--port sim://nack=6-15 flash_download /dev/null --binary_baudrate 115200", 0,
       "ERROR:root:Maximum number of retries reached for sendFrame",
       "INFO:root:No acknowledgement of the baud-rate change after 10 attempts: the device "
       "refused all 10. The device does not take 115200 bit/s: the link stays at 57600 bit/s (a "
       "lower --binary_baudrate avoids the refusal)"},
      {"--port sim://nack=10-19 flash_download /dev/null", 1,
       "ERROR:root:Maximum number of retries reached for sendFrame",
       "INFO:root:No acknowledgement of flash page 2 after 10 attempts: the device refused all "
       "10. The device refuses flash page 2: power it off and on, and run the command again"},
      {"--port sim://corrupt=9-18 flash_download /dev/null --binary_baudrate 115200", 1,
       "ERROR:root:Maximum number of retries reached for sendFrame",
       "INFO:root:No acknowledgement of flash page 1 after 10 attempts: the device answered all "
       "10 with damaged, cut-off or late frames. Check the cable and its plugs, or give a lower "
       "--binary_baudrate than 115200"},
      {"--port sim://corrupt=1-10 reset_device", 0,
       "ERROR:root:Maximum number of retries reached for sendFrame",
       "INFO:root:No acknowledgement of the ping after 10 attempts: the device answered all 10 "
       "with damaged, cut-off or late frames. Check the cable and its plugs, and that --speed "
       "57600 is the rate the device uses"},
      {"--port sim://flash_answer=100 flash_download /dev/null", 1,
       "ERROR:root:Maximum number of retries reached for sendFrame",
       "INFO:root:No acknowledgement of flash page 0 after 10 attempts: the device acknowledged "
       "all 10 without what was asked (the line after says what came). The device's answers are "
       "whole but do not fit the request: power it off and on and run the command again; if they "
       "still do not fit, its firmware does not match this tool"},
      {"--port sim://nack=9-18 upload_obstacle_database " + db, 1,
       "ERROR:root:Maximum number of retries reached for sendFrame",
       "INFO:root:No acknowledgement of the commit after 10 attempts: the device refused all 10. "
       "The device found the database unfit when it checked it at the commit: check the file, "
       "and run the command again"},
      {"--port sim://corrupt=7-16 igc_download " + flights + " --binary_baudrate 115200", 1,
       "ERROR:root:Flight record 0 could not be selected: 10 garbled answers",
       "INFO:root:Check the cable and its plugs, or give a lower --binary_baudrate than 115200"},
      {"--port sim://bootloader,id=Z update_fw_recovery " + fw, 1,
       "ERROR:root:Unknown device id b'Z'",
       "INFO:root:The bootloader names a device that this tool does not know (its ids are those "
       "of the ZORVA family, K for zorva7): nothing was written. Check that the port leads to a "
       "ZORVA device, and power it off and on to leave the bootloader; a newer device needs a "
       "newer zorva-serial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = runTool(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    const std::vector<std::string> lines = o.errLines();
    // The line is searched for by its full text, since the number of progress lines before it is
    // not fixed here. What the test pins is that the explanation follows directly.
    const auto line = std::find(lines.begin(), lines.end(), c.line);
    ASSERT_NE(line, lines.end()) << o.err;
    // line[1] below reads the element after the match, so there has to be one.
    ASSERT_NE(line + 1, lines.end()) << o.err;
    EXPECT_EQ(line[1], c.next);
  }
}

TEST(Cli, FwInfoShowsTheEntriesWithoutAPort) {
  // The pid in the name keeps test processes that run at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("zorva-cli-fw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  zorva::ExtendedEntry ext;
  ext.deviceDescriptor = "zorva7";
  ext.extendedInfo = "DeviceName=Kyrvalon";
  ext.data = "firmware";
  zorva::StandardEntry standard;
  standard.deviceDescriptor = "zorva31";
  // Writes one file and returns its path. The stream is a temporary that is destroyed at the end
  // of its statement, which flushes and closes the file before the tool gets to read it.
  const auto write = [&dir](const char* name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  const std::string good =
      write("good.fw", *zorva::FirmwareWriter().generateFirmware({ext, standard}));
  const std::string garbage = write("garbage.fw", "not a firmware container");

  // The port named is never opened.
  const Outcome ok = runTool("--port /dev/zorva-no-such-port fw_info " + good);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  // The numbers follow from the layout: the first entry starts at 12 and the second at 304, so the
  // first takes 292 bytes and the second the remaining 92 of the 396. A change to the size of a
  // header or of the data above shifts them.
  EXPECT_TRUE(
      ok.out.starts_with("Container of 396 bytes: 2 entries listed, 2 usable\n"
                         "Entry 1 at address 12: usable\n"))
      << ok.out;
  EXPECT_NE(ok.out.find("Entry 2 at address 304: usable\n  type:                 standard (0)\n"
                        "  platform:             b'zorva31'\n"),
            std::string::npos)
      << ok.out;

  const Outcome bad = runTool("fw_info " + garbage);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  // 6E 6F are the letters "no" at the start of the garbage text. A file that can be read but holds
  // no container gives status 1, while the missing file below is a usage error with status 2.
  EXPECT_EQ(bad.errLines(), std::vector<std::string>{
                                "ERROR:root:Cannot read firmware container " + garbage +
                                ": bad magic: the file begins 6E 6F, a container begins AB 23"});

  const Outcome missing = runTool("fw_info " + (dir / "missing.fw").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");

  // Every entry failing its CRC: fw_info names each and exits 1; both updates refuse the file
  // with the same lines before the port opens, so a port that does not exist still gives them.
  std::string damaged = *zorva::FirmwareWriter().generateFirmware({ext, standard});
  // Flips one bit behind the header of each entry. The headers and the container's magic stay
  // whole, so the entries can still be listed and it is their CRC that no longer matches.
  for (const auto& e : zorva::inspectContainer(damaged).entries)
    damaged[e.address + zorva::ENTRY_HEADER_SIZE + 40] ^= 1;
  const std::string badCrc = write("badcrc.fw", damaged);
  const std::vector<std::string> entries = {
      "Entry 1 at address 12: left out, CRC mismatch",
      "Entry 2 at address 304: left out, CRC mismatch",
  };
  const Outcome info = runTool("fw_info " + badCrc);
  EXPECT_EQ(info.status, 1);
  for (const std::string& line : entries)
    EXPECT_NE(info.out.find(line + "\n"), std::string::npos) << info.out;
  // Standard output still lists both entries with their reasons; standard error has the conclusion
  // in a single line.
  EXPECT_EQ(info.errLines(), std::vector<std::string>{"ERROR:root:Firmware container " + badCrc +
                                                      " fits no device: no entry can be used"});
  // The JSON form has to tell the same story as the text: the reason inside the document, and the
  // same status 1.
  const Outcome document = runTool("fw_info --json " + badCrc);
  EXPECT_EQ(document.status, 1);
  EXPECT_NE(document.out.find("\"left_out_because\":\"CRC mismatch\""), std::string::npos)
      << document.out;
  // Both updates are given a port that does not exist. An attempt to open it would end with status
  // 3, so status 2 shows that the file was judged first.
  for (const std::string command : {"update_fw_safe", "update_fw_recovery --rts_dtr_reset"}) {
    const Outcome update = runTool("--port /dev/zorva-no-such-port " + command + " " + badCrc);
    EXPECT_EQ(update.status, 2) << command;
    const std::vector<std::string> lines = update.errLines();
    // Exactly four lines: the summary, one line for each of the two entries, and the note that the
    // port was not opened.
    ASSERT_EQ(lines.size(), 4u) << update.err;
    EXPECT_EQ(lines[0], "ERROR:root:Firmware container " + badCrc +
                            " fits no device: none of its 2 entries can be used");
    EXPECT_EQ(lines[1], "ERROR:root:" + entries[0]);
    EXPECT_EQ(lines[2], "ERROR:root:" + entries[1]);
    EXPECT_TRUE(lines[3].starts_with("INFO:root:The port was not opened")) << lines[3];
  }
  std::filesystem::remove_all(dir);
}

TEST(Cli, IgcListPrintsTheSimulatedFlights) {
  const Outcome plain = runTool("--port sim:// igc_list");
  EXPECT_EQ(plain.status, 0) << plain.err;
  // The newest flight comes first, and the pilot column is padded to its longest name. The flight
  // that starts at 23:58:41 and lasts 00:02:36 ends after midnight, yet it is listed under the
  // date of its start.
  EXPECT_EQ(plain.out,
            "2026-12-01-ZRV-1234-03.IGC  2026-12-01  23:58:41  00:02:36  Mara Quist  ZR  Club\n"
            "2026-12-01-ZRV-1234-02.IGC  2026-12-01  10:01:00  00:02:36  Ari Kallio  ZR  Club\n"
            "2026-12-01-ZRV-1234-01.IGC  2026-12-01  09:00:00  00:02:36  Jane Doe    ZR  Club\n");
  // Log lines go to standard error, which is why standard output can be compared as a whole above
  // and holds nothing but the table.
  EXPECT_NE(plain.err.find("INFO:root:Resetting device"), std::string::npos) << plain.err;

  const Outcome csv = runTool("--port sim://flights=2 igc_list --csv");
  EXPECT_EQ(csv.status, 0) << csv.err;
  // With flights=2 the simulated device has the two older flights. The CSV form has a header line
  // and no padding, so a program can split it at the commas.
  EXPECT_EQ(csv.out,
            "file_name,start_date,start_time,duration,pilot_name,competition_id,competition_class\n"
            "2026-12-01-ZRV-1234-02.IGC,2026-12-01,10:01:00,00:02:36,Ari Kallio,ZR,Club\n"
            "2026-12-01-ZRV-1234-01.IGC,2026-12-01,09:00:00,00:02:36,Jane Doe,ZR,Club\n");

  // No flights is not an error: the header line is still printed, and a reader of the CSV gets an
  // empty table in place of an empty file.
  const Outcome none = runTool("--port sim://flights=0 igc_list --csv");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(
      none.out,
      "file_name,start_date,start_time,duration,pilot_name,competition_id,competition_class\n");
}

TEST(Cli, ProgressBarFallsBackToTheLogLinesWhenNotOnATerminal) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("zorva-cli-bar-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "flash.bin").string();
  // Both runs write to the same path, so lines that name the file are the same in both and the
  // outputs can be compared in full.
  const Outcome log = runTool("--port sim:// flash_download " + image);
  const Outcome bar = runTool("--port sim:// --progress=bar flash_download " + image);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(bar.status, 0) << bar.err;
  EXPECT_NE(log.err.find("INFO:root:Flash download 100.000000%\n"), std::string::npos) << log.err;
  // Standard error is captured here and is not a terminal, so the bar has to give way to the
  // ordinary lines. Only the job times may differ, and they are taken out first.
  EXPECT_EQ(withoutJobTimes(bar.err), withoutJobTimes(log.err));
  // An unknown style is refused as a usage error; it does not fall back to the log lines.
  EXPECT_EQ(runTool("--port sim:// --progress=dots reset_device").status, 2);
  std::filesystem::remove_all(dir);
}

// A TCP port on 127.0.0.1 that records whether anyone connected and what arrived: the tool is
// pointed at it as socket://, so a run that opens no port leaves it untouched.
class RecordingListener {
 public:
  // Binds to port 0, for which the kernel picks a free port, and reads the number back with
  // getsockname(). If a step fails port_ stays 0, and the test that uses the listener asserts that
  // it is not.
  RecordingListener() {
    // Non-blocking, so that accept() in arrived() returns at once when nobody has connected.
    // Close-on-exec keeps the socket out of the tool under test.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~RecordingListener() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // What the connections made since the last call brought: nothing at all when none was made.
  [[nodiscard]] std::optional<std::string> arrived() {
    // Empty optional and empty string differ on purpose: the first means that nobody connected,
    // the second that someone connected and sent nothing.
    std::optional<std::string> bytes;
    // The kernel completes connections for a listening socket by itself, up to the backlog of 8,
    // so a tool that has already exited is still found waiting here. The loop takes them one by
    // one until accept() fails.
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      if (!bytes) bytes.emplace();
      char buffer[4096];
      // MSG_DONTWAIT reads what has arrived and stops. An accepted socket does not inherit the
      // non-blocking mode on Linux, so a plain recv() could wait for a client that stays silent.
      for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        bytes->append(buffer, static_cast<std::size_t>(n));
      ::close(client);
    }
    return bytes;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A directory this process cannot write, or nothing when it cannot make one. Root ignores the
// permission bits, so as root the directory is made immutable instead (chattr +i, where the file
// system has it).
class ReadOnlyDir {
 public:
  // ok_ tells the caller whether the directory really is closed to writing. For an ordinary user
  // mode 0555 does it, which leaves reading and entering allowed; for root it rests on chattr,
  // which fails where the tool or the file system does not offer it.
  explicit ReadOnlyDir(const std::filesystem::path& path) : path_(path) {
    std::filesystem::create_directories(path_);
    if (::geteuid() != 0) {
      ok_ = ::chmod(path_.c_str(), 0555) == 0;
    } else {
      immutable_ = std::system(("chattr +i " + path_.string() + " 2>/dev/null").c_str()) == 0;
      ok_ = immutable_;
    }
  }
  // The immutable flag has to go first, because chmod fails on a directory that still has it.
  // Afterwards the owner can write again, so the directory and its contents can be removed.
  ~ReadOnlyDir() {
    if (immutable_) (void)std::system(("chattr -i " + path_.string()).c_str());
    ::chmod(path_.c_str(), 0755);
  }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
  bool immutable_ = false;
};

// Runs each command against a listener that notes any connection. A refusal counts as early enough
// when the tool ends with status 2 and one error line, nobody has connected, and the output
// directory holds the same names and contents as before.
TEST(Cli, WhatTheToolCannotDoIsRefusedBeforeThePortOpens) {
  RecordingListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string port = "socket://127.0.0.1:" + std::to_string(listener.port());
  testsupport::TestDir inputs("refuse-in");
  testsupport::TestDir::write(inputs / "small.db", std::string(1000, 'o'));
  testsupport::TestDir::write(inputs / "small.fw", "not read before the refusal");
  // A file of 1 TiB that takes no room: the file system keeps no blocks for the hole.
  std::filesystem::resize_file(
      [&] {
        // resize_file() needs an existing file, so an empty one is written first and then
        // stretched to 1 << 40 = 1099511627776 bytes, the number expected in the messages.
        testsupport::TestDir::write(inputs / "huge.bin", "");
        return inputs / "huge.bin";
      }(),
      std::uint64_t{1} << 40);
  testsupport::TestDir out("refuse-out");
  // Content of the files that are already there; finding it unchanged after each case shows that a
  // refused command neither truncated nor replaced them.
  constexpr const char* OLD = "an earlier file";
  testsupport::TestDir::write(out / "keep.bin", OLD);
  std::filesystem::create_directories(out / "ro");
  testsupport::TestDir::write(out / "ro" / "keep.bin", OLD);
  // Created after keep.bin is written inside, as the directory takes no new files from here on. It
  // is declared after out and so destroyed before it, which makes the directory writable again by
  // then.
  const ReadOnlyDir readOnly(out / "ro");

  const std::string huge = (inputs / "huge.bin").string();
  // The part that the size refusals share; the caller adds the limit and the kind of file.
  // 67108864 is 64 * 1024 * 1024.
  const auto tooBig = [&huge](const std::string& bound) {
    return "Unable to read " + huge + ": it is 1099511627776 bytes (1 TiB), more than the " +
           bound + " may have; check that it is the file meant";
  };
  const std::string container = tooBig("67108864 bytes (64 MiB) a firmware container");
  const struct {
    std::string args;
    // Compared as a beginning of the line, so a case may stop where the rest depends on the
    // system, as with the reason for a directory that cannot be written.
    std::string error;  // what the one error line holds
    bool needsReadOnly = false;
  } cases[] = {
      // A device moved where the port cannot follow.
      {"upload_obstacle_database " + (inputs / "small.db").string() + " --binary_baudrate 115200",
       port +
           " cannot follow --binary_baudrate 115200: a raw TCP port stays at the rate its "
           "server was set up with (--speed 57600), and the device would be moved where the "
           "port cannot reach it; use rfc2217://127.0.0.1:" +
           std::to_string(listener.port()) +
           " to let the tool set the rate, or --binary_baudrate 57600"},
      {"igc_download " + out.path().string() + " --binary_baudrate 921600",
       port + " cannot follow --binary_baudrate 921600"},
      {"update_fw_recovery " + (inputs / "small.fw").string() + " --rts_dtr_reset",
       port +
           " cannot follow --rts_dtr_reset: a raw TCP port has no modem lines; use "
           "rfc2217://127.0.0.1:" +
           std::to_string(listener.port()) +
           " where the server offers them, or restart the device by hand"},
      // Input files the command could never send.
      {"upload_obstacle_database " + huge,
       tooBig("268435456 bytes (256 MiB) an obstacle database")},
      {"update_fw_safe " + huge, container},
      {"update_fw_recovery " + huge, container},
      {"fw_info " + huge, container},
      {"replay_file_with_timing " + huge, tooBig("268435456 bytes (256 MiB) a capture")},
      {"upload_obstacle_database /dev/zero",
       "Unable to read /dev/zero: it is a device, not a file"},
      // Output places that cannot take the file.
      {"flash_download " + (out / std::string(300, 'f')).string(),
       "Unable to create " + (out / std::string(300, 'f')).string() + ": File name too long"},
      {"flash_download " + (out / "no" / "flash.bin").string(),
       "Unable to create " + (out / "no" / "flash.bin").string() + ": No such file or directory"},
      {"flash_download " + (out / "ro" / "flash.bin").string(),
       "Unable to create " + (out / "ro" / "flash.bin").string() + ": ", true},
      {"flash_download " + (out / "ro" / "keep.bin").string(),
       "Unable to create " + (out / "ro" / "keep.bin").string() + ": ", true},
      {"igc_download " + (out / "ro").string(), "Unable to write into " + (out / "ro").string(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Where the directory could not be closed, the command would be able to write and these cases
    // would prove nothing. They are skipped with a note, and the other cases still run.
    if (c.needsReadOnly && !readOnly.ok()) {
      std::cout << "Skipped (running as root where chattr +i is not available, so no directory "
                   "is read-only): "
                << c.args << "\n";
      continue;
    }
    const Outcome o = runTool("--port " + port + " " + c.args);
    EXPECT_EQ(o.status, 2);
    ASSERT_EQ(o.errLines().size(), 1u) << o.err;
    EXPECT_TRUE(o.errLines()[0].starts_with("ERROR:root:" + c.error)) << o.err;
    // Also empties the listener's queue, so each case sees its own connections and not those of
    // the one before.
    EXPECT_EQ(listener.arrived(), std::nullopt) << "the port was opened";
    // The names are compared as a set, so a temporary or half-written file left beside the old
    // ones is noticed too.
    EXPECT_EQ(out.names(), (std::set<std::string>{"keep.bin", "ro"}));
    EXPECT_EQ(out.names(out / "ro"), std::set<std::string>{"keep.bin"});
    EXPECT_EQ(testsupport::TestDir::read(out / "keep.bin"), OLD);
    EXPECT_EQ(testsupport::TestDir::read(out / "ro" / "keep.bin"), OLD);
  }
}

TEST(Cli, APathThatIsNoSerialPortIsCalledSo) {
  testsupport::TestDir dir("not-a-port");
  testsupport::TestDir::write(dir / "capture.txt", "1 $GPGGA\n");
  // A regular file, a directory and a character device that is no terminal: three ways for a path
  // to exist without being a serial port.
  for (const std::string& path :
       {(dir / "capture.txt").string(), dir.path().string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const Outcome o = runTool("--port " + path + " reset_device");
    // Status 3 and not 2: the command line is in order, and the failure shows when the port is
    // opened.
    EXPECT_EQ(o.status, 3);
    const auto lines = o.errLines();
    ASSERT_GE(lines.size(), 3u) << o.err;
    EXPECT_TRUE(lines[0].starts_with("ERROR:root:Unable to open serial: ")) << o.err;
    EXPECT_EQ(lines[1], "INFO:root:" + path + " is not a serial port");
    EXPECT_TRUE(lines[2] == "INFO:root:Serial ports found:" ||
                lines[2] == "INFO:root:No serial port found")
        << o.err;
  }
}

}  // namespace

namespace {

// A small firmware file and a flights directory for the command lines below.
class CliSlips : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty file is enough, because the tests that name it expect a refusal over an option or
    // its value before the content matters.
    testsupport::TestDir::write(dir_ / "sample.fw", "");
    std::filesystem::create_directories(dir_ / "flights");
  }
  // GoogleTest makes a new fixture object for each test, so each one starts with a directory of
  // its own.
  testsupport::TestDir dir_{"slips"};
};

TEST_F(CliSlips, OptionsAreTakenWhereTheyAreTypedInEitherSpelling) {
  const std::string flights = (dir_ / "flights").string();
  // Together the lines cover hyphen and underscore in commands and options, a value after a blank
  // or an equals sign, and global options such as --port and --speed both before and after the
  // command.
  for (const std::string& args : std::vector<std::string>{
           "device_info --port sim://",
           "device-info DeviceName --port=sim:// --verbose",
           "igc-list --port sim:// --binary-baudrate 115200",
           "igc_list --binary_baudrate 115200 --speed 57600 --port sim:// --progress log",
           "igc_download " + flights + " --port sim:// --new_only",
           "--port sim:// igc-download " + flights + " --new-only",
       }) {
    const Outcome o = runTool(args);
    EXPECT_EQ(o.status, 0) << args << "\n" << o.err;
  }
}

TEST_F(CliSlips, ASlipGetsTheNearestNamesAndExitTwo) {
  const std::string fw = (dir_ / "sample.fw").string();
  // Most slips are a swapped, missing or wrong letter. "download" is far from any command by that
  // measure but is part of two names, so both are offered; "Update" shows that case is ignored.
  // --dry-run exists, but for another command, so igc_list must not suggest it.
  const struct {
    std::string args;
    std::string suggestion;  // the last line of standard error; empty: no suggestion
  } cases[] = {
      {"igc_lsit", "INFO:root:Did you mean igc_list?"},
      {"--port sim:// devce_info", "INFO:root:Did you mean device_info?"},
      {"flash-dowload x.bin", "INFO:root:Did you mean flash_download?"},
      // A part of a command's name: every command it is part of.
      {"download", "INFO:root:Did you mean flash_download or igc_download?"},
      {"--port sim:// Update", "INFO:root:Did you mean update_fw_recovery or update_fw_safe?"},
      {"help", "INFO:root:Did you mean --help?"},
      {"--prot sim:// reset_device", "INFO:root:Did you mean --port?"},
      {"reset_device --verbsoe", "INFO:root:Did you mean --verbose?"},
      {"-port sim:// reset_device", "INFO:root:Did you mean --port?"},
      {"igc_list --binary_baudrat 9600", "INFO:root:Did you mean --binary_baudrate?"},
      {"update_fw_safe " + fw + " --dryrun", "INFO:root:Did you mean --dry-run?"},
      {"igc_download . --new-onyl", "INFO:root:Did you mean --new-only?"},
      {"update_fw_recovery " + fw + " --timeuot 5", "INFO:root:Did you mean --timeout?"},
      // An option of another command is no suggestion for this one.
      {"igc_list --dry-run", ""},
      {"frobnicate", ""},
      {"reset_device --zzzzzzzz", ""},
  };
  for (const auto& c : cases) {
    const Outcome o = runTool(c.args);
    EXPECT_EQ(o.status, 2) << c.args << "\n" << o.err;
    ASSERT_FALSE(o.errLines().empty()) << c.args;
    if (c.suggestion.empty()) {
      EXPECT_EQ(o.err.find("Did you mean"), std::string::npos) << c.args << "\n" << o.err;
    } else {
      // The suggestion is the last line, below whatever the parser says about the error itself.
      EXPECT_EQ(o.errLines().back(), c.suggestion) << c.args << "\n" << o.err;
    }
    EXPECT_EQ(o.err.find("Unable to open serial"), std::string::npos) << c.args;
  }
}

// An option of one value given again, wherever it stands: one sentence that names the values.
TEST_F(CliSlips, AnOptionGivenTwiceGetsASentence) {
  // Both spellings of an option count as one, so --binary_baudrate and --binary-baudrate together
  // are a repetition, named once with an underscore. The values appear in the order typed, with
  // "and" before the last; from three on, the count replaces "twice".
  const struct {
    std::string args;
    std::string sentence;
  } cases[] = {
      {"--port sim:// --port /dev/ttyUSB0 reset_device",
       "--port is given twice (sim:// and /dev/ttyUSB0): give it once"},
      {"reset_device --port sim:// --port=sim://flights=2 --port COM3",
       "--port is given 3 times (sim://, sim://flights=2 and COM3): give it once"},
      {"--port sim:// igc_list --binary_baudrate 9600 --binary-baudrate 115200",
       "--binary_baudrate is given twice (9600 and 115200): give it once"},
  };
  for (const auto& c : cases) {
    const Outcome o = runTool(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    // The list is compared as a whole, so the sentence has to be the only line on standard error.
    EXPECT_EQ(o.errLines(), std::vector<std::string>{c.sentence}) << c.args << "\n" << o.err;
  }
}

TEST_F(CliSlips, ValuesOutOfRangeAreUsageErrors) {
  const std::string fw = (dir_ / "sample.fw").string();
  // Zero, a negative number, a number above the 32-bit range and a word that is not a known style.
  // The negative values also check that a leading minus is read as part of the value and still
  // ends in a usage error.
  for (const std::string& args : std::vector<std::string>{
           "--speed 0 --port sim:// reset_device", "--speed -9600 --port sim:// reset_device",
           "--port sim:// reset_device --speed 0", "--speed 99999999999 --port sim:// reset_device",
           "--port sim:// update_fw_recovery " + fw + " --timeout -3",
           "--port sim:// --progress bars reset_device"}) {
    const Outcome o = runTool(args);
    EXPECT_EQ(o.status, 2) << args << "\n" << o.err;
    EXPECT_EQ(o.err.find("Unable to open serial"), std::string::npos) << args;
  }
}

// A rate outside the device's table never reaches the port (link_bounds_test has the table).
TEST_F(CliSlips, ASpeedOutsideTheTableIsAUsageErrorWithTheRates) {
  const Outcome o = runTool("--port sim:// --speed 12345 reset_device");
  EXPECT_EQ(o.status, 2) << o.err;
  ASSERT_FALSE(o.errLines().empty());
  // The rates are expected in this order, which is not sorted: 4800 comes after 28800. Code that
  // prints them sorted would fail here.
  EXPECT_EQ(o.errLines()[0],
            "--speed: 12345 bit/s is not a rate of the device; use one of 9600, 19200, 28800, "
            "4800, 38400, 57600, 115200, 230400, 460800, 921600, or auto")
      << o.err;
}

TEST(CliPortEnvironment, ZorvaPortIsThePortWhenNoneIsGiven) {
  // The assignment in front of the command sets the variable for that one process, so the
  // environment of the test and of the other runs is not touched.
  const Outcome fromEnvironment =
      testsupport::shell("ZORVA_PORT=sim:// " ZORVA_SERIAL_BINARY " device_info </dev/null");
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
  ASSERT_FALSE(fromEnvironment.errLines().empty());
  // The port did not come from the command line, so the first line says where it was taken from.
  EXPECT_EQ(fromEnvironment.errLines()[0], "INFO:root:Using port sim:// from ZORVA_PORT");
  EXPECT_NE(fromEnvironment.out.find("DeviceName=Kyrvalon"), std::string::npos);

  // A port from the environment that cannot be opened: the hints say where it came from.
  const Outcome missing = testsupport::shell(
      "ZORVA_PORT=/dev/zorva-no-such-port " ZORVA_SERIAL_BINARY " reset_device </dev/null");
  EXPECT_EQ(missing.status, 3) << missing.err;
  const std::vector<std::string> lines = missing.errLines();
  ASSERT_GE(lines.size(), 3u) << missing.err;
  // Index 1, because the line about the port taken from ZORVA_PORT comes before the error.
  EXPECT_EQ(lines[1],
            "ERROR:root:Unable to open serial: could not open port /dev/zorva-no-such-port: No "
            "such file or directory");
  EXPECT_EQ(lines[2],
            "INFO:root:/dev/zorva-no-such-port is the port ZORVA_PORT names: change or unset "
            "ZORVA_PORT, or give --port");

  // --port wins, and then the environment is not mentioned.
  const Outcome option =
      testsupport::shell("ZORVA_PORT=/dev/zorva-no-such-port " ZORVA_SERIAL_BINARY
                         " device_info --port sim:// </dev/null");
  // The variable names a port that cannot be opened, so status 0 is possible only if --port
  // replaced it.
  EXPECT_EQ(option.status, 0) << option.err;
  EXPECT_EQ(option.err.find("ZORVA_PORT"), std::string::npos) << option.err;

  // An assignment with nothing after the equals sign sets the variable to an empty string and does
  // not unset it. This is expected to be refused as a usage error; the tool must not go on quietly
  // with the default port.
  const Outcome empty =
      testsupport::shell("ZORVA_PORT= " ZORVA_SERIAL_BINARY " device_info </dev/null");
  EXPECT_EQ(empty.status, 2);
  ASSERT_FALSE(empty.errLines().empty());
  EXPECT_TRUE(empty.errLines()[0].starts_with("ERROR:root:ZORVA_PORT is set but empty"))
      << empty.err;
}

TEST(CliHelp, EveryOptionExplainsItselfAndThePortKindsAreNamed) {
  const Outcome help = runTool("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"/dev/serial/by-id/", "COMn", "sim://", "rfc2217://", "socket://",
                           "auto", "ZORVA_PORT", "130"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // Every option line of every command's help has text after its name.
  for (const char* command :
       {"igc_download", "igc_list", "flash_download", "update_fw_safe", "update_fw_recovery",
        "upload_obstacle_database", "fw_info", "device_info", "list_ports",
        "replay_file_with_timing", "reset_device"}) {
    const Outcome o = runTool(std::string(command) + " --help");
    EXPECT_EQ(o.status, 0) << command;
    const std::vector<std::string> lines = o.outLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const auto start = line.find_first_not_of(' ');
      // Blank lines, headings and continuation lines do not start with a hyphen and are passed
      // over, and so is the help option itself.
      if (start == std::string::npos || line[start] != '-' || line.starts_with("  -h,")) continue;
      // "  --name TYPE   Text": the name, then two blanks or more, then the text; a long name
      // has its text on the next line.
      const auto gap = line.find("  ", start);
      // The search for two blanks starts at the name, so the indentation does not count as the
      // gap. Something has to follow the blanks, so trailing blanks alone are no text.
      const bool textHere =
          gap != std::string::npos && line.find_first_not_of(' ', gap) != std::string::npos;
      // A next line that begins with a hyphen is the next option and not the text of this one; the
      // bounds check in front covers the last line of the output.
      const bool textNext = i + 1 < lines.size() && lines[i + 1].starts_with("   ") &&
                            lines[i + 1].find_first_not_of(' ') != std::string::npos &&
                            lines[i + 1][lines[i + 1].find_first_not_of(' ')] != '-';
      EXPECT_TRUE(textHere || textNext) << command << ": " << line;
    }
  }
}

// "sim://help" is a whole command line, and with a command it runs none: the options on standard
// output, exit status 0, nothing opened.
TEST(CliHelp, SimHelpListsEveryOptionOnStandardOutput) {
  // The request is given alone, before a command and after one. In the last two igc_list must not
  // run, so standard error has to stay empty: its log lines would show there.
  for (const char* args : {"--port sim://help", "--port=sim://help igc_list",
                           "igc_list --port "
                           "sim://help"}) {
    const Outcome o = runTool(args);
    EXPECT_EQ(o.status, 0) << args << "\n" << o.err;
    EXPECT_EQ(o.err, "") << args;
    const std::vector<std::string> lines = o.outLines();
    ASSERT_GT(lines.size(), 20u) << args << "\n" << o.out;
    // The blanks around the names tie a match to the column of options, so the same word inside an
    // explanation does not count.
    for (const char* option : {"  silent ", "  nack=N", "  flights=N", "  bootloader ",
                               "  garble_page=P[:N]", "  play=FILE ", "  help "}) {
      EXPECT_NE(o.out.find(option), std::string::npos) << args << ": " << option;
    }
  }
  // Beside other options the recording is refused, as any option the device does not know.
  const Outcome o = runTool("--port sim://nack=2,play=run.rec reset_device");
  // Simulator options are part of the port's name, so a bad combination shows when the port is
  // opened and gives status 3, not the 2 of a usage error.
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.errLines().front(),
            "ERROR:root:Unable to open serial: simulator option play=run.rec stands alone: "
            "sim://play=FILE");
}

}  // namespace

namespace {

// Takes the sample container through the ways it can be used: inspection, a dry run, the safe
// update and both roads into recovery. All of them have to end with status 0.
TEST(CliSampleFirmware, TheSimulatedDeviceTakesItInBothUpdates) {
  const std::string fw = ZORVA_SAMPLE_FIRMWARE;
  const Outcome info = runTool("fw_info " + fw);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("1 entry listed, 1 usable"), std::string::npos) << info.out;

  const Outcome dryRun = runTool("--port sim:// update_fw_safe " + fw + " --dry-run");
  EXPECT_EQ(dryRun.status, 0) << dryRun.err;
  // The dry run still needs a port, since it is given the simulated device, and it names the entry
  // it would have sent.
  EXPECT_NE(dryRun.err.find("INFO:root:Dry run: would upload entry 1 of the container"),
            std::string::npos)
      << dryRun.err;

  const Outcome safe = runTool("--port sim:// update_fw_safe " + fw);
  EXPECT_EQ(safe.status, 0) << safe.err;

  // One device is already in its bootloader, the other has to be brought there by the modem lines.
  // The second string carries an extra option, which works because it is put at the end of the
  // command line.
  for (const std::string port : {"sim://bootloader", "sim:// --rts_dtr_reset"}) {
    const Outcome recovery = runTool("update_fw_recovery " + fw + " --port " + port);
    EXPECT_EQ(recovery.status, 0) << port << "\n" << recovery.err;
  }
}

}  // namespace
