// Every command that talks to a device, run through the command line against the simulated device
// with each of its faults at every frame of a small transfer: refused once and for good, answered
// with a damaged CRC once and for good, answered late (after the read timeout, with the resend;
// alone and with a refusal after it), silent from there on, unplugged there; and the late, silent
// and refused ones again on a device that numbers its answers on its own. Each run must end
// with the exit status of its class and the ERROR line that says why, leave no partial or wrong
// output file, and leave an existing file of the same name as it was unless the command
// succeeded; a run that exits 0 has done the whole job (the files are what the device served,
// the device holds what was uploaded).
//
// The device sits behind an in-memory line: what the tool writes reaches it at once and its
// answer is there for the next read, and a read that finds nothing times out at once. A silent
// device thus costs no waiting, and the count of timed-out reads tells how long a real port
// would wait.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "link/binary_communication.h"
#include "serial/buffered_port.h"
#include "serial/port_table.h"
#include "serial/transport.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "support/firmware_fixture.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/test_dir.h"

namespace {

using testsupport::TestDir;
using zorva::Bytes;
using zorva::BytesView;
using Lines = std::vector<std::string>;

constexpr std::size_t MAX_RETRY = device_link::BinaryCommunication::MAX_RETRY;

// The line to the device: what the tool writes reaches it at once, and a read finds its answer
// or nothing, at once. The buffering and timeouts on top are the tool's own (BufferedPort).
class InstantSimLine : public serial::Transport {
 public:
  InstantSimLine(std::shared_ptr<sim::SimDevice> device, std::uint32_t baudrate,
                 std::size_t& timeouts)
      : device_(std::move(device)), baudrate_(baudrate), timeouts_(timeouts) {}

  std::size_t readSome(std::span<char> buffer, serial::Deadline) override {
    checkPlugged();
    if (pending_.empty()) {
      // A protocol loop without a bound would spin here for ever; far past any bound it ends.
      if (++timeouts_ > TIMEOUT_LIMIT) throw serial::SerialError("no end to the waiting");
      return 0;
    }
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buffer.begin());
    pending_.erase(0, n);
    return n;
  }
  void write(BytesView data) override {
    checkPlugged();
    pending_ += device_->receive(data, baudrate_);
  }
  void drain() override { checkPlugged(); }
  std::size_t available() override {
    checkPlugged();
    return pending_.size();
  }
  void discardInput() override { pending_.clear(); }
  void discardOutput() override {}
  void setBaudrate(std::uint32_t baudrate) override { baudrate_ = baudrate; }
  void setRts(bool on) override {
    rts_ = on;
    device_->modemLines(rts_, dtr_);
  }
  void setDtr(bool on) override {
    dtr_ = on;
    device_->modemLines(rts_, dtr_);
  }

  static constexpr std::size_t TIMEOUT_LIMIT = 10000;

 private:
  void checkPlugged() const {
    if (device_->disconnected())
      throw serial::SerialError("Input/output error", serial::PortFault::closed);
  }

  std::shared_ptr<sim::SimDevice> device_;
  std::uint32_t baudrate_;
  std::size_t& timeouts_;
  Bytes pending_;
  bool rts_ = false;
  bool dtr_ = false;
};

// What one run left behind.
struct Outcome {
  int status = -1;
  Lines errors;
  Lines portClosed;  // the line after a port error that says so, and where the device stays
  std::size_t timeouts = 0;
  std::vector<protocol::Frame> frames;  // the sound frames the device received, in order
  std::shared_ptr<sim::SimDevice> device;
};

// One command with a small transfer: its arguments after "--port sim://" (the directory of the
// run given), the device it talks to, and the files it leaves in that directory when it succeeds.
struct Command {
  std::string name;
  std::string deviceOptions;
  std::function<std::vector<std::string>(const TestDir&)> args;
  std::map<std::string, Bytes> outputs;
  // Whether what the device holds shows the command's work done (an upload committed).
  std::function<bool(const sim::SimDevice&)> deviceDone;
};

