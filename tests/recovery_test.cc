// Recovery-mode update end to end: the workflow over a real pseudo-terminal against the simulated
// device, restarted into its bootloader by the RTS/DTR pulse, and the command through the command
// line.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "serial/host/pty.h"
#include "sim/sim_port.h"
#include "support/log_capture.h"
#include "support/program.h"
#include "support/run_tool.h"
#include "support/test_dir.h"
#include "workflow/firmware_update.h"
#include "zorva/firmware.h"

namespace {

using zorva::Bytes;
using zorva::BytesView;
using zorva::ExtendedEntry;
using zorva::FirmwareEntry;
using zorva::StandardEntry;

// The page counts, the IV split and the flash page numbers expected below are worked out with this
// size, so it has to change together with the simulator's default.
constexpr std::size_t PAGE = 512;  // the simulated bootloader's default page size ("U")

// Page contents that tell pages apart and include the bootloader's escape byte.
Bytes firmwareData(std::size_t pages) {
  Bytes out;
  // i * 31 modulo 256 repeats after 256 bytes and would make the 512-byte pages alike; adding i /
  // PAGE shifts each page by one. Byte 1 is 31, and byte 513, at the same place in page 1, is 32.
  // As 61 does not divide 512, the backslashes move too: page 0 has its first at 0, page 1 at 37.
  for (std::size_t i = 0; i < pages * PAGE; ++i)
    out.push_back(i % 61 == 0 ? '\\' : static_cast<char>((i * 31 + i / PAGE) & 0xFF));
  return out;
}

// With useIV set, the first of `pages` is the IV page and not flash content: 5 pages then mean one
// IV page and four data pages, the first of those landing at `offset`.
ExtendedEntry zorva7Entry(std::uint32_t offset, std::uint32_t useIV, std::size_t pages) {
  ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.extendedInfo = "DeviceName=Kyrvalon;PartNumber=ZR7-100,ZR7-200";
  e.offset = offset;
  e.useIV = useIV;
  e.data = firmwareData(pages);
  return e;
}

// The writer's result is dereferenced at once, so the entries must be ones it accepts.
Bytes container(const std::vector<FirmwareEntry>& entries) {
  return *zorva::FirmwareWriter().generateFirmware(entries);
}

// What the device told its keeper, in order: "erased", and "flashed" with the image's pages.
struct KeptFlash : sim::Keeper {
  std::vector<std::string> events;
  std::optional<sim::FlashState> image;
  void committed(const sim::CommittedUpload&) override { events.push_back("committed"); }
  void flashErased() override { events.push_back("erased"); }
  void flashed(const sim::FlashState& flash) override {
    events.push_back("flashed");
    image = flash;
  }
};

// What a run leaves behind. `result` has three states: true for an upload, false for a failure,
// and empty when the bootloader never synchronised. `device` is shared with the port, so its flash
// can still be inspected once the port is gone.
struct Recovery {
  std::shared_ptr<sim::SimDevice> device;
  std::optional<bool> result;
  std::vector<std::string> lines;
};

// A device running its firmware, reset into the bootloader by the RTS/DTR pulse, then updated.
Recovery recover(const std::string& options, BytesView fw, bool reset = true,
                 std::optional<int> timeout = 20, sim::Host host = sim::Host::platform,
                 std::shared_ptr<sim::Keeper> keeper = nullptr) {
  testsupport::LogCapture log(base::log::Level::info);
  Recovery run;
  sim::DeviceConfig config = sim::parseSimulatorOptions(options);
  config.keeper = std::move(keeper);
  run.device = std::make_shared<sim::SimDevice>(std::move(config));
  sim::SimPort port(run.device, {57600, 15.0}, host);
  if (reset) workflow::resetWithRtsDtr(port);
  const auto outcome = workflow::updateFirmwareRecovery(port, fw, false, timeout);
  // Nothing when the wait for the bootloader timed out; else whether the entry was written.
  if (outcome.done.bootloaderFound) run.result = outcome.ok();
  // The end marker may still be on its way through the pseudo-terminal when the workflow returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (run.result == true && !run.device->bootloaderFlash().complete &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.lines = log.lines();
  return run;
}

TEST(RecoveryOverSim, TheRtsDtrResetAndTheUploadWriteExactlyTheEntry) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t useIV;
    std::uint64_t flashAt;  // where the data pages land
    sim::Host host;
  } cases[] = {{4096, 0, 4096, sim::Host::platform},
               {4096, 1, 4096, sim::Host::platform},
               {0x30000, 0, 0x30000, sim::Host::platform},
               // The reset's line changes in step with the bytes on a line in memory too.
               {4096, 1, 4096, sim::Host::memory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << (c.useIV ? " IV" : "")
                                    << (c.host == sim::Host::memory ? " in memory" : ""));
    // A decoy entry for another device, placed first in the container: taking the first entry
    // instead of the matching one would put X bytes in flash or fail the update.
    StandardEntry other;
    other.deviceDescriptor = "Zorva31";
    other.data = Bytes(PAGE, 'X');
    const ExtendedEntry entry = zorva7Entry(c.offset, c.useIV, 5);
    const Recovery run = recover("", container({other, entry}), true, 20, c.host);
    EXPECT_EQ(run.result, true);
    EXPECT_EQ(run.device->restarts(), 1u);
    const sim::FlashState flash = run.device->bootloaderFlash();
    EXPECT_TRUE(flash.complete);
    EXPECT_EQ(flash.erases, 1u);
    EXPECT_EQ(flash.refusedFrames, 0u);
    // With an IV the first 512 of the 2560 bytes are expected in ivPage and the other 2048 at
    // flashAt, which makes 4 flash pages; without one, 5 pages and no ivPage.
    const Bytes data = c.useIV ? entry.data.substr(PAGE) : entry.data;
    EXPECT_EQ(flash.read(c.flashAt, data.size()), data);
    EXPECT_EQ(flash.pages.size(), data.size() / PAGE);  // nothing else written
    EXPECT_EQ(flash.ivPage,
              c.useIV ? std::optional<Bytes>(entry.data.substr(0, PAGE)) : std::nullopt);
    EXPECT_EQ(run.device->mode(), sim::Mode::text);  // the new firmware runs
    EXPECT_EQ(run.lines.front(), "INFO:root:Resetting device with RTS/DTR lines...");
    EXPECT_EQ(run.lines.back(), "INFO:root:Transmitting: 100.00%");
  }
}

