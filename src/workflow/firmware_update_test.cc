#include "workflow/firmware_update.h"

#include <gtest/gtest.h>

#include "link/bootloader_communication.h"
#include "protocol/bootloader_frame.h"
#include "serial/host/fake_serial_port.h"
#include "support/log_capture.h"

namespace workflow {

using base::Clock;
using base::FakeClock;
using device_link::FirmwareRecovery;
using protocol::BootloaderCommandDecoder;
using zorva::Bytes;
using zorva::BytesView;

namespace {

using testsupport::LogCapture;

using CommandDecoder = BootloaderCommandDecoder;
using zorva::ExtendedEntry;
using zorva::FirmwareEntry;
using zorva::StandardEntry;

StandardEntry standard(const char* platform, char fill, std::size_t size = 256) {
  StandardEntry e;
  e.deviceDescriptor = platform;
  e.data = Bytes(size, fill);
  return e;
}

Bytes container(const std::vector<FirmwareEntry>& entries) {
  return *zorva::FirmwareWriter().generateFirmware(entries);
}

// A bootloader behind the fake port: prompts for every poll, sends its identity after "<",
// accepts "f" and every frame, and keeps the pages it was sent.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.onWrite([this](BytesView bytes) {
      for (char c : bytes) {
        switch (decoder.push(c)) {
          case CommandDecoder::Event::plainByte:
            plain(decoder.byte());
            break;
          case CommandDecoder::Event::page:
            flash += decoder.data();
            port.feed("!");
            break;
          case CommandDecoder::Event::setOffset:
            port.feed("!");
            break;
          case CommandDecoder::Event::flashDone:
            ++flashDone;
            break;
          default:
            break;
        }
      }
    });
  }
  void plain(char c) {
    if (c == '\0' && !silent && !synced) port.feed(">");
    if (c == '<') {
      synced = true;
      writesAtSync = port.writes().size() + 1;
      port.feed(identity);
      if (extended) {
        port.feed(*extended);
      } else {
        port.feedTimeout();
      }
    }
    if (c == 'f') port.feed("!");
  }
  // Everything written after the synchronisation acknowledgement.
  [[nodiscard]] std::vector<Bytes> writesAfterSync() const {
    if (writesAtSync == 0) return {};
    return {port.writes().begin() + static_cast<std::ptrdiff_t>(writesAtSync), port.writes().end()};
  }
  // Nothing when the wait for the bootloader timed out; else whether the entry was written.
  std::optional<bool> run(const std::vector<FirmwareEntry>& entries, bool force = false,
                          std::optional<int> timeout = std::nullopt) {
    const auto outcome = updateFirmwareRecovery(port, container(entries), force, timeout, clock);
    if (!outcome.done.bootloaderFound) return std::nullopt;
    return outcome.ok();
  }

  LogCapture log;
  serial::FakeSerialPort port;
  FakeClock clock;
  CommandDecoder decoder{128};
  Bytes identity = "KABSCD";  // device "K", page size "S" (128)
  std::optional<Bytes> extended = Bytes("DeviceName=Kyrvalon!");
  bool silent = false;
  bool synced = false;
  std::size_t writesAtSync = 0;
  Bytes flash;
  int flashDone = 0;
};

TEST_F(RecoveryTest, TheDeviceIdNamesThePlatformThatIsSearched) {
  const std::vector<FirmwareEntry> entries = {
      standard("Zorva31", 'C'), standard("KDQ-Zorva-IGC", 'c'), standard("zorva7", 'K')};
  for (char id : {'K', 'C', 'c'}) {
    flash.clear();
    flashDone = 0;
    synced = false;
    identity[0] = id;
    EXPECT_EQ(run(entries), true) << id;
    EXPECT_EQ(flash, Bytes(256, id)) << id;
    EXPECT_EQ(flashDone, 2) << id;
  }
  EXPECT_EQ(port.timeout(), 1.0);
}

TEST_F(RecoveryTest, AnUnknownDeviceIdEndsBeforeTheSearch) {
  identity = "kABSCD";
  EXPECT_EQ(run({standard("zorva7", 'K')}), false);
  EXPECT_EQ(log.withPrefix("ERROR:"),
            std::vector<std::string>{"ERROR:root:Unknown device id b'k'"});
  EXPECT_FALSE(log.has("INFO:root:Found 1 entries in firmware"));
  EXPECT_TRUE(writesAfterSync().empty());
}