constexpr const char* OLD = "an earlier file of the same name";

Outcome runCommand(const Command& command, const std::string& faults, TestDir& dir) {
  std::string options = command.deviceOptions;
  if (!faults.empty()) options += (options.empty() ? "" : ",") + faults;
  Outcome out;
  out.device = std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions(options));
  const serial::ScopedScheme scheme(
      std::string(serial::SIM_SCHEME),
      [&out](const std::string&, const serial::PortSettings& settings) {
        return std::make_unique<serial::BufferedPort>(
            std::make_unique<InstantSimLine>(out.device, settings.baudrate, out.timeouts),
            settings);
      });
  for (const auto& [name, content] : command.outputs)
    TestDir::write(dir / name, OLD);
  std::vector<std::string> args = {"--port", "sim://", command.name};
  for (auto& a : command.args(dir))
    args.push_back(std::move(a));
  {
    testsupport::LogCapture log(base::log::Level::info);
    out.status = testsupport::runTool(args);
    out.errors = log.withPrefix("ERROR:");
    out.portClosed = log.withPrefix("INFO:root:The port closed: ");
  }
  out.frames = out.device->frames();
  return out;
}

std::vector<Command> commands(const TestDir& inputs) {
  const sim::Flight flight = sim::defaultContent(1).flights.at(0);
  TestDir::write(inputs / "obstacles.db", Bytes(700, 'o'));
  TestDir::write(inputs / "update.fw", testsupport::simulatedDeviceFirmware());
  const auto input = [&inputs](const char* name) { return (inputs / name).string(); };
  return {
      {"reset_device", "", [](const TestDir&) { return std::vector<std::string>{}; }, {}, {}},
      {"igc_download",
       "flights=1,block=1000",
       [](const TestDir& dir) { return std::vector<std::string>{dir.path().string()}; },
       {{flight.suggestedFileName, flight.igc}},
       {}},
      {"igc_list", "flights=1", [](const TestDir&) { return std::vector<std::string>{}; }, {}, {}},
      {"flash_download",
       "",
       [](const TestDir& dir) { return std::vector<std::string>{(dir / "flash.bin").string()}; },
       {{"flash.bin", sim::defaultContent().flashImage}},
       {}},
      {"upload_obstacle_database",
       "",
       [input](const TestDir&) { return std::vector<std::string>{input("obstacles.db")}; },
       {},
       [](const sim::SimDevice& d) { return d.lastObstacleDatabase() == Bytes(700, 'o'); }},
      {"update_fw_safe",
       "",
       [input](const TestDir&) { return std::vector<std::string>{input("update.fw")}; },
       {},
       [](const sim::SimDevice& d) { return d.lastFirmwareContainer().has_value(); }},
  };
}

enum class Fault { once, refused, damaged, late, silent, unplugged };

struct Case {
  Fault fault;
  std::string options;
  std::string label;  // the same at every frame: the test's name
};

// The faults at binary frame `n`: refused or damaged once (the retry absorbs it), refused or
// damaged at every attempt, answered late (its resend is frame n + 1: answered, or refused; or
// the frame after that refused once), silent from there on, unplugged there. Then the late,
// silent and refused ones from a device whose answers carry numbers of its own, which tell
// nothing about the request they answer.
std::vector<Case> faultsAt(std::size_t n) {
  const std::string N = std::to_string(n), M = std::to_string(n + MAX_RETRY - 1);
  const std::string late = "late=" + N;
  std::vector<Case> cases = {
      {Fault::once, "nack=" + N, "refused_once"},
      {Fault::refused, "nack=" + N + "-" + M, "refused"},
      {Fault::once, "corrupt=" + N, "damaged_once"},
      {Fault::damaged, "corrupt=" + N + "-" + M, "damaged"},
      {Fault::late, late, "late"},
      {Fault::late, late + ",nack=" + std::to_string(n + 1), "late_resend_refused"},
      {Fault::late, late + ",nack=" + std::to_string(n + 2), "late_next_refused"},
      {Fault::silent, "silent=" + N, "silent"},
      {Fault::unplugged, "unplug=" + N, "unplugged"}};
  for (std::size_t i = 0, plain = cases.size(); i < plain; ++i) {
    const Fault fault = cases[i].fault;
    if (fault == Fault::late || fault == Fault::silent || fault == Fault::refused)
      cases.push_back({fault, "ownseq," + cases[i].options, "ownseq_" + cases[i].label});
  }
  return cases;
}