// A bootloader fault while the entry is written: whether the image still got through, and the
// ERROR lines said on the way.
struct BootloaderFault {
  const char* name;
  const char* options;
  bool uploaded;
  std::vector<std::string> errors;
};

std::vector<std::string> refusedAfterAGarbledPage() {
  std::vector<std::string> lines = {"ERROR:root:Undefined error on page 9"};
  lines.insert(lines.end(), 6, "ERROR:root:Flash error on page 10");
  lines.push_back("ERROR:root:Error even after trying to retransmit page 10");
  lines.push_back(
      "ERROR:root:Failed after flashing began: the device has no working firmware until an "
      "update completes; run the update again");
  return lines;
}

const BootloaderFault BOOTLOADER_FAULTS[] = {
    {"sync_noise", "sync_noise=3", true, {}},
    {"old_bootloader", "old_bootloader", true, {}},  // the entry's DeviceName is Kyrvalon
    {"refused_twice",
     "refuse_page=9:2",
     true,
     {"ERROR:root:Flash error on page 9", "ERROR:root:Flash error on page 9"}},
    {"mute_page", "mute_page=10", true, {"ERROR:root:Undefined error on page 10"}},
    // Noise before a reply: the rest of it is not taken for the replies to later frames.
    {"garbled_twice",
     "garble_page=9:2",
     true,
     {"ERROR:root:Undefined error on page 9", "ERROR:root:Undefined error on page 9"}},
    {"garbled_then_refused", "garble_page=9,refuse_page=10:6", false, refusedAfterAGarbledPage()},
    {"unknown_id",
     "id=C",
     false,
     {"ERROR:root:No firmware entry found for b'Zorva31' and {b'PlatformFamily': b'ZORVA', "
      "b'DeviceName': b'Kyrvalon', b'PartNumber': b'ZR7-100'}"}},
    // Refused for good after flashing began: the device is left without firmware, and says so.
    {"refused_for_good",
     "refuse_page=9:6",
     false,
     {"ERROR:root:Flash error on page 9", "ERROR:root:Flash error on page 9",
      "ERROR:root:Flash error on page 9", "ERROR:root:Flash error on page 9",
      "ERROR:root:Flash error on page 9", "ERROR:root:Flash error on page 9",
      "ERROR:root:Error even after trying to retransmit page 9",
      "ERROR:root:Failed after flashing began: the device has no working firmware until an "
      "update completes; run the update again"}},
};

