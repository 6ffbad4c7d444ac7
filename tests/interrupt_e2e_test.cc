// Ctrl+C in the middle of each transfer: the built program, talking to the simulated device on
// a pseudo-terminal of this process, is sent SIGINT while it waits for an answer the device holds
// back. Then the directory (no temporary file, an existing file untouched), the wire (the exit
// frame of a device left in binary mode), the port's settings and the log are checked.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/binary_frame.h"
#include "serial/host/pty.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/network_servers.h"
#include "support/no_log_file.h"
#include "support/program.h"
#include "support/test_dir.h"

namespace {

using testsupport::Piped;
using testsupport::Program;
using testsupport::TestDir;
using zorva::Bytes;
using zorva::BytesView;
using namespace std::chrono_literals;

// The simulated device, holding back one answer: the first one after which `holdWhen` is true.
// With `silentAfter` it answers nothing more from then on.
class HoldingDevice : public serial::PeerDevice {
 public:
  HoldingDevice(sim::DeviceConfig config, std::function<bool(const sim::SimDevice&)> holdWhen,
                bool silentAfter = false)
      : device_(std::make_shared<sim::SimDevice>(std::move(config))),
        holdWhen_(std::move(holdWhen)),
        silentAfter_(silentAfter) {}

  Bytes receive(BytesView bytes, std::uint32_t lineBaudrate) override {
    Bytes answer = device_->receive(bytes, lineBaudrate);
    std::lock_guard lock(mutex_);
    if (!bytes.empty()) changed_.notify_all();
    if (held_ && silentAfter_) return {};
    if (held_ && keep_ && !released_) {
      heldAnswer_ += answer;
      return {};
    }
    if (held_) return std::exchange(heldAnswer_, Bytes()) + answer;
    if (!holdWhen_(*device_)) return answer;
    held_ = true;
    if (keep_) heldAnswer_ = answer;
    return {};
  }
  // Keeps what it holds back (before the tool starts) until release(), instead of dropping it.
  void keepHeldAnswer() { keep_ = true; }
  // What was held back goes out (the host asks the device about every 20 ms).
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  void modemLines(bool rts, bool dtr) override { device_->modemLines(rts, dtr); }
  bool disconnected() const override { return device_->disconnected(); }

  // Waits (bounded) until the device holds its answer back and, after that, `also` is true.
  bool waitUntilHeld(const std::function<bool(const sim::SimDevice&)>& also = {}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return held_ && (!also || also(*device_)); });
  }
  [[nodiscard]] const sim::SimDevice& device() const { return *device_; }

 private:
  std::shared_ptr<sim::SimDevice> device_;
  std::function<bool(const sim::SimDevice&)> holdWhen_;
  bool silentAfter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool keep_ = false;
  bool released_ = false;
  Bytes heldAnswer_;
};

// `front`, then `args` with a leading "{dir}" standing for the run's directory and "{in}" for
// the directory of its inputs.
std::vector<std::string> commandLine(std::vector<std::string> front,
                                     const std::vector<std::string>& args, const TestDir& dir,
                                     const TestDir* inputs = nullptr) {
  for (std::string a : args) {
    if (a.starts_with("{dir}")) a = dir.path().string() + a.substr(5);
    if (inputs && a.starts_with("{in}")) a = inputs->path().string() + a.substr(4);
    front.push_back(a);
  }
  return front;
}

// Waits (bounded) until the program's standard error holds `text`.
bool waitForLog(const Program& program, const std::string& text, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : program.errorLines())
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);  // a file written by another process: nothing to wait on
  }
  return false;
}

