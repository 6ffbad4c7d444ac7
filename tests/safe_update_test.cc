// update_fw_safe end to end: the command line, the selection over the text link and the upload
// over the binary link against the simulated device on a pseudo-terminal.

#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "cli/cli.h"
#include "link/binary_communication.h"
#include "serial/port_table.h"
#include "sim/sim_port.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/sim_device_port.h"
#include "support/test_dir.h"
#include "workflow/firmware_update.h"
#include "zorva/firmware.h"

namespace {

using testsupport::TestDir;
using zorva::Bytes;
using zorva::ExtendedEntry;
using zorva::FirmwareEntry;
using zorva::StandardEntry;
using Lines = std::vector<std::string>;

constexpr std::size_t PINGS = device_link::BinaryCommunication::NUM_PING;

// The tests vary only the platform, the property list and the fill. A different fill per entry
// gives each a different body, so an upload of the wrong one shows.
ExtendedEntry extended(const char* platform, const char* info, char fill) {
  ExtendedEntry e;
  e.deviceDescriptor = platform;
  e.versionDescriptor = "4.3.0";
  e.extendedInfo = info;
  e.offset = 0x8000;
  e.pageSize = 2048;
  e.useIV = 1;
  e.reserved = "carried through";
  e.data = Bytes(700, fill);
  return e;
}

StandardEntry standard(const char* platform, char fill) {
  StandardEntry e;
  e.deviceDescriptor = platform;
  e.versionDescriptor = "3.9.1";
  e.offset = 0x400;
  e.reserved = "rsv";
  e.data = Bytes(300, fill);
  return e;
}

// The container as a release tool might write it: non-zero reserved bytes in every entry header,
// which the reader ignores and a new container replaces with zero bytes.
Bytes fwFile(const std::vector<FirmwareEntry>& entries) {
  // Dereferenced unchecked: the entries given must be ones the writer accepts.
  Bytes file = *zorva::FirmwareWriter().generateFirmware(entries);
  for (const auto& e : zorva::inspectContainer(file).entries) {
    for (std::size_t i = zorva::ENTRY_FORMAT_SIZE; i < zorva::ENTRY_HEADER_SIZE; ++i)
      file[e.address + i] = '\x5A';
  }
  return file;
}

// Entry `index` of `file` as stored: its header and its body.
struct StoredEntry {
  zorva::EntryHeader header;
  Bytes body;
};
StoredEntry stored(const Bytes& file, std::size_t index) {
  // The index counts from 0, and at() throws when it is too large. The header is dereferenced, so
  // the entry must be one that inspectContainer could read.
  const zorva::EntryReport e = zorva::inspectContainer(file).entries.at(index);
  return {*e.header, file.substr(e.address + zorva::ENTRY_HEADER_SIZE, e.header->entryLength)};
}

class SafeUpdateE2E : public ::testing::Test {
 protected:
  void start(sim::DeviceConfig config = {}) {
    device_ = std::make_shared<sim::SimDevice>(std::move(config));
    // On a second start() in the same test, emplace destroys the previous port before it makes the
    // new one.
    simPort_.emplace(device_);
  }

  int run(const Bytes& file, std::vector<std::string> options = {}) {
    // The name is the same for every run, so a later run in a test replaces the file.
    TestDir::write(dir_ / "firmware.fw", file);
    std::vector<std::string> args = {"--port", "sim://", "update_fw_safe",
                                     (dir_ / "firmware.fw").string()};
    args.insert(args.end(), options.begin(), options.end());
    return testsupport::runTool(std::move(args));
  }

  // The property questions the device received, by name.
  [[nodiscard]] Lines asked() const {
    Lines out;
    for (const Bytes& line : device_->textLines()) {
      if (line.starts_with(protocol::READ_PROPERTY)) out.push_back(line.substr(9));
    }
    return out;
  }
  // Counts each frame received, so the repeats of a refused frame are included.
  [[nodiscard]] std::size_t framesOfType(std::uint8_t type) const {
    std::size_t n = 0;
    for (const auto& f : device_->frames())
      n += f.type == type ? 1 : 0;
    return n;
  }