void PrintTo(const BootloaderFault& c, std::ostream* os) {
  *os << c.options;
}

class BootloaderFaults : public ::testing::TestWithParam<BootloaderFault> {};

TEST_P(BootloaderFaults, EndAsTheyShould) {
  const BootloaderFault& c = GetParam();
  SCOPED_TRACE(c.options);
  const ExtendedEntry entry = zorva7Entry(4096, 0, 3);
  const auto kept = std::make_shared<KeptFlash>();
  const Recovery run = recover(c.options, container({entry}), true, 20, sim::Host::platform, kept);
  EXPECT_EQ(run.result, c.uploaded);
  // The keeper hears of the erase, and of the image only once it is whole.
  std::vector<std::string> told(run.device->bootloaderFlash().erases, "erased");
  if (c.uploaded) told.push_back("flashed");
  EXPECT_EQ(kept->events, told);
  if (c.uploaded) {
    ASSERT_TRUE(kept->image);
    EXPECT_EQ(kept->image->read(entry.offset, entry.data.size()), entry.data);
  }
  std::vector<std::string> errors;
  for (const auto& l : run.lines)
    if (l.starts_with("ERROR:")) errors.push_back(l);
  EXPECT_EQ(errors, c.errors);
  const sim::FlashState flash = run.device->bootloaderFlash();
  EXPECT_EQ(flash.complete, c.uploaded);
  if (c.uploaded) {
    EXPECT_EQ(flash.read(entry.offset, entry.data.size()), entry.data);
  } else {
    // "f" went out only when the loss was said.
    EXPECT_EQ(flash.erases, c.errors.back().find("flashing began") != std::string::npos ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(RecoveryOverSim, BootloaderFaults, ::testing::ValuesIn(BOOTLOADER_FAULTS),
                         [](const ::testing::TestParamInfo<BootloaderFault>& info) {
                           return std::string(info.param.name);
                         });

// Entries that could not be written as they are: refused with their line while the device still
// has its firmware, before "f", with nothing written after the synchronisation's "<".
TEST(RecoveryOverSim, AnUploadThatCannotEndWellIsRefusedBeforeFlashingBegins) {
  const auto withData = [](std::uint32_t offset, std::uint32_t useIV, Bytes data) {
    ExtendedEntry e = zorva7Entry(offset, useIV, 0);
    e.data = std::move(data);
    return e;
  };
  const std::string atIvPage =
      "ERROR:root:Firmware data would put a data page at page address 65535, which the "
      "bootloader takes for the IV page";
  struct Case {
    const char* name;
    const char* options;
    ExtendedEntry entry;
    std::string error;
  } cases[] = {
      {"no data", "", withData(0x8000, 0, ""),
       "ERROR:root:The firmware entry holds no data: there is nothing to write, and the start of "
       "flashing would erase the device's firmware"},
      {"the IV page alone", "", withData(0x8000, 1, Bytes(PAGE, 'i')),
       "ERROR:root:The firmware entry holds its IV page alone and no data page: there is nothing "
       "to write, and the start of flashing would erase the device's firmware"},
      {"an offset 100 bytes into a page", "page_size=S", withData(0x8064, 0, Bytes(1024, 'd')),
       "ERROR:root:Firmware offset 0x8064 is not a whole number of the bootloader's 128-byte "
       "pages: the bootloader writes whole pages, so the data would not land at its offset"},
      // 32-byte pages from page 1536 on: the last of 64000 data pages would be the IV page's,
      // and from page 1537 on beyond the last address.
      {"a data page at 65535", "page_size=Q", zorva7Entry(1536 * 32, 0, 4000), atIvPage},
      {"a data page at 65535, after the IV page", "page_size=Q",
       withData(1536 * 32, 1, Bytes((64000 + 1) * 32, 'd')), atIvPage},
      {"a data page beyond 65535", "page_size=Q", zorva7Entry(1537 * 32, 0, 4000),
       "ERROR:root:Firmware data needs page addresses up to 65536, beyond the last page address "
       "65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recovery run = recover(c.options, container({c.entry}));
    EXPECT_EQ(run.result, false);
    std::vector<std::string> errors;
    for (const auto& l : run.lines)
      if (l.starts_with("ERROR:")) errors.push_back(l);
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    const Bytes received = run.device->rawReceived();
    ASSERT_NE(received.rfind('<'), Bytes::npos);
    EXPECT_EQ(received.substr(received.rfind('<') + 1), "");
    EXPECT_EQ(run.device->bootloaderFlash().erases, 0u);
  }
}

// The bootloader's information after the 1-s read timeout (a slow line): taken, and the entry
// chosen with it. Taken for a bootloader without information, the first entry would fit on its
// DeviceName alone and be written to a device of another part number.
TEST(RecoveryOverSim, LateExtendedInformationChoosesTheEntry) {
  ExtendedEntry otherPart = zorva7Entry(4096, 0, 2);
  otherPart.extendedInfo = "DeviceName=Kyrvalon;PartNumber=ZR7-200";
  otherPart.data = Bytes(2 * PAGE, 'o');
  ExtendedEntry thisPart = zorva7Entry(4096, 0, 2);
  thisPart.extendedInfo = "PartNumber=ZR7-100";
  const Recovery run = recover("late_info=1500", container({otherPart, thisPart}));
  EXPECT_EQ(run.result, true);
  EXPECT_EQ(run.device->bootloaderFlash().read(4096, 2 * PAGE), thisPart.data);
  EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                          [](const std::string& l) {
                            return l.starts_with(
                                "INFO:root:The bootloader's extended information came late");
                          }),
            1);
}

// Information later than the two read timeouts that end it: the entry was chosen as for a
// bootloader without information, so the bytes before the "!" that follows "f" refuse the
// upload before its first page.
TEST(RecoveryOverSim, InformationAfterTheChoiceRefusesEveryPage) {
  ExtendedEntry anyPart = zorva7Entry(4096, 0, 2);
  anyPart.extendedInfo = "DeviceName=Kyrvalon";
  const Recovery run = recover("late_info=3000", container({anyPart}));
  EXPECT_EQ(run.result, false);
  EXPECT_TRUE(run.device->bootloaderFlash().pages.empty());
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.lines.back().starts_with("ERROR:root:The bootloader sent ")) << run.lines.back();
  EXPECT_NE(run.lines.back().find("after the entry was chosen without it, so no page is written"),
            std::string::npos)
      << run.lines.back();
}

const char* const WAITING_FOR_START =
    "INFO:root:Waiting for the bootloader to accept the start of flashing with b'!': the device "
    "may be erasing its flash, which can take a while.";

// A bootloader that never confirms "f": the wait says so, and --timeout ends it at the time limit
// counted from the start, without a page.
TEST(RecoveryOverSim, AStartOfFlashingNeverConfirmedEndsAtTheTimeLimit) {
  const Recovery run = recover("mute_start", container({zorva7Entry(4096, 0, 2)}), true, 4);
  EXPECT_EQ(run.result, false);
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_TRUE(run.lines[run.lines.size() - 2].starts_with(WAITING_FOR_START))
      << run.lines[run.lines.size() - 2];
  EXPECT_EQ(run.lines.back(),
            "ERROR:root:The bootloader did not accept the start of flashing within the time limit "
            "of 4 s: the device has been told to erase its flash and may have no firmware now; "
            "restart it into its bootloader and run the update again");
  const sim::FlashState flash = run.device->bootloaderFlash();
  EXPECT_EQ(flash.erases, 1u);
  EXPECT_TRUE(flash.pages.empty());
  EXPECT_FALSE(flash.complete);
}

// Without --timeout the program goes on waiting after its line, until it is stopped.
TEST(RecoveryOverSim, WithoutATimeLimitTheWaitForTheStartGoesOnUntilStopped) {
  sim::DeviceConfig config;
  config.startMode = sim::Mode::bootloader;
  config.bootloader.muteStart = true;
  auto device = std::make_shared<sim::SimDevice>(config);
  serial::PtyDeviceHost host(device);
  testsupport::TestDir dir("recovery-wait");
  const std::string fw = (dir / "fw.fw").string();
  testsupport::TestDir::write(fw, container({zorva7Entry(4096, 0, 2)}));
  testsupport::Program program(ZORVA_SERIAL_BINARY,
                               {"--port", host.slavePath(), "update_fw_recovery", fw}, dir);
  ASSERT_TRUE(program.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (program.errorText().find(WAITING_FOR_START) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string said = program.errorText();
  EXPECT_NE(
      said.find(std::string(WAITING_FOR_START) +
                " Waiting until it answers (Ctrl+C twice stops, and leaves the device without "
                "firmware)\n"),
      std::string::npos)
      << said;
  EXPECT_EQ(program.wait(std::chrono::seconds(2)), std::nullopt) << "ended by itself";
  // Ctrl+C stops it; a second one where a stop finishes what it began. (The helper kills it
  // when it still runs after both.)
  std::optional<int> status;
  for (int stop = 0; stop < 2 && !status; ++stop) {
    program.signal(SIGINT);
    status = program.wait(std::chrono::seconds(10));
  }
  // The program's own exit status, not a death by the signal.
  EXPECT_FALSE(program.killedBySignal());
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(device->bootloaderFlash().pages.empty());
}

// The time limit of one second ends the wait. The result is empty rather than false, and nothing
// has been erased.
TEST(RecoveryOverSim, WithoutTheResetARunningDeviceNeverAnswersThePolls) {
  const Recovery run = recover("", container({zorva7Entry(4096, 0, 1)}), false, 1);
  EXPECT_EQ(run.result, std::nullopt);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"INFO:root:Waiting for bootloader",
                                      "INFO:root:Timed out synchronizing with bootloader"}));
  EXPECT_EQ(run.device->bootloaderFlash().erases, 0u);
}