// The slave's settings as the tool found them, and as it left them.
termios settingsOf(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return t;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::size_t binaryFrames(const sim::SimDevice& device) {
  return device.frames().size();
}

struct Case {
  const char* name;
  std::string deviceOptions;
  std::vector<std::string> args;  // after "--port <pty>"; "{dir}" stands for the run's directory
  std::function<bool(const sim::SimDevice&)> holdWhen;
  bool binaryMode;  // the device is in binary mode when the stop comes
};

constexpr const char* OLD = "an earlier file of the same name";

TEST(InterruptE2E, AStopInTheMiddleOfEachTransferLeavesEverythingAsItWas) {
  const auto afterFrame = [](std::size_t n) {
    return [n](const sim::SimDevice& d) { return binaryFrames(d) >= n; };
  };
  // Frames 1-5 are the pings and 6 the baud-rate change; the transfers start at frame 7.
  // A stop while a recovery update flashes does not cut it: AStopWhileFlashing.FinishesTheImage.
  const Case cases[] = {
      {"flash_download", "", {"flash_download", "{dir}/flash.bin"}, afterFrame(8), true},
      {"igc_download", "", {"igc_download", "{dir}"}, afterFrame(9), true},
      {"upload_obstacle_database",
       "",
       {"upload_obstacle_database", "{in}/obstacles.db"},
       afterFrame(7),
       true},
      {"update_fw_safe", "", {"update_fw_safe", "{in}/update.fw"}, afterFrame(8), true},
      {"reset_device", "", {"reset_device"}, afterFrame(3), true},
      {"replay_file_with_timing",
       "",
       {"replay_file_with_timing", "{in}/capture.txt"},
       [](const sim::SimDevice& d) { return !d.rawReceived().empty(); },
       false},
  };
  TestDir inputs("stop-in");
  TestDir::write(inputs / "obstacles.db", Bytes(2000, 'o'));
  TestDir::write(inputs / "update.fw", testsupport::simulatedDeviceFirmware());
  // The second line is due an hour after the first: the stop comes in between.
  TestDir::write(inputs / "capture.txt", "1 $GPGGA,first\n3600001 $GPGGA,second\n");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir("stop");
    const auto previous = sim::parseSimulatorOptions(c.deviceOptions);
    auto device = std::make_shared<HoldingDevice>(previous, c.holdWhen);
    serial::PtyDeviceHost host(device);
    const int watch = ::open(host.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    const termios before = settingsOf(watch);
    // Files of the names the command writes, from an earlier run.
    TestDir::write(dir / "flash.bin", OLD);
    for (const auto& f : sim::defaultContent().flights)
      TestDir::write(dir / f.suggestedFileName, OLD);
    const std::set<std::string> names = dir.names();

    TestDir logs("stop-log");
    Program program(ZORVA_SERIAL_BINARY,
                    commandLine({"--port", host.slavePath()}, c.args, dir, &inputs), logs);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(device->waitUntilHeld());
    program.signal(SIGINT);
    const auto status = program.wait();
    ASSERT_TRUE(status) << "still running after the stop";
    EXPECT_EQ(*status, 130);

    const auto lines = program.errorLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR:root:Interrupted");
    EXPECT_EQ(dir.names(), names);  // no temporary file left, nothing new
    for (const auto& name : names)
      EXPECT_EQ(TestDir::read(dir / name), OLD) << name;

    const auto frames = device->device().frames();
    std::string log;
    for (const auto& l : lines)
      log += l + "\n";
    SCOPED_TRACE(log);
    if (c.binaryMode) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.back().type, protocol::FRAME_EXIT);
      EXPECT_EQ(device->device().resets(), 1u);
    } else {
      EXPECT_TRUE(frames.empty());
    }
    EXPECT_FALSE(device->device().lastObstacleDatabase());
    EXPECT_FALSE(device->device().lastFirmwareContainer());
    if (c.name == std::string("replay_file_with_timing")) {
      EXPECT_EQ(device->device().rawReceived().find("second"), Bytes::npos);
    }
    EXPECT_TRUE(sameSettings(settingsOf(watch), before)) << "the port's settings not restored";
    ::close(watch);
  }
}