// The exit status that `fault` at a frame of `type` gives `command`.
int expectedStatus(const std::string& command, Fault fault, std::uint8_t type,
                   const std::string& options) {
  using namespace protocol;
  const bool reset = command == "reset_device";
  switch (fault) {
    case Fault::unplugged:
      return 3;
    case Fault::late:
      return 0;
    case Fault::once:
      // The device acts on the exit frame before its damaged answer: the retries find it reset.
      if (type == FRAME_EXIT && options.starts_with("corrupt")) return reset ? 1 : 0;
      return 0;
    case Fault::silent:
      // A device that stops answering fails the command wherever it stops, unless only the
      // exit frame goes unanswered, which only reset_device minds.
      return type == FRAME_EXIT && !reset ? 0 : 1;
    case Fault::refused:
    case Fault::damaged:
      break;
  }
  switch (type) {
    case FRAME_PING:  // no binary link; reset_device sends its exit frame all the same
      return reset ? 0 : 1;
    case FRAME_SETBAUDRATE:  // ignored; the transfer goes on at the old rate
      return 0;
    case FRAME_SELECTRECORD:  // a refused select ends the flights; a damaged one is no answer
      return fault == Fault::damaged ? 1 : 0;
    case FRAME_EXIT:  // only reset_device minds an unacknowledged reset
      return reset ? 1 : 0;
    default:
      return 1;
  }
}

// The ERROR line that says why a run failed: the link's, or the selection's.
bool namesTheCause(const std::string& line) {
  return line == "ERROR:root:Maximum number of retries reached for sendFrame" ||
         (line.starts_with("ERROR:root:Flight record ") &&
          line.ends_with(" could not be selected: 10 garbled answers"));
}

// Whether the device's "nack=" fault of `options` fell on a select in the run `o`: the device then
// says it has no such flight, and the list ends there.
bool refusedASelect(const std::string& options, const Outcome& o) {
  const std::size_t at = options.find("nack=");
  if (at == std::string::npos) return false;
  const std::size_t frame = std::stoul(options.substr(at + 5));
  return frame >= 1 && frame <= o.frames.size() &&
         o.frames[frame - 1].type == protocol::FRAME_SELECTRECORD;
}

// The files of a run that ended well are the device's, whole.
void expectDone(const Command& command, const Outcome& o, const TestDir& dir) {
  for (const auto& [name, content] : command.outputs)
    EXPECT_EQ(TestDir::read(dir / name), content) << name;
  if (command.deviceDone) {
    EXPECT_TRUE(command.deviceDone(*o.device));
  }
}

// The number of faults at each frame (faultsAt), the same at every frame.
const std::size_t FAULTS = faultsAt(1).size();

class FaultSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultSweep, ServesADeviceThatNumbersItsAnswersOnItsOwn) {
  TestDir inputs("sweep-in");
  const Command command = commands(inputs).at(GetParam());
  TestDir clean("sweep");
  const Outcome reference = runCommand(command, "", clean);
  ASSERT_EQ(reference.status, 0) << command.name;
  ASSERT_TRUE(reference.errors.empty()) << command.name;
  // A device that numbers its answers on its own is served as one that echoes the numbers.
  TestDir own("sweep");
  const Outcome o = runCommand(command, "ownseq", own);
  EXPECT_EQ(o.status, 0) << command.name << " sim://ownseq";
  expectDone(command, o, own);
}