  testsupport::LogCapture log_{base::log::Level::info};
  TestDir dir_{"safe"};
  std::shared_ptr<sim::SimDevice> device_;
  std::optional<testsupport::SimDevicePort> simPort_;
};

// The first entry is for another platform and is passed over without a question. The second fails
// on PartNumber, ZR7-200 against ZR7-100. The third fits: case does not matter in the platform or
// the value, and "Other,kyrvalon" is a list in which one match is enough. The fourth would fit
// too, but the search has ended.
TEST_F(SafeUpdateE2E, SecondEntryOfThePlatformIsUploadedAfterTheFirstFailsItsCheck) {
  // The default device: DeviceName Kyrvalon, PartNumber ZR7-100, ADSBFwVer 2.1.0.
  const Bytes file = fwFile({
      extended("zorva31", "DeviceName=Kyrvalon", 'a'),
      extended("zorva7", "DeviceName=Kyrvalon;PartNumber=ZR7-200;ADSBFwVer=2.1.0", 'b'),
      extended("ZORVA7", "ADSBFwVer=9.9.9;DeviceName=Other,kyrvalon;PartNumber=ZR7-100", 'c'),
      extended("zorva7", "DeviceName=Kyrvalon", 'd'),
  });
  start();
  ASSERT_EQ(run(file), 0);

  // Answers are not kept between entries, so DeviceName and PartNumber are asked again for the
  // third. ADSBFwVer is never asked, and the third entry is chosen although its 9.9.9 differs from
  // the device's 2.1.0.
  EXPECT_EQ(asked(), (Lines{"DeviceName", "PartNumber", "DeviceName", "PartNumber"}));
  const auto uploaded = device_->lastFirmwareContainer();
  ASSERT_TRUE(uploaded);
  const StoredEntry chosen = stored(file, 2);
  // The new container holds one entry: the count is at offset 2, the entry's address at offset 4,
  // and the entry itself starts at offset 8.
  EXPECT_EQ(zorva::getU16le(*uploaded, 2), 1);
  EXPECT_EQ(zorva::getU32le(*uploaded, 4), 8u);
  EXPECT_EQ(zorva::getU16le(*uploaded, 8), zorva::ARM_ZORVA);
  EXPECT_EQ(stored(*uploaded, 0).header, chosen.header);
  // The input file has 0x5A in these bytes. The header comparison passes in spite of that
  // difference, so they need a check of their own.
  EXPECT_EQ(uploaded->substr(16, 8), Bytes(8, '\0'));
  EXPECT_EQ(uploaded->substr(24), chosen.body);
  EXPECT_EQ(device_->resets(), 1u);

  const Lines expected = {
      "INFO:root:Found 4 entries in firmware",
      "INFO:root:Checking entry with platform=b'zorva31', version=b'4.3.0' "
      "extendedInfo=b'DeviceName=Kyrvalon'",
      "INFO:root:Checking entry with platform=b'zorva7', version=b'4.3.0' "
      "extendedInfo=b'DeviceName=Kyrvalon;PartNumber=ZR7-200;ADSBFwVer=2.1.0'",
      "INFO:root:Enquiring property b'DeviceName'",
      "INFO:root:Retrieved b'Kyrvalon'",
      "INFO:root:Enquiring property b'PartNumber'",
      "INFO:root:Retrieved b'ZR7-100'",
      "INFO:root:Checking entry with platform=b'ZORVA7', version=b'4.3.0' "
      "extendedInfo=b'ADSBFwVer=9.9.9;DeviceName=Other,kyrvalon;PartNumber=ZR7-100'",
      "INFO:root:Enquiring property b'DeviceName'",
      "INFO:root:Retrieved b'Kyrvalon'",
      "INFO:root:Enquiring property b'PartNumber'",
      "INFO:root:Retrieved b'ZR7-100'",
      "INFO:root:Found matching firmware",
  };
  const Lines& lines = log_.lines();
  const auto first = std::find(lines.begin(), lines.end(), expected.front());
  ASSERT_NE(first, lines.end());
  // The minimum keeps the range inside the log when it is shorter than expected; the comparison
  // then fails on length instead of reading past the end.
  EXPECT_EQ(Lines(first, first + std::min<std::ptrdiff_t>(expected.size(), lines.end() - first)),
            expected);
  EXPECT_TRUE(log_.withPrefix("ERROR:").empty());
}

TEST_F(SafeUpdateE2E, StandardEntryIsUploadedAloneWithoutAQuestion) {
  const Bytes file = fwFile({
      standard("zorva31", 'x'),
      standard("zorva7", 's'),
      extended("zorva7", "DeviceName=Kyrvalon", 'e'),
  });
  start();
  ASSERT_EQ(run(file, {"--binary_baudrate", "115200"}), 0);

  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(
      log_.has("INFO:root:Checking entry with platform=b'zorva7', version=b'3.9.1' "
               "extendedInfo=b''"));
  const auto uploaded = device_->lastFirmwareContainer();
  ASSERT_TRUE(uploaded);
  const StoredEntry chosen = stored(file, 1);
  EXPECT_EQ(uploaded->size(), 100 + chosen.body.size() - 76);
  EXPECT_EQ(zorva::getU32le(*uploaded, 4), 8u);
  EXPECT_EQ(zorva::getU16le(*uploaded, 8), zorva::AVR_ZORVA);
  EXPECT_EQ(stored(*uploaded, 0).header, chosen.header);
  EXPECT_EQ(uploaded->substr(24), chosen.body);
  EXPECT_EQ(framesOfType(protocol::FRAME_SETBAUDRATE), 1u);
  EXPECT_EQ(device_->resets(), 1u);
}

TEST_F(SafeUpdateE2E, RefusedCommitStillTakesTheDeviceOutOfBinaryMode) {
  // 700 data bytes give a container of 992 bytes: two pages. Frames 1-5 are the pings, 6 the
  // baud-rate change, 7 and 8 the pages, 9 the commit, refused at every attempt.
  const Bytes file = fwFile({extended("zorva7", "", 'k')});
  sim::DeviceConfig config;
  config.faults.refuse(PINGS + 4, device_link::BinaryCommunication::MAX_RETRY);
  start(config);
  EXPECT_EQ(run(file), 1);

  EXPECT_EQ(device_->lastFirmwareContainer(), std::nullopt);
  EXPECT_EQ(framesOfType(protocol::FRAME_FIRMWAREUPLOAD),
            2 + device_link::BinaryCommunication::MAX_RETRY);
  // Without a commit the device drops what came and keeps its firmware; the exit frame brings it
  // back to text mode, as after every other transfer.
  EXPECT_EQ(framesOfType(protocol::FRAME_EXIT), 1u);
  EXPECT_EQ(device_->resets(), 1u);
  EXPECT_EQ(device_->mode(), sim::Mode::text);
  EXPECT_EQ(log_.withPrefix("ERROR:"),
            (Lines{"ERROR:root:Maximum number of retries reached for sendFrame",
                   "ERROR:root:Error committing"}));
}

// The command line refuses such a rate before the port opens; the workflow, given one, goes on at
// the rate in use.
TEST_F(SafeUpdateE2E, RateMissingFromTheTableStillUploadsAtThePresentRate) {
  const Bytes file = fwFile({extended("zorva7", "DeviceName=Kyrvalon", 'r')});
  start();
  ASSERT_EQ(run(file, {"--binary_baudrate", "12345"}), 2);
  EXPECT_TRUE(device_->rawReceived().empty());

  const auto port = serial::openPort(std::string(serial::SIM_SCHEME), {});
  ASSERT_TRUE(workflow::updateFirmwareSafe(*port, file, "zorva7", 12345).ok());
  EXPECT_EQ(log_.withPrefix("ERROR:"), Lines{"ERROR:root:Wrong baudrate 12345"});
  EXPECT_EQ(framesOfType(protocol::FRAME_SETBAUDRATE), 0u);
  EXPECT_EQ(device_->droppedBytes(), 0u);
  const StoredEntry chosen = stored(file, 0);
  const auto uploaded = device_->lastFirmwareContainer();
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->substr(24), chosen.body);
  EXPECT_EQ(device_->resets(), 1u);
}