TEST(InterruptE2E, ASecondStopEndsAtOnce) {
  // The device falls silent with the first page request: the exit frame after the stop waits
  // for an answer that never comes, until the second stop ends the program.
  auto device = std::make_shared<HoldingDevice>(
      sim::DeviceConfig{}, [](const sim::SimDevice& d) { return binaryFrames(d) >= 8; },
      /*silentAfter=*/true);
  serial::PtyDeviceHost host(device);
  TestDir dir("stop");
  TestDir::write(dir / "flash.bin", OLD);
  TestDir logs("stop-log");
  Program program(ZORVA_SERIAL_BINARY,
                  {"--port", host.slavePath(), "flash_download", (dir / "flash.bin").string()},
                  logs);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(device->waitUntilHeld());
  // The temporary file of the image is there while the download runs.
  EXPECT_EQ(dir.names().size(), 2u);
  program.signal(SIGINT);
  ASSERT_TRUE(device->waitUntilHeld([](const sim::SimDevice& d) {
    const auto frames = d.frames();
    return !frames.empty() && frames.back().type == protocol::FRAME_EXIT;
  }));
  // Gone before the exit frame was tried: nothing that comes after can leave it behind.
  EXPECT_EQ(dir.names(), std::set<std::string>{"flash.bin"});
  program.signal(SIGINT);
  // Well within the first exit frame's read timeout of 15 seconds.
  EXPECT_EQ(program.wait(10s), 130);
  std::size_t exits = 0;
  for (const auto& f : device->device().frames())
    exits += f.type == protocol::FRAME_EXIT;
  EXPECT_EQ(exits, 1u);
  EXPECT_EQ(dir.names(), std::set<std::string>{"flash.bin"});
  EXPECT_EQ(TestDir::read(dir / "flash.bin"), OLD);
  const auto lines = program.errorLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR:root:Interrupted");
  // While the exit frame was tried, the user was told what a second stop costs.
  EXPECT_NE(
      std::find(
          lines.begin(), lines.end(),
          "INFO:root:Stopping: sending the exit frame so that the device leaves binary mode (up "
          "to 3 s); press Ctrl+C again to quit at once, which may leave the device in "
          "binary mode until reset_device is run or the device is powered off and on"),
      lines.end());
}

TEST(InterruptE2E, AReaderThatClosesEarlyStopsTheCommandAsCtrlCWould) {
  struct PipeCase {
    const char* name;
    Piped piped;
    bool closedAtStart;  // the reader is gone before the program starts, or once the device holds
    std::vector<std::string> args;
    std::function<bool(const sim::SimDevice&)> holdWhen;
    bool binaryMode;
  };
  const PipeCase cases[] = {
      // `flash_download f.bin 2>&1 | head -4`: the log's reader goes in the middle of the image.
      {"standard error, mid-transfer",
       Piped::err,
       false,
       {"flash_download", "{dir}/flash.bin"},
       [](const sim::SimDevice& d) { return binaryFrames(d) >= 8; },
       true},
      // `replay_file_with_timing capture.txt | head -0`: the echo's reader is gone from the start.
      {"standard output, from the start",
       Piped::out,
       true,
       {"replay_file_with_timing", "{in}/capture.txt"},
       [](const sim::SimDevice&) { return false; },
       false},
  };
  TestDir inputs("pipe-in");
  TestDir::write(inputs / "capture.txt", "1 $GPGGA,first\n3600001 $GPGGA,second\n");
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<HoldingDevice>(sim::DeviceConfig{}, c.holdWhen);
    device->keepHeldAnswer();
    serial::PtyDeviceHost host(device);
    const int watch = ::open(host.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    const termios before = settingsOf(watch);
    TestDir dir("pipe");
    TestDir::write(dir / "flash.bin", OLD);
    TestDir logs("pipe-log");
    Program program(ZORVA_SERIAL_BINARY,
                    commandLine({"--port", host.slavePath()}, c.args, dir, &inputs), logs, c.piped,
                    c.closedAtStart);
    ASSERT_TRUE(program.started());
    if (!c.closedAtStart) {
      ASSERT_TRUE(device->waitUntilHeld());
      program.closeReader();
      device->release();  // the answer comes, and with it the next line for the gone reader
    }
    const auto status = program.wait();
    ASSERT_TRUE(status) << "still running after its reader went";
    EXPECT_EQ(*status, 130);  // stopped, not killed by SIGPIPE (141)
    if (c.piped == Piped::out) {
      ASSERT_FALSE(program.errorLines().empty());
      EXPECT_EQ(program.errorLines().back(), "ERROR:root:Interrupted");
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"flash.bin"});
    EXPECT_EQ(TestDir::read(dir / "flash.bin"), OLD);
    const auto frames = device->device().frames();
    if (c.binaryMode) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.back().type, protocol::FRAME_EXIT);
      EXPECT_EQ(device->device().resets(), 1u);
    } else {
      EXPECT_TRUE(frames.empty());
      EXPECT_EQ(device->device().rawReceived().find("second"), Bytes::npos);
    }
    EXPECT_TRUE(sameSettings(settingsOf(watch), before)) << "the port's settings not restored";
    ::close(watch);
  }
}