// The commands as a user runs them, in this process, on sim://.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::registerSimulator();
    // The process id keeps test processes running side by side out of each other's folder; tests
    // within one process reuse the path, which TearDown clears.
    dir_ =
        std::filesystem::temp_directory_path() / ("zorva-recovery-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, BytesView content) {
    const auto path = dir_ / name;
    // Binary mode keeps container bytes unchanged. The temporary stream closes at the end of the
    // statement, so the file is complete before its path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return path.string();
  }
  static int run(std::vector<std::string> args) { return testsupport::runTool(std::move(args)); }

  std::filesystem::path dir_;
};

TEST_F(CommandLine, UpdateFwRecoveryExitStatus) {
  testsupport::LogCapture log(base::log::Level::info);
  const std::string fw = file("fw.fw", container({zorva7Entry(4096, 1, 2)}));
  EXPECT_EQ(
      run({"--port", "sim://", "update_fw_recovery", fw, "--rts_dtr_reset", "--timeout", "10"}), 0);
  EXPECT_TRUE(log.has("INFO:root:Bootloader ready"));
  // A device id that is in no table, and a time limit that passes: both fail.
  EXPECT_EQ(run({"--port", "sim://id=k", "update_fw_recovery", fw, "--rts_dtr_reset"}), 1);
  EXPECT_TRUE(log.has("ERROR:root:Unknown device id b'k'"));
  EXPECT_EQ(run({"--port", "sim://", "update_fw_recovery", fw, "--timeout", "0"}), 1);
  // An entry without data is refused before "f": exit 1.
  const std::string empty = file("empty.fw", container({zorva7Entry(4096, 0, 0)}));
  EXPECT_EQ(run({"--port", "sim://bootloader", "update_fw_recovery", empty}), 1);
  EXPECT_TRUE(log.has(
      "ERROR:root:The firmware entry holds no data: there is nothing to write, and the start of "
      "flashing would erase the device's firmware"));
  EXPECT_EQ(run({"--port", "sim://", "update_fw_recovery", (dir_ / "missing.fw").string()}), 2);
}