// One command (the first of the pair) under one of the faults (the second) at every frame.
class FaultSweepEveryFrame : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
};

TEST_P(FaultSweepEveryFrame, EndsInItsClassAndLeavesNoPartialFile) {
  TestDir inputs("sweep-in");
  const Command command = commands(inputs).at(std::get<0>(GetParam()));
  TestDir clean("sweep");
  const Outcome reference = runCommand(command, "", clean);
  ASSERT_EQ(reference.status, 0) << command.name;
  ASSERT_TRUE(reference.errors.empty()) << command.name;

  for (std::size_t n = 1; n <= reference.frames.size(); ++n) {
    const std::uint8_t type = reference.frames[n - 1].type;
    const Case c = faultsAt(n).at(std::get<1>(GetParam()));
    SCOPED_TRACE(command.name + " sim://" + c.options + ", frame type " + std::to_string(type));
    TestDir dir("sweep");
    const Outcome o = runCommand(command, c.options, dir);
    const int status = expectedStatus(command.name, c.fault, type, c.options);
    EXPECT_EQ(o.status, status);
    // Each frame waits at most MAX_RETRY read timeouts; after a failure at most the next
    // frame and the exit frame follow.
    EXPECT_LE(o.timeouts, 3 * MAX_RETRY);
    // A device that still answers is left in text mode, where the next run finds it, unless
    // it refuses the exit frame itself, or a safe update failed (its exit frame follows only
    // an acknowledged commit).
    const bool answers = c.fault != Fault::silent && c.fault != Fault::unplugged;
    const bool keepsBinary = (type == protocol::FRAME_EXIT && c.fault == Fault::refused) ||
                             (command.name == "update_fw_safe" && o.status != 0);
    if (answers && !keepsBinary) {
      EXPECT_EQ(o.device->mode(), sim::Mode::text);
    }
    // A port error in binary mode says what became of the port, where the device stays and
    // what brings it back.
    ASSERT_EQ(o.portClosed.size(), c.fault == Fault::unplugged ? 1u : 0u);
    if (c.fault == Fault::unplugged) {
      EXPECT_NE(o.portClosed[0].find("; the device was in binary mode and may still be: "),
                std::string::npos)
          << o.portClosed[0];
    }
    if (c.fault == Fault::unplugged) {
      EXPECT_EQ(o.errors, Lines{"ERROR:root:Exception Input/output error"});
    } else if (o.status != 0) {
      ASSERT_FALSE(o.errors.empty());
      EXPECT_TRUE(namesTheCause(o.errors.front())) << o.errors.front();
    }
    // Every output is the earlier file or the whole new one, never a part, and nothing else
    // (no temporary file) is left in the directory.
    std::set<std::string> names;
    for (const auto& [name, content] : command.outputs) {
      names.insert(name);
      const Bytes now = TestDir::read(dir / name);
      EXPECT_TRUE(now == OLD || now == content) << name << ": " << now.size() << " bytes";
      if (o.status != 0 && command.name == "flash_download") {
        EXPECT_EQ(now, OLD);
      }
    }
    EXPECT_EQ(dir.names(), names);
    // A run that ends well has done its work, unless a select was refused: then the device
    // has no further flight.
    if (o.status == 0 && !refusedASelect(c.options, o)) expectDone(command, o, dir);
  }
}

// The bootloader refusing a page frame, leaving it unanswered, or sending noise before its reply,
// once (the resend absorbs it) and at every one of the six writes, for each page of a small
// update.
// The recovery update of the sample firmware in `inputs`, on a device that starts in its
// bootloader; done once the end marker followed the last erase.
Command recoveryUpdate(const TestDir& inputs) {
  TestDir::write(inputs / "update.fw", testsupport::simulatedDeviceFirmware());
  return {"update_fw_recovery",
          "bootloader",
          [&inputs](const TestDir&) {
            return std::vector<std::string>{(inputs / "update.fw").string()};
          },
          {},
          [](const sim::SimDevice& d) { return d.bootloaderFlash().complete; }};
}