// From the start of flashing to the end marker the device has no firmware, so a stop does not
// cut a recovery update: one Ctrl+C or kill says what is left and the image is finished (then
// 130), a second one ends the tool at once and says the device has no firmware; a closed
// terminal or a closed log reader passes the flashing over (the log goes on into the log file),
// and the run ends as it would have. A device that falls silent after the stop still ends the
// run, within the page's bounded resends. The device holds its reply to one page back while the
// test acts; what its flash holds at the end is checked.
enum class Act { stop, stopTwice, hangUp, readerGone };
struct FlashCase {
  const char* id;  // the test's name
  const char* name;
  const char* deviceOptions;
  Act act;
  int signal;
  int status;
  bool complete;     // every page and the end marker reached the device
  const char* loss;  // the firmware-lost line, or nullptr
};
constexpr const char* CUT =
    "ERROR:root:Stopped after flashing began: the device has no working firmware until an "
    "update completes; run the update again";
constexpr const char* FAILED =
    "ERROR:root:Failed after flashing began: the device has no working firmware until an "
    "update completes; run the update again";
const FlashCase FLASH_CASES[] = {
    {"ctrl_c", "Ctrl+C", "bootloader", Act::stop, SIGINT, 130, true, nullptr},
    {"sigterm", "SIGTERM", "bootloader", Act::stop, SIGTERM, 130, true, nullptr},
    {"ctrl_c_twice", "Ctrl+C twice", "bootloader", Act::stopTwice, SIGINT, 130, false, CUT},
    {"ctrl_c_then_silent", "Ctrl+C, then the device falls silent", "bootloader,mute_page=67:6",
     Act::stop, SIGINT, 130, false, FAILED},
    {"hang_up", "closed terminal", "bootloader", Act::hangUp, SIGHUP, 0, true, nullptr},
    {"reader_gone", "log reader gone", "bootloader", Act::readerGone, 0, 0, true, nullptr},
};

void PrintTo(const FlashCase& c, std::ostream* os) {
  *os << c.name;
}

class AStopWhileFlashing : public ::testing::TestWithParam<FlashCase> {};

TEST_P(AStopWhileFlashing, FinishesTheImage) {
  const FlashCase& c = GetParam();
  // The IV page and 15 data pages from page 64: the reply to the fourth data page (67) is held,
  // with the IV page and three data pages in.
  zorva::ExtendedEntry entry = testsupport::simulatedDeviceEntry();
  entry.data.clear();
  for (std::size_t i = 0; i < 16 * 512; ++i)
    entry.data.push_back(static_cast<char>(i * 7 + i / 512));
  TestDir inputs("flash-in");
  TestDir::write(inputs / "update.fw", *zorva::FirmwareWriter().generateFirmware({entry}));
  const std::string finishing =
      "INFO:root:Finishing the firmware image: 12 of 16 pages left (about ";
  const std::string again = "; Ctrl+C again stops now and leaves the device without firmware";

  SCOPED_TRACE(c.name);
  auto device = std::make_shared<HoldingDevice>(
      sim::parseSimulatorOptions(c.deviceOptions), [](const sim::SimDevice& d) {
        const auto flash = d.bootloaderFlash();
        return flash.pages.size() >= 4 || flash.unansweredFrames > 0;
      });
  device->keepHeldAnswer();
  serial::PtyDeviceHost host(device);
  // The end marker is heard at the tool's rate even when the tool has set the port back as it
  // found it by the time the host reads it.
  host.lineRate(57600);
  const int watch = ::open(host.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watch, 0);
  const termios before = settingsOf(watch);
  TestDir logs("flash-log");
  const bool readerGone = c.act == Act::readerGone;
  const std::string logFile = (logs / "run.log").string();
  std::vector<std::string> args = {"--port", host.slavePath(), "update_fw_recovery",
                                   (inputs / "update.fw").string()};
  if (readerGone) args.insert(args.begin(), {"--log-file", logFile});
  Program program(ZORVA_SERIAL_BINARY, args, logs, readerGone ? Piped::err : Piped::none, false,
                  readerGone);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(device->waitUntilHeld());
  switch (c.act) {
    case Act::stop:
    case Act::stopTwice:
      program.signal(c.signal);
      ASSERT_TRUE(waitForLog(program, finishing));
      if (c.act == Act::stopTwice) program.signal(c.signal);
      break;
    case Act::hangUp:
      program.signal(c.signal);
      break;
    case Act::readerGone:
      program.closeReader();
      break;
  }
  if (c.act != Act::stopTwice) device->release();
  // Twice: at once, well within the page's read timeout.
  const auto status = program.wait(c.act == Act::stopTwice ? 10s : 60s);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, c.status);

  const auto lines = readerGone ? std::vector<std::string>() : program.errorLines();
  std::string log;
  for (const auto& l : lines)
    log += l + "\n";
  SCOPED_TRACE(log);
  const auto told = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(finishing) && l.ends_with(again);
  });
  EXPECT_EQ(told, c.act == Act::stop || c.act == Act::stopTwice ? 1 : 0);
  const auto losses = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("after flashing began") != std::string::npos;
  });
  EXPECT_EQ(losses, c.loss ? 1 : 0);
  if (c.status == 130) {
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "ERROR:root:Interrupted");
    if (c.loss) {
      EXPECT_EQ(lines[lines.size() - 2], c.loss);
    }
  } else if (!lines.empty()) {
    EXPECT_TRUE(lines.back().starts_with("INFO:root:Firmware entry 1 written: ")) << lines.back();
  }
  if (c.complete && c.status == 130) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO:root:The firmware image is complete: 16 pages and the end marker "
                        "written; stopping as asked"),
              lines.end());
  }
  // The end marker may still be on its way through the pseudo-terminal when the tool ends.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (c.complete && !device->device().bootloaderFlash().complete &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);  // another thread's device: nothing to wait on
  const auto flash = device->device().bootloaderFlash();
  EXPECT_EQ(flash.complete, c.complete);
  if (c.complete) {
    EXPECT_EQ(flash.ivPage, entry.data.substr(0, 512));
    EXPECT_EQ(flash.read(0x8000, 15 * 512), entry.data.substr(512));
  }
  if (readerGone) {
    // Nobody read standard error from the fourth page on: the log file has every line.
    const std::string text = TestDir::read(logFile);
    EXPECT_NE(text.find("INFO:root:Transmitting: 100.00%"), std::string::npos);
    EXPECT_NE(text.find("Exit status 0 after"), std::string::npos);
  }
  // Ended at once, the tool leaves the port as it was set for the device.
  if (c.act != Act::stopTwice) {
    EXPECT_TRUE(sameSettings(settingsOf(watch), before)) << "the port's settings not restored";
  }
  ::close(watch);
}

