// Ctrl+C in the middle of each transfer: the built program, talking to the simulated device on
// a pseudo-terminal of this process, is sent SIGINT while it waits for an answer the device holds
// back. Then the directory (no temporary file, an existing file untouched), the wire (the exit
// frame of a device left in binary mode), the port's settings and the log are checked.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "serial/pty.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/no_log_file.h"
#include "support/test_dir.h"
#include "tool/protocol/binary_frame.h"

extern char** environ;

namespace {

using testsupport::TestDir;
using tool::Bytes;
using tool::BytesView;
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
    if (held_) return silentAfter_ ? Bytes() : answer;
    if (!holdWhen_(*device_)) return answer;
    held_ = true;
    return {};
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
};

// The program running with `args`, its standard output and error in files of `dir`.
class Program {
 public:
  Program(const std::vector<std::string>& args, const TestDir& dir)
      : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
    std::vector<std::string> all = {ZORVA_SERIAL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status once the program has ended, or nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(5ms);  // polling a child: no notification to wait on
      }
    }
    return status_;
  }
  [[nodiscard]] std::vector<std::string> errorLines() const {
    std::vector<std::string> lines;
    std::string text = TestDir::read(err_);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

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
  bool binaryMode;           // the device is in binary mode when the stop comes
  const char* firmwareLost;  // the extra line of a recovery stopped after flashing began
};

constexpr const char* OLD = "an earlier file of the same name";
const char* const FIRMWARE_LOST =
    "ERROR:root:Stopped after flashing began: the device has no working firmware until an update "
    "completes";

TEST(InterruptE2E, AStopInTheMiddleOfEachTransferLeavesEverythingAsItWas) {
  const auto afterFrame = [](std::size_t n) {
    return [n](const sim::SimDevice& d) { return binaryFrames(d) >= n; };
  };
  // Frames 1-5 are the pings and 6 the baud-rate change; the transfers start at frame 7.
  const Case cases[] = {
      {"flash_download", "", {"flash_download", "{dir}/flash.bin"}, afterFrame(8), true, nullptr},
      {"igc_download", "", {"igc_download", "{dir}"}, afterFrame(9), true, nullptr},
      {"upload_obstacle_database",
       "",
       {"upload_obstacle_database", "{in}/obstacles.db"},
       afterFrame(7),
       true,
       nullptr},
      {"update_fw_safe", "", {"update_fw_safe", "{in}/update.fw"}, afterFrame(8), true, nullptr},
      {"reset_device", "", {"reset_device"}, afterFrame(3), true, nullptr},
      {"update_fw_recovery",
       "bootloader,mute_page=64:6",
       {"update_fw_recovery", "{in}/update.fw"},
       [](const sim::SimDevice& d) { return d.bootloaderFlash().unansweredFrames > 0; },
       false,
       FIRMWARE_LOST},
      {"replay_file_with_timing",
       "",
       {"replay_file_with_timing", "{in}/capture.txt"},
       [](const sim::SimDevice& d) { return !d.rawReceived().empty(); },
       false,
       nullptr},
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

    std::vector<std::string> args = {"--port", host.slavePath()};
    for (std::string a : c.args) {
      if (a.starts_with("{dir}")) a = dir.path().string() + a.substr(5);
      if (a.starts_with("{in}")) a = inputs.path().string() + a.substr(4);
      args.push_back(a);
    }
    TestDir logs("stop-log");
    Program program(args, logs);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(device->waitUntilHeld());
    program.signal(SIGINT);
    const auto status = program.wait();
    ASSERT_TRUE(status) << "still running after the stop";
    EXPECT_EQ(*status, 130);

    const auto lines = program.errorLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR:root:Interrupted");
    const bool lost = std::find(lines.begin(), lines.end(), FIRMWARE_LOST) != lines.end();
    EXPECT_EQ(lost, c.firmwareLost != nullptr);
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
      EXPECT_EQ(frames.back().type, tool::FRAME_EXIT);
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
  TestDir logs("stop-log");
  Program program({"--port", host.slavePath(), "flash_download", (dir / "flash.bin").string()},
                  logs);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(device->waitUntilHeld());
  program.signal(SIGINT);
  ASSERT_TRUE(device->waitUntilHeld([](const sim::SimDevice& d) {
    const auto frames = d.frames();
    return !frames.empty() && frames.back().type == tool::FRAME_EXIT;
  }));
  program.signal(SIGINT);
  // Well within the first exit frame's read timeout of 15 seconds.
  EXPECT_EQ(program.wait(10s), 130);
  std::size_t exits = 0;
  for (const auto& f : device->device().frames())
    exits += f.type == tool::FRAME_EXIT;
  EXPECT_EQ(exits, 1u);
}

}  // namespace