TEST(FaultSweep, RecoveryUpdateEndsInItsClassAtEveryPage) {
  TestDir inputs("sweep-in");
  const Command command = recoveryUpdate(inputs);
  // The IV page first, then the pages from the entry's offset 0x8000 on, 512 bytes each.
  for (const unsigned page : {65535u, 64u, 65u, 66u}) {
    for (const char* fault : {"refuse_page", "mute_page", "garble_page"}) {
      for (const unsigned times : {1u, 6u}) {
        const std::string options = fmt::format("{}={}:{}", fault, page, times);
        SCOPED_TRACE("sim://bootloader," + options);
        TestDir dir("sweep");
        const Outcome o = runCommand(command, options, dir);
        const std::string why =
            fmt::format("ERROR:root:{} error on page {}",
                        fault == std::string("refuse_page") ? "Flash" : "Undefined", page);
        Lines errors(page == 66 ? 0 : times, why);
        if (times == 6 && page != 66) {
          errors.push_back(
              fmt::format("ERROR:root:Error even after trying to retransmit page {}", page));
          errors.push_back(
              "ERROR:root:Failed after flashing began: the device has no working firmware until "
              "an update completes; run the update again");
        }
        EXPECT_EQ(o.errors, errors);
        const bool fails = times == 6 && page != 66;
        EXPECT_EQ(o.status, fails ? 1 : 0);
        EXPECT_EQ(command.deviceDone(*o.device), !fails);
        // The quiet after the bootloader's information; then each unanswered write waits one
        // read timeout, and before its resend one more for the line to go quiet: at most eleven
        // for a page.
        EXPECT_LE(o.timeouts, 1u + 11u);
        EXPECT_TRUE(dir.names().empty());
      }
    }
  }
}

// The bootloader replying late to a page (after the read timeout, when the tool sends again),
// alone and followed by a refused page: each reply is kept with its own page, so a refused page
// is written again and the flash ends as a clean run leaves it.
TEST(FaultSweep, RecoveryUpdateKeepsEachReplyWithItsPage) {
  TestDir inputs("sweep-in");
  const Command command = recoveryUpdate(inputs);
  TestDir clean("sweep");
  const Outcome reference = runCommand(command, "", clean);
  ASSERT_EQ(reference.status, 0);
  for (const char* faults : {"late_page=65535", "late_page=64", "late_page=65",
                             "late_page=65535,refuse_page=64", "late_page=64,refuse_page=65"}) {
    SCOPED_TRACE(std::string("sim://bootloader,") + faults);
    TestDir dir("sweep");
    const Outcome o = runCommand(command, faults, dir);
    EXPECT_EQ(o.status, 0);
    const sim::FlashState flash = o.device->bootloaderFlash();
    EXPECT_TRUE(flash.complete);
    EXPECT_EQ(flash.pages, reference.device->bootloaderFlash().pages);
    EXPECT_EQ(flash.ivPage, reference.device->bootloaderFlash().ivPage);
    // The quiet after the bootloader's information, then the late reply's wait, the line going
    // quiet before the resend and after it: four timeouts.
    EXPECT_LE(o.timeouts, 4u);
  }
}

std::string commandName(const ::testing::TestParamInfo<std::size_t>& info) {
  TestDir inputs("sweep-in");
  return commands(inputs).at(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceCommand, FaultSweep, ::testing::Range<std::size_t>(0, 6),
                         commandName);

std::string commandAndFaultName(
    const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
  TestDir inputs("sweep-in");
  return commands(inputs).at(std::get<0>(info.param)).name + "_" +
         faultsAt(1).at(std::get<1>(info.param)).label;
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceCommand, FaultSweepEveryFrame,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 6),
                                            ::testing::Range<std::size_t>(0, FAULTS)),
                         commandAndFaultName);

}  // namespace