INSTANTIATE_TEST_SUITE_P(InterruptE2E, AStopWhileFlashing, ::testing::ValuesIn(FLASH_CASES),
                         [](const ::testing::TestParamInfo<FlashCase>& info) {
                           return std::string(info.param.id);
                         });

// An input that is a named pipe no program writes to (`mkfifo db; upload_obstacle_database db`)
// keeps the tool at its opening; Ctrl+C there is a stop like any other, not an unreadable file.
TEST(InterruptE2E, AStopWhileAnInputPipeWaitsForItsWriterEndsAsStopped) {
  TestDir inputs("fifo-in");
  const std::string fifo = (inputs / "input").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--port", "sim://", "upload_obstacle_database", fifo},
           {"igc_check", fifo},
       }) {
    SCOPED_TRACE(args[args.size() - 2]);
    TestDir logs("fifo-log");
    Program program(ZORVA_SERIAL_BINARY, args, logs);
    ASSERT_TRUE(program.started());
    // The kernel says where the program waits: for the pipe's other end.
    const std::string wchan = "/proc/" + std::to_string(program.pid()) + "/wchan";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (TestDir::read(wchan) != "wait_for_partner" &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);  // another process: nothing to wait on
    ASSERT_EQ(TestDir::read(wchan), "wait_for_partner");
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(10s), 130);
    EXPECT_EQ(program.errorLines(), std::vector<std::string>{"ERROR:root:Interrupted"});
  }
}

}  // namespace