TEST_F(SafeUpdateE2E, NoFittingEntryLeavesTheDeviceInTextMode) {
  struct Case {
    const char* name;
    Bytes file;
    Lines asked;
  };
  const Case cases[] = {
      {"other platforms",
       fwFile({extended("zorva31", "DeviceName=Kyrvalon", 'a'), standard("PELIX", 'p')}),
       {}},
      {"property mismatch", fwFile({extended("zorva7", "DeviceName=Other", 'o')}), {"DeviceName"}},
      {"unknown property", fwFile({extended("zorva7", "HwRevision=C", 'h')}), {"HwRevision"}},
      // A container with no usable entry fits no device: it is refused before the port opens
      // (below).
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    start();
    EXPECT_EQ(run(c.file), 1);
    EXPECT_EQ(asked(), c.asked);
    EXPECT_TRUE(device_->frames().empty());
    EXPECT_EQ(device_->mode(), sim::Mode::text);
    EXPECT_EQ(log_.withPrefix("WARNING:"), Lines{"WARNING:root:No matching firmware found"});
  }
}

TEST_F(SafeUpdateE2E, DryRunNamesTheEntryAndNeverEntersBinaryMode) {
  Bytes file = fwFile({
      extended("zorva7", "DeviceName=Kyrvalon", 'x'),
      extended("zorva31", "DeviceName=Kyrvalon", 'a'),
      extended("zorva7", "DeviceName=Other", 'b'),
      extended("zorva7", "DeviceName=Kyrvalon;PartNumber=ZR7-100", 'c'),
  });
  // The first entry is damaged: the reader leaves it out, and the chosen one keeps number 4.
  file[zorva::inspectContainer(file).entries[0].address + zorva::ENTRY_HEADER_SIZE + 200] ^= 1;
  start();
  EXPECT_EQ(run(file, {"--dry-run"}), 0);
  EXPECT_EQ(asked(), (Lines{"DeviceName", "DeviceName", "PartNumber"}));
  EXPECT_TRUE(log_.has("INFO:root:Found 3 entries in firmware"));
  EXPECT_TRUE(log_.has("INFO:root:Found matching firmware"));
  EXPECT_TRUE(
      log_.has("INFO:root:Dry run: would upload entry 4 of the container, platform=b'zorva7', "
               "version=b'4.3.0'; stopping before binary mode"));
  EXPECT_TRUE(device_->frames().empty());
  EXPECT_EQ(device_->rawReceived().find(protocol::BINARY_MODE_SENTENCE), Bytes::npos);
  EXPECT_EQ(device_->mode(), sim::Mode::text);

  log_.clear();
  start();
  EXPECT_EQ(run(fwFile({extended("zorva7", "DeviceName=Other", 'o')}), {"--dry-run"}), 1);
  EXPECT_EQ(log_.withPrefix("WARNING:"), Lines{"WARNING:root:No matching firmware found"});
  EXPECT_TRUE(device_->frames().empty());
  EXPECT_EQ(device_->mode(), sim::Mode::text);
}