TEST_F(RecoveryTest, ForceAppliesOnlyToAContainerOfOneEntry) {
  EXPECT_EQ(run({standard("PELIX", 'P')}, true), true);
  EXPECT_EQ(flash, Bytes(256, 'P'));

  flash.clear();
  synced = false;
  port.clearWritten();
  log.clear();
  EXPECT_EQ(run({standard("PELIX", 'P'), standard("GENRC", 'G')}, true), false);
  EXPECT_EQ(log.withPrefix("ERROR:"),
            std::vector<std::string>{
                "ERROR:root:No firmware entry found for b'zorva7' and {b'DeviceName': "
                "b'Kyrvalon'}"});
  EXPECT_TRUE(log.has("INFO:root:Found 2 entries in firmware"));
  EXPECT_TRUE(writesAfterSync().empty());  // "f" never sent
}

TEST_F(RecoveryTest, AnOldBootloaderWithoutExtendedInformation) {
  extended.reset();
  ExtendedEntry other;
  other.deviceDescriptor = "zorva7";
  other.extendedInfo = "DeviceName=Other";
  other.data = Bytes(128, 'O');
  ExtendedEntry kyrvalon = other;
  kyrvalon.extendedInfo = "DeviceName=kyrvalon";
  kyrvalon.data = Bytes(128, 'Y');
  EXPECT_EQ(run({other, kyrvalon}), true);
  EXPECT_EQ(flash, Bytes(128, 'Y'));
  EXPECT_TRUE(log.has("DEBUG:root:Device information None"));
}

TEST_F(RecoveryTest, TheTimeLimitEndsEverythingSilently) {
  silent = true;
  EXPECT_EQ(run({standard("zorva7", 'K')}, false, 2), std::nullopt);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"INFO:root:Waiting for bootloader",
                                      "INFO:root:Timed out synchronizing with bootloader"}));
  EXPECT_EQ(port.written().find_first_not_of('\0'), Bytes::npos);
}

TEST_F(RecoveryTest, IncompleteDeviceInformationEndsBeforeTheUpload) {
  identity = "K>A";
  extended.reset();  // the timeout that follows cuts the identity short
  EXPECT_EQ(run({standard("zorva7", 'K')}), false);
  EXPECT_TRUE(writesAfterSync().empty());
  EXPECT_FALSE(log.has("INFO:root:Found 1 entries in firmware"));
}

TEST_F(RecoveryTest, ExtendedInformationWithoutEndChoosesNoEntry) {
  extended = Bytes(FirmwareRecovery::MAX_EXT_DEV_INFO_BYTES + 1, 'x');
  EXPECT_EQ(run({standard("zorva7", 'K')}, true), false);
  EXPECT_TRUE(writesAfterSync().empty());
  EXPECT_FALSE(log.has("INFO:root:Found 1 entries in firmware"));
  EXPECT_EQ(log.withPrefix("ERROR:").size(), 1u);
}

TEST_F(RecoveryTest, AnUnreadableContainerFindsNothing) {
  const auto outcome = updateFirmwareRecovery(port, "not a container", true, std::nullopt, clock);
  EXPECT_TRUE(outcome.done.bootloaderFound);
  EXPECT_FALSE(outcome.ok());
  EXPECT_TRUE(log.has("INFO:root:Found 0 entries in firmware"));
  EXPECT_TRUE(writesAfterSync().empty());
}

// Records when each line change happened on the fake clock.
class TimedLinesPort : public serial::FakeSerialPort {
 public:
  explicit TimedLinesPort(Clock& clock) : clock_(clock) {}
  void setRts(bool on) override {
    times.push_back(clock_.now());
    FakeSerialPort::setRts(on);
  }
  void setDtr(bool on) override {
    times.push_back(clock_.now());
    FakeSerialPort::setDtr(on);
  }
  std::vector<double> times;

 private:
  Clock& clock_;
};

TEST(ResetWithRtsDtr, PulsesRtsForTwoTenthsWithDtrRewritten) {
  LogCapture log;
  FakeClock clock;
  TimedLinesPort port(clock);
  port.setDtr(true);  // whatever DTR was before, the sequence clears it first
  port.times.clear();
  const double start = clock.now();
  resetWithRtsDtr(port, clock);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"INFO:root:Resetting device with RTS/DTR lines..."});
  EXPECT_EQ(port.lineChanges(),
            (std::vector<std::string>{"DTR=1", "DTR=0", "RTS=1", "DTR=0", "RTS=0", "DTR=0"}));
  const std::vector<double> expected = {0, 0, 0, 0.2, 0.2};
  ASSERT_EQ(port.times.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(port.times[i] - start, expected[i], 1e-9) << i;
  EXPECT_TRUE(port.writes().empty());
}

}  // namespace
}  // namespace workflow