namespace {

// A stop while the tool waits for the device ends the program on every kind of port, within a
// fraction of the read timeout of 15 s it would otherwise wait out: during the synchronisation
// with a silent device, during a transfer whose answer was lost (the exit frame after the stop is
// answered), and with a device that fell silent in the binary synchronisation or in the middle
// of a transfer (the exit frame gets its few short attempts, and the user is told the device may
// stay in binary mode). The network ports go through ser2net in front of the pseudo-terminal.
enum class Kind { pty, sim, socket, rfc2217 };
struct Phase {
  const char* name;
  const char* deviceOptions;
  std::vector<std::string> args;  // "{dir}" stands for the run's directory
  const char* waitingAfter;       // the log line after which the tool waits
  bool binaryMode;
  bool exitAnswered = true;
};
// Frames 1-5 are the pings, 6 the rate and 7 the flash information: the answer to the first
// page request (seq 4667) is lost.
const Phase PHASES[] = {
    {"synchronisation", "silent", {"device_info"}, "Sent: b'$PZRVP'", false},
    {"transfer",
     "lose=8",
     {"flash_download", "{dir}/flash.bin"},
     "Sent FLASHDOWNLOAD seq=4667",
     true},
    {"binary synchronisation, silent",
     "silent=1",
     {"flash_download", "{dir}/flash.bin"},
     "Sent PING seq=4660",
     true,
     false},
    {"transfer, silent",
     "silent=8",
     {"flash_download", "{dir}/flash.bin"},
     "Sent FLASHDOWNLOAD seq=4667",
     true,
     false},
};
const std::pair<Kind, const char*> KINDS[] = {
    {Kind::pty, "pty"}, {Kind::sim, "sim"}, {Kind::socket, "socket"}, {Kind::rfc2217, "rfc2217"}};
const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Each kind of port in each phase, the three stop signals in turn; each run waits for the
// program's stop, so each is a test of its own and CTest runs them side by side.
struct StopCase {
  std::size_t kind;   // in KINDS
  std::size_t phase;  // in PHASES
  int signal;
};

std::vector<StopCase> stopCases() {
  std::vector<StopCase> out;
  for (std::size_t k = 0; k < std::size(KINDS); ++k) {
    for (std::size_t p = 0; p < std::size(PHASES); ++p)
      out.push_back({k, p, SIGNALS[out.size() % std::size(SIGNALS)]});
  }
  return out;
}

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << KINDS[c.kind].second << " " << PHASES[c.phase].name << " " << ::strsignal(c.signal);
}

class StopOnEveryKindOfPort : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopOnEveryKindOfPort, StopsWhileItWaits) {
  const Kind kind = KINDS[GetParam().kind].first;
  const Phase& phase = PHASES[GetParam().phase];
  const int signal = GetParam().signal;
  TestDir dir("stop-kind");
  std::shared_ptr<sim::SimDevice> device;
  std::optional<serial::PtyDeviceHost> host;
  std::optional<testsupport::Ser2net> server;
  std::string port;
  if (kind == Kind::sim) {
    port = std::string("sim://") + phase.deviceOptions;
  } else {
    device = std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions(phase.deviceOptions));
    host.emplace(device);
    port = host->slavePath();
    if (kind != Kind::pty) {
      server.emplace(port, 57600,
                     kind == Kind::socket ? testsupport::Ser2net::Kind::raw
                                          : testsupport::Ser2net::Kind::rfc2217,
                     dir.path());
      if (!server->ok()) GTEST_SKIP() << server->why();
      port = server->portName();
    }
  }
  TestDir logs("stop-kind-log");
  Program program(ZORVA_SERIAL_BINARY, commandLine({"--verbose", "--port", port}, phase.args, dir),
                  logs);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(waitForLog(program, phase.waitingAfter));
  program.signal(signal);
  // Well within the 15-s read timeout that was under way; with a silent device, the exit
  // frame's short attempts (3 s) too, far from the ten read timeouts they replace.
  const auto limit = phase.exitAnswered ? 5s : 10s;
  const auto status = program.wait(limit);
  ASSERT_TRUE(status) << "still running " << limit.count() << " s after the stop";
  EXPECT_EQ(*status, 130);
  const auto lines = program.errorLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR:root:Interrupted");
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "ERROR:root:The device did not acknowledge the exit frame: it may stay "
                       "in binary mode until reset_device is run or it is powered off and on"),
            phase.exitAnswered ? 0 : 1);
  EXPECT_EQ(dir.names().count("flash.bin"), 0u);
  if (device) {
    const auto frames = device->frames();
    EXPECT_EQ(!frames.empty() && frames.back().type == protocol::FRAME_EXIT, phase.binaryMode);
  }
}

INSTANTIATE_TEST_SUITE_P(InterruptE2E, StopOnEveryKindOfPort, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           std::string name = std::string(KINDS[info.param.kind].second) + "_" +
                                              PHASES[info.param.phase].name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