// A file that no device can take is known without a device: no container at all, or one whose
// entries all fail their CRC or cannot be read. Both updates refuse it before the port opens, in
// fw_info's words, so the device never sees a byte or a line change (the recovery would otherwise
// pulse RTS or wait for the bootloader first, and the technician restart the device for nothing).
TEST_F(SafeUpdateE2E, AContainerNoDeviceCanTakeIsRefusedBeforeThePortOpens) {
  // Every body of a container changed by one bit, as a copy damaged on its way.
  const auto damaged = [](Bytes file) {
    for (const auto& e : zorva::inspectContainer(file).entries)
      file[e.address + zorva::ENTRY_HEADER_SIZE + 100] ^= 1;
    return file;
  };
  Bytes cut = fwFile({extended("zorva7", "DeviceName=Kyrvalon", 'c')});
  cut.resize(cut.size() - 1);
  const std::string advice =
      "INFO:root:The port was not opened: the device is as it was. Get the firmware file again (a "
      "copy cut short or changed on its way fails its CRC); run fw_info {} to see each entry";
  // Twelve entries, all damaged: ten are named, the rest counted.
  const Bytes many = damaged(fwFile(std::vector<FirmwareEntry>(12, standard("zorva7", 'm'))));
  Lines manyLines = {
      "ERROR:root:Firmware container {} fits no device: none of its 12 entries can "
      "be used"};
  for (std::size_t i = 0; i < 10; ++i) {
    manyLines.push_back(fmt::format("ERROR:root:Entry {} at address {}: left out, CRC mismatch",
                                    i + 1, zorva::inspectContainer(many).entries[i].address));
  }
  manyLines.push_back("ERROR:root:... and 2 more entries left out (fw_info {} lists every one)");
  manyLines.push_back(advice);
  const struct {
    const char* name;
    Bytes file;
    Lines lines;  // "{}" stands for the file's path
  } files[] = {
      {"not a container",
       Bytes("not a firmware container"),
       {"ERROR:root:Cannot read firmware container {}: bad magic: the file begins 6E 6F, a "
        "container begins AB 23"}},
      {"address table cut",
       Bytes("\xAB\x23\x05\x00", 4),
       {"ERROR:root:Cannot read firmware container {}: address table beyond the end of the file: 5 "
        "addresses need 24 bytes, the file has 4"}},
      {"every CRC fails",
       damaged(fwFile({extended("zorva7", "DeviceName=Kyrvalon", 'a'), standard("zorva7", 'b')})),
       {"ERROR:root:Firmware container {} fits no device: none of its 2 entries can be used",
        "ERROR:root:Entry 1 at address 12: left out, CRC mismatch",
        "ERROR:root:Entry 2 at address 996: left out, CRC mismatch", advice}},
      {"the only entry cut short",
       cut,
       {"ERROR:root:Firmware container {} fits no device: its one entry cannot be used",
        "ERROR:root:Entry 1 at address 8: left out, body outside the file", advice}},
      {"twelve entries, every CRC failing", many, manyLines},
      {"no entry at all",
       fwFile({}),
       {"ERROR:root:Firmware container {} fits no device: it lists no entry",
        "INFO:root:The port was not opened: the device is as it was. The file holds no firmware: "
        "check that it is the .fw file meant for the device"}},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"update_fw_safe"},
      {"update_fw_safe", "--dry-run"},
      {"update_fw_recovery", "--rts_dtr_reset", "--timeout", "5"},
      {"update_fw_recovery", "--force", "--timeout", "1"}};
  for (const auto& f : files) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command.front() + " " + command[1 % command.size()] + ": " + f.name);
      log_.clear();
      start();
      // The port is never opened: a scheme that counts the opens takes sim:// from the fixture's.
      int opened = 0;
      const serial::ScopedScheme counting(
          std::string(serial::SIM_SCHEME),
          [&](const std::string&, const serial::PortSettings& settings) {
            ++opened;
            return std::make_unique<sim::SimPort>(device_, settings, sim::Host::platform);
          });
      const std::string path = (dir_ / "refused.fw").string();
      TestDir::write(path, f.file);
      std::vector<std::string> args = {"--port", "sim://", command.front(), path};
      args.insert(args.end(), command.begin() + 1, command.end());
      EXPECT_EQ(testsupport::runTool(args), 2);
      Lines expected = f.lines;
      for (std::string& line : expected) {
        if (const std::size_t at = line.find("{}"); at != std::string::npos)
          line = line.substr(0, at) + path + line.substr(at + 2);
      }
      EXPECT_EQ(log_.lines(), expected);
      EXPECT_EQ(opened, 0);
      EXPECT_TRUE(device_->rawReceived().empty());
      EXPECT_TRUE(device_->modemLineChanges().empty());
    }
  }
}

}  // namespace