TEST_F(CommandLine, ReplayFileWithTiming) {
  // The leading number is timing and is not sent, sentences go out ending in CR LF, and the line
  // without a number is skipped.
  const std::string capture = file("capture.txt", "0 $GPRMC,1\n20 $GPRMC,2\nnoise\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(run({"--port", "sim://", "replay_file_with_timing", capture}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "$GPRMC,1\r\n$GPRMC,2\r\n");
}

TEST_F(CommandLine, HelpTexts) {
  struct Case {
    const char* command;
    std::vector<const char*> texts;
  } cases[] = {
      {"update_fw_recovery",
       {"Updates the firmware in recovery mode. One command is run, device must be restarted to "
        "enter bootloader mode.",
        "--force", "--timeout",
        "Attempts to reset the device with RTS/DTR lines.Tested to work on ESP32 with proper "
        "circuitry so far."}},
      {"replay_file_with_timing",
       {"Replay a file with timing information on the serial port",
        "if set the replay file is repeatedly played until the tool is forced to stop."}},
  };
  // The texts are searched for as unbroken substrings, so help output that wrapped a line inside
  // one of them would fail here. No port is given: --help has to succeed without one.
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({c.command, "--help"}), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* text : c.texts)
      EXPECT_NE(help.find(text), std::string::npos) << c.command << ": " << text << "\n" << help;
  }
}

}  // namespace
