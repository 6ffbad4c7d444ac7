#include "link/bootloader_communication.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "link/flashing_hold.h"
#include "serial/host/fake_serial_port.h"
#include "serial/interrupt.h"
#include "support/log_capture.h"

namespace device_link {

using base::FakeClock;
using protocol::BasicDevInfo;
using protocol::BootloaderCommandDecoder;
using protocol::ExtDevInfo;
using zorva::Bytes;
using zorva::BytesView;
using zorva::DeviceInfo;

namespace bootloader = protocol::bootloader;

namespace {

using testsupport::LogCapture;

using CommandDecoder = BootloaderCommandDecoder;
using zorva::ExtendedEntry;
using zorva::StandardEntry;

const Bytes NUL(1, '\0');

class SyncTest : public ::testing::Test {
 protected:
  serial::FakeSerialPort port;
  FakeClock clock;
  LogCapture log{base::log::Level::info};  // the wire trace is tested on its own
  FirmwareRecovery link{port, clock};

  [[nodiscard]] std::size_t polls() const {
    return static_cast<std::size_t>(std::count(port.writes().begin(), port.writes().end(), NUL));
  }
};

TEST_F(SyncTest, FourPromptsInARowAreAcknowledgedOnce) {
  struct Case {
    const char* replies;
    std::size_t polls;
  } cases[] = {{">>>>", 4}, {">>>x>>>>", 8}, {"x>>>>>>", 5}};
  for (const auto& c : cases) {
    serial::FakeSerialPort p;
    FirmwareRecovery l{p, clock};
    p.feed(c.replies);
    log.clear();
    EXPECT_TRUE(l.syncBootloader(std::nullopt)) << c.replies;
    std::vector<Bytes> expected(c.polls, NUL);
    expected.push_back("<");
    EXPECT_EQ(p.writes(), expected) << c.replies;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO:root:Waiting for bootloader",
                                                     "INFO:root:Bootloader ready"}));
  }
}

TEST_F(SyncTest, PollsEveryHundredthOfASecondUntilTheTimeLimit) {
  for (int limit : {0, 1}) {
    serial::FakeSerialPort p;
    FakeClock c;
    FirmwareRecovery l{p, c};
    log.clear();
    EXPECT_FALSE(l.syncBootloader(limit)) << limit;
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"INFO:root:Waiting for bootloader",
                                        "INFO:root:Timed out synchronizing with bootloader"}));
    EXPECT_EQ(p.written().find('<'), Bytes::npos);
    // One poll per 10 ms pass; the limit 0 ends after the first pass.
    EXPECT_NEAR(static_cast<double>(p.writes().size()), limit * 100 + 1, 1.0) << limit;
    for (double s : c.sleeps())
      EXPECT_EQ(s, FirmwareRecovery::SYNC_PAUSE);
  }
}

TEST_F(SyncTest, APassThatCompletesTheSynchronisationWinsOverTheDeadline) {
  clock.setStep(0.3);  // every look at the clock costs 0.3 s: the fourth pass ends after 1.3 s
  port.feed(">>>>");
  EXPECT_TRUE(link.syncBootloader(1));
  EXPECT_EQ(port.writes().back(), "<");
}

// A bootloader that starts after 50 s: the user was told once, after 10 s, what starts it.
TEST_F(SyncTest, WithoutLimitItWaitsForALateBootloader) {
  int silentPolls = 0;
  port.onStarved([&] {
    if (++silentPolls > 5000) port.feed(">");
  });
  EXPECT_TRUE(link.syncBootloader(std::nullopt));
  EXPECT_GT(clock.sleeps().size(), 4000u);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "INFO:root:Waiting for bootloader",
                "INFO:root:No bootloader has answered on the port in 10 s: restart the device "
                "(switch it off and on) so that it starts its bootloader. Waiting until it "
                "answers (Ctrl+C stops)",
                "INFO:root:Bootloader ready"}));
}

TEST_F(SyncTest, ALimitPastTheHintSaysHowLongItStillWaits) {
  EXPECT_FALSE(link.syncBootloader(30));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "INFO:root:Waiting for bootloader",
                "INFO:root:No bootloader has answered on the port in 10 s: restart the device "
                "(switch it off and on) so that it starts its bootloader. Waiting for at most 20 "
                "s more (Ctrl+C stops)",
                "INFO:root:Timed out synchronizing with bootloader"}));
}

TEST(BasicDevInfo, SkipsPromptsAndMasksEachField) {
  serial::FakeSerialPort port;
  FirmwareRecovery link{port};
  // Prompts before the id; 0xBE is not a prompt and reads ">" under 0x7F; 0xD4 reads "T".
  port.feed(
      ">>a\xBE"
      "B\xD4>E\xBE");
  const auto info = link.readBasicDevInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (BasicDevInfo{'a', '>', 'B', 'T', 'E', '\xBE'}));
  EXPECT_EQ(port.pendingInput(), 0u);
}

TEST(BasicDevInfo, AMissingByteGivesNothingAndAnErrorLine) {
  LogCapture log;
  serial::FakeSerialPort port;
  FirmwareRecovery link{port};
  port.feed("K>\x01");
  port.feedTimeout();
  EXPECT_FALSE(link.readBasicDevInfo());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR:root:No device information from the "
                                                  "bootloader within the read timeout"});
}

// A NUL in an input stands for a read timeout passing without a byte.
TEST(ExtDevInfo, ParsesTheBootloaderText) {
  const std::string late =
      "INFO:root:The bootloader's extended information came late, after 1 s of silence: it is "
      "waited for, and the entry is chosen with it";
  struct Case {
    Bytes input;
    std::optional<DeviceInfo> expected;
    std::vector<std::string> lines = {};
  } cases[] = {
      {"PlatformFamily=A;;DeviceName=B,C;PartNumber=X!",
       DeviceInfo{{"PlatformFamily", "A"}, {"DeviceName", "B,C"}, {"PartNumber", "X"}}},
      {"PlatformFamily=A;;DeviceName=B,C;PartNumber=X\r\n",
       DeviceInfo{{"PlatformFamily", "A"}, {"DeviceName", "B,C"}, {"PartNumber", "X\r"}}},
      {"!", DeviceInfo{}},
      {"k=v=w;lone;x= 1 ;=e!", DeviceInfo{{"k", "v=w"}, {"x", " 1 "}, {"", "e"}}},
      {"A=1;B=2;A=3!", DeviceInfo{{"A", "3"}, {"B", "2"}}},
      {"A=1;B=2", DeviceInfo{{"A", "1"}, {"B", "2"}}},  // ended by the quiet
      {"", std::nullopt},                               // an old bootloader sends nothing
      // Later than the read timeout (a slow line), at its start or in its middle: waited for.
      {Bytes("\0A=1;B=2!", 9), DeviceInfo{{"A", "1"}, {"B", "2"}}, {late}},
      {Bytes("A=1;\0B=2!", 9), DeviceInfo{{"A", "1"}, {"B", "2"}}, {late}},
      {Bytes("A=1\0;B=2\0", 9), DeviceInfo{{"A", "1"}, {"B", "2"}}, {late}},
      // Bytes in the quiet after the end: which device it is is not certain.
      {"PartNumber=X!Z",
       std::nullopt,
       {"ERROR:root:The bootloader sent b'Z' after its extended information had ended: which "
        "device it is is not certain, so no entry is chosen; nothing was written, run the update "
        "again"}},
      {"!PartNumber=X\n",
       std::nullopt,
       {"ERROR:root:The bootloader sent b'PartNumber=X\\n' after its extended information had "
        "ended: which device it is is not certain, so no entry is chosen; nothing was written, "
        "run the update again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zorva::bytesLiteral(c.input));
    LogCapture log(base::log::Level::info);
    serial::FakeSerialPort port;
    port.setTimeout(1.0);
    FirmwareRecovery link{port};
    for (std::size_t start = 0;;) {
      const std::size_t nul = c.input.find('\0', start);
      port.feed(BytesView(c.input).substr(start, nul - start));
      if (nul == Bytes::npos) break;
      port.feedTimeout();
      start = nul + 1;
    }
    EXPECT_EQ(link.readExtendedDevInfo(), c.expected);
    EXPECT_EQ(link.extendedInfoRefused(), !c.lines.empty() && c.lines[0].starts_with("ERROR"));
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(port.pendingInput(), 0u);
  }
}

// A line that streams one byte without end (a device that is no bootloader, a broken adapter):
// each read the bootloader drives stops after its bound with one error line, and reads no more.
TEST(BootloaderReads, AStreamWithoutEndStopsEachReadAtItsBound) {
  StandardEntry onePage;
  onePage.data = Bytes(128, 'A');
  struct Case {
    const char* read;
    char streamed;
    std::function<bool(FirmwareRecovery&)> run;  // true when the read gave a result
    std::size_t consumed;
    std::vector<std::string> errors;
  } cases[] = {
      {"extended information",
       'x',
       [](FirmwareRecovery& link) {
         const bool got = link.readExtendedDevInfo().has_value();
         EXPECT_TRUE(link.extendedInfoRefused());
         return got;
       },
       FirmwareRecovery::MAX_EXT_DEV_INFO_BYTES + 1,
       {"ERROR:root:The bootloader's extended information goes on past 4096 bytes without b'!' "
        "or a line feed: no bootloader sends that much, so nothing is chosen from it"}},
      {"prompts before the basic information",
       '>',
       [](FirmwareRecovery& link) { return link.readBasicDevInfo().has_value(); },
       FirmwareRecovery::MAX_PROMPTS_SKIPPED + 1,
       {"ERROR:root:The bootloader sent more than 4096 prompts b'>' in a row instead of its "
        "device information"}},
      {"the wait for the start of flashing",
       'x',
       [&onePage](FirmwareRecovery& link) {
         BasicDevInfo info{'K', 'A', 'B', 'S', 'C', 'D'};
         return link.uploadFirmware(info, onePage);
       },
       FirmwareRecovery::MAX_START_IGNORED_BYTES + 1,
       {"ERROR:root:The bootloader sent more than 65536 bytes without accepting the start of "
        "flashing",
        "ERROR:root:Failed after flashing began: the device has no working firmware until an "
        "update completes; run the update again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    LogCapture log;
    serial::FakeSerialPort port;
    std::size_t fed = 0;
    port.onStarved([&] {
      port.feed(Bytes(256, c.streamed));
      fed += 256;
    });
    FirmwareRecovery link{port};
    EXPECT_FALSE(c.run(link));
    EXPECT_EQ(fed - port.pendingInput(), c.consumed);
    EXPECT_EQ(log.withPrefix("ERROR:"), c.errors);
  }
}

// A bootloader behind the fake port: answers "f" with "!", each frame with the next scripted
// reply ("!" once the script is used up; a timeout for 0), and records the frames it decoded.
class UploadTest : public ::testing::Test {
 protected:
  struct Page {
    std::uint16_t address;
    Bytes data;
    std::size_t logLines;  // log lines written before the page was sent
  };

  void SetUp() override {
    port.onWrite([this](BytesView bytes) {
      for (char c : bytes) {
        switch (decoder.push(c)) {
          case CommandDecoder::Event::plainByte:
            if (decoder.byte() == 'f') {
              if (onFrame) onFrame();
              port.feed("!");
            }
            break;
          case CommandDecoder::Event::page:
            pages.push_back({decoder.pageAddress(), decoder.data(), log.lines().size()});
            if (onFrame) onFrame();
            reply();
            break;
          case CommandDecoder::Event::setOffset:
            offsets.push_back(decoder.offset());
            reply();
            break;
          case CommandDecoder::Event::flashDone:
            ++flashDone;
            break;
          case CommandDecoder::Event::none:
            break;
          default:
            FAIL() << "unexpected bytes " << zorva::bytesLiteral(bytes);
        }
      }
    });
  }
  void reply() {
    if (!rawReplies.empty()) {
      // A NUL first stands for the read timeout passing before the rest comes.
      BytesView r = rawReplies.front();
      if (r.starts_with('\0')) {
        port.feedTimeout();
        r.remove_prefix(1);
      }
      port.feed(r);
      rawReplies.pop_front();
      return;
    }
    const char r = replies.empty() ? '!' : replies.front();
    if (!replies.empty()) replies.pop_front();
    if (r == 0) {
      port.feedTimeout();
    } else {
      port.feed(Bytes(1, r));
    }
  }
  void setPageSize(char letter) {
    info.pageSize = letter;
    decoder = CommandDecoder(*zorva::pageSizeFor(letter));
  }
  [[nodiscard]] std::vector<std::uint16_t> addresses() const {
    std::vector<std::uint16_t> out;
    for (const auto& p : pages)
      out.push_back(p.address);
    return out;
  }
  static Bytes pattern(std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(static_cast<char>(i * 7 + i / 256));
    return out;
  }

  LogCapture log{base::log::Level::info};  // the wire trace is tested on its own
  serial::FakeSerialPort port;
  FirmwareRecovery link{port};
  BasicDevInfo info{'K', 'A', 'B', 'S', 'C', 'D'};
  CommandDecoder decoder{128};
  std::deque<char> replies;
  std::deque<Bytes> rawReplies;  // whole replies, used before `replies`; see reply()
  std::vector<Page> pages;
  std::vector<std::uint32_t> offsets;
  int flashDone = 0;
  std::function<void()> onFrame;  // at "f" and each page, before the reply
};

TEST_F(UploadTest, PageAddressesFollowTheOffsetAndTheIvFlag) {
  struct Case {
    std::uint32_t offset;
    bool useIV;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint16_t> addresses;
  } cases[] = {
      {512, false, {}, {4, 5, 6}},         {512, true, {}, {65535, 4, 5}},
      {65408, false, {}, {511, 512, 513}}, {65408, true, {}, {65535, 511, 512}},
      {70016, false, {70016}, {0, 1, 2}},  {70016, true, {70016}, {65535, 0, 1}},
  };
  const Bytes data = pattern(3 * 128);
  for (const auto& c : cases) {
    pages.clear();
    offsets.clear();
    port.clearWritten();
    ExtendedEntry entry;
    entry.offset = c.offset;
    entry.useIV = c.useIV ? 1 : 0;
    entry.pageSize = 512;  // ignored: the bootloader's page size counts
    entry.data = data;
    SCOPED_TRACE(testing::Message() << c.offset << (c.useIV ? " IV" : ""));
    EXPECT_TRUE(link.uploadFirmware(info, entry));
    EXPECT_EQ(port.writes().front(), "f");
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(addresses(), c.addresses);
    for (std::size_t k = 0; k < pages.size(); ++k)
      EXPECT_EQ(pages[k].data, data.substr(k * 128, 128)) << k;
    const std::vector<Bytes> tail(port.writes().end() - 4, port.writes().end());
    EXPECT_EQ(tail, (std::vector<Bytes>{"\\", "z", "\\", "z"}));
  }
}

TEST_F(UploadTest, AStandardEntryNeverHasAnIvPage) {
  StandardEntry entry;
  entry.offset = 512;
  entry.data = pattern(3 * 128);
  EXPECT_TRUE(link.uploadFirmware(info, entry));
  EXPECT_EQ(addresses(), (std::vector<std::uint16_t>{4, 5, 6}));
}

TEST_F(UploadTest, ProgressIsLoggedBeforeEachPage) {
  for (std::size_t n : {3u, 1u}) {
    pages.clear();
    log.clear();
    StandardEntry entry;
    entry.data = pattern(n * 128);
    EXPECT_TRUE(link.uploadFirmware(info, entry));
    const std::vector<std::string> expected =
        n == 3 ? std::vector<std::string>{"INFO:root:Transmitting: 0.00%",
                                          "INFO:root:Transmitting: 50.00%",
                                          "INFO:root:Transmitting: 100.00%"}
               : std::vector<std::string>{"INFO:root:Transmitting: 100.00%"};
    EXPECT_EQ(log.lines(), expected);
    ASSERT_EQ(pages.size(), n);
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_EQ(pages[k].logLines, k + 1) << "page " << k << " of " << n;
  }
}

TEST_F(UploadTest, WaitsForTheStartAnswerThroughNoiseAndSilence) {
  port.onWrite([this](BytesView bytes) {
    if (bytes == "f") {
      port.feed("x>");
      port.feedTimeout();
      port.feedTimeout();
      port.feed("!");
    } else if (bytes.starts_with("\\b")) {
      port.feed("!");
    }
  });
  StandardEntry entry;
  entry.data = pattern(128);
  EXPECT_TRUE(link.uploadFirmware(info, entry));
  EXPECT_EQ(port.writes().size(), 6u);  // f, one page, the end marker
  // The first silence says what the tool waits for, once.
  EXPECT_EQ(log.withPrefix("INFO:root:Waiting"),
            std::vector<std::string>{
                "INFO:root:Waiting for the bootloader to accept the start of flashing with b'!': "
                "the device may be erasing its flash, which can take a while. Waiting until it "
                "answers (Ctrl+C twice stops, and leaves the device without firmware)"});
}

// Each refusal of the plan (bootloader_plan_test.cc has them all) is its line alone, before "f".
TEST_F(UploadTest, RefusedBeforeAnythingIsWritten) {
  constexpr const char* IV_ADDRESS_LINE =
      "ERROR:root:Firmware data would put a data page at page address 65535, which the "
      "bootloader takes for the IV page";
  constexpr const char* NO_DATA_LINE =
      "ERROR:root:The firmware entry holds no data: there is nothing to write, and the start of "
      "flashing would erase the device's firmware";
  struct Case {
    char letter;
    std::uint32_t offset;
    std::size_t dataSize;
    const char* line;
    bool useIV = false;
  } cases[] = {
      {'S', 0, 300, "ERROR:root:Length of data must be a multiple of 128"},
      {'P', 0, 128, "ERROR:root:Unknown page size b'P' reported by the bootloader"},
      {'S', 0, 0, NO_DATA_LINE},
      {'S', 0, 0, NO_DATA_LINE, true},
      {'S', 0, 128,
       "ERROR:root:The firmware entry holds its IV page alone and no data page: there is nothing "
       "to write, and the start of flashing would erase the device's firmware",
       true},
      {'S', 0x8064, 128,
       "ERROR:root:Firmware offset 0x8064 is not a whole number of the bootloader's 128-byte "
       "pages: the bootloader writes whole pages, so the data would not land at its offset"},
      // 32-byte pages from page 2047 on: 63490 pages would need the address 65536.
      {'Q', 65504, 63490 * 32,
       "ERROR:root:Firmware data needs page addresses up to 65536, beyond the last page "
       "address 65535"},
      // The last data page would land on the IV page's address: from page 2047, 63489 pages;
      // after a set-offset frame, 65536 pages.
      {'Q', 65504, 63489 * 32, IV_ADDRESS_LINE},
      {'Q', 70016, 65536 * 32, IV_ADDRESS_LINE},
  };
  for (const auto& c : cases) {
    log.clear();
    info.pageSize = c.letter;
    ExtendedEntry entry;
    entry.useIV = c.useIV ? 1 : 0;
    entry.offset = c.offset;
    entry.data = Bytes(c.dataSize, 'A');
    EXPECT_FALSE(link.uploadFirmware(info, entry)) << c.line;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(port.writes().empty()) << c.line;
    EXPECT_FALSE(link.flashingBegan()) << c.line;
  }
}

TEST_F(UploadTest, TheLastDataPageAddressIsStillWritten) {
  setPageSize('Q');
  for (const bool useIV : {false, true}) {
    SCOPED_TRACE(useIV ? "IV" : "no IV");
    pages.clear();
    ExtendedEntry entry;
    entry.offset = 65504;  // page 2047: 63488 data pages end at 65534, below the IV page
    entry.useIV = useIV ? 1 : 0;
    entry.data = Bytes((63488 + (useIV ? 1 : 0)) * 32, 'A');
    EXPECT_TRUE(link.uploadFirmware(info, entry));
    ASSERT_EQ(pages.size(), 63488u + (useIV ? 1 : 0));
    EXPECT_EQ(pages.front().address, useIV ? 65535 : 2047);
    EXPECT_EQ(pages.back().address, 65534);
  }
}

TEST_F(UploadTest, ARefusalThenAnAcceptanceGoesOn) {
  replies = {'&', '!'};
  StandardEntry entry;
  entry.offset = 512;
  entry.data = pattern(2 * 128);
  EXPECT_TRUE(link.uploadFirmware(info, entry));
  EXPECT_EQ(addresses(), (std::vector<std::uint16_t>{4, 4, 5}));
  EXPECT_EQ(log.withPrefix("ERROR:"), std::vector<std::string>{"ERROR:root:Flash error on page 4"});
  EXPECT_EQ(flashDone, 2);
}

// Said whenever the upload ends early once "f" has gone out.
const char* const FIRMWARE_LOST =
    "ERROR:root:Failed after flashing began: the device has no working firmware until an update "
    "completes; run the update again";

TEST_F(UploadTest, SixFailedRepliesEndTheUploadWithoutEndMarker) {
  struct Case {
    char reply;
    const char* line;
  } cases[] = {{0, "ERROR:root:Undefined error on page 4"},
               {'?', "ERROR:root:Undefined error on page 4"},
               {'&', "ERROR:root:Flash error on page 4"}};
  for (const auto& c : cases) {
    log.clear();
    pages.clear();
    flashDone = 0;
    replies.assign(6, c.reply);
    StandardEntry entry;
    entry.offset = 512;
    entry.data = pattern(2 * 128);
    EXPECT_FALSE(link.uploadFirmware(info, entry)) << c.line;
    std::vector<std::string> expected(6, c.line);
    expected.push_back("ERROR:root:Error even after trying to retransmit page 4");
    expected.push_back(FIRMWARE_LOST);
    EXPECT_EQ(log.withPrefix("ERROR:"), expected);
    EXPECT_EQ(addresses(), std::vector<std::uint16_t>(6, 4));
    EXPECT_EQ(flashDone, 0);
  }
}

// A stop from "f" on does not cut the flashing: one line says what is left, then every page
// and the end marker go out, and the stop stays asked for, so that the command ends as stopped.
// Only a failure ends the upload early then, and it is said as a failure. A stop asked for before
// "f" ends the upload before anything is written. While the hold lives, the stop handlers find
// its line for a second stop.
TEST_F(UploadTest, AStopWhileFlashingIsHeldUntilTheEndMarker) {
  struct Case {
    const char* name;
    int stopAt;    // the frame (0 for "f", k for the k-th page) before whose reply the stop comes
    char replies;  // of the pages from the stop on: '!', or 0 (none in time)
    bool uploaded;
    std::vector<std::string> lines;  // but the progress
  };
  const std::string FINISHING = "INFO:root:Finishing the firmware image: ";
  const std::string AGAIN = "; Ctrl+C again stops now and leaves the device without firmware";
  const std::string COMPLETE =
      "INFO:root:The firmware image is complete: 12 pages and the end marker written; stopping "
      "as asked";
  const Case cases[] = {
      // 0.25 s a page since the first was accepted: 7 pages left, 1.75 s.
      {"at page 6", 6, '!', true, {FINISHING + "7 of 12 pages left (about 2 s)" + AGAIN, COMPLETE}},
      // Before any page, from the line: 12 x 135 bytes at 57600 bit/s, 0.28 s.
      {"while erasing",
       0,
       '!',
       true,
       {FINISHING + "12 of 12 pages left (about 1 s)" + AGAIN, COMPLETE}},
      {"then the device falls silent",
       6,
       0,
       false,
       {FINISHING + "7 of 12 pages left (about 2 s)" + AGAIN,
        "ERROR:root:Undefined error on page 5", "ERROR:root:Undefined error on page 5",
        "ERROR:root:Undefined error on page 5", "ERROR:root:Undefined error on page 5",
        "ERROR:root:Undefined error on page 5", "ERROR:root:Undefined error on page 5",
        "ERROR:root:Error even after trying to retransmit page 5", FIRMWARE_LOST}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    pages.clear();
    flashDone = 0;
    replies.clear();
    FakeClock clock;
    FirmwareRecovery paced{port, clock};
    int frame = 0;
    std::vector<const char*> cutLines;
    onFrame = [&] {
      cutLines.push_back(serial::deferredWork());
      if (frame > 0) clock.advance(0.25);
      if (frame++ != c.stopAt) return;
      serial::requestInterruption();
      if (c.replies == 0) replies.assign(6, 0);
    };
    StandardEntry entry;
    entry.data = pattern(12 * 128);
    EXPECT_EQ(paced.uploadFirmware(info, entry), c.uploaded);
    EXPECT_TRUE(serial::interruptionRequested());
    serial::clearInterruption();
    EXPECT_EQ(flashDone, c.uploaded ? 2 : 0);
    EXPECT_EQ(pages.size(), c.uploaded ? 12u : 11u);
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
      if (!line.starts_with("INFO:root:Transmitting")) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    for (const char* line : cutLines)
      EXPECT_STREQ(line, FLASHING_CUT_LINE);
    EXPECT_EQ(serial::deferredWork(), nullptr);
  }

  serial::requestInterruption();
  log.clear();
  port.clearWritten();
  StandardEntry entry;
  entry.data = pattern(128);
  EXPECT_THROW((void)link.uploadFirmware(info, entry), serial::Interrupted);
  serial::clearInterruption();
  EXPECT_TRUE(port.written().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(serial::deferredWork(), nullptr);
}

// A reply of noise and then "!" (a noisy line) is one undefined reply: the rest of it is dropped
// once the line is quiet, before the resend, and every later frame is judged by its own reply.
// Read one byte at a time, the resends' replies would be taken for the next pages' and the
// refused last page would pass.
TEST_F(UploadTest, EveryReplyIsReadForItsOwnFrame) {
  struct Case {
    const char* name;
    std::deque<Bytes> replies;
    bool result;
    std::vector<std::string> errors;
    std::vector<std::uint16_t> addresses;
  };
  std::vector<std::string> refusedLast = {"ERROR:root:Undefined error on page 4"};
  refusedLast.insert(refusedLast.end(), 6, "ERROR:root:Flash error on page 5");
  refusedLast.push_back("ERROR:root:Error even after trying to retransmit page 5");
  refusedLast.push_back(FIRMWARE_LOST);
  const Case cases[] = {
      {"garbled, then the last page refused",
       {"?~!", "!", "&", "&", "&", "&", "&", "&"},
       false,
       refusedLast,
       {4, 4, 5, 5, 5, 5, 5, 5}},
      {"garbled twice, then accepted",
       {"?~!", "x!", "!", "!"},
       true,
       {"ERROR:root:Undefined error on page 4", "ERROR:root:Undefined error on page 4"},
       {4, 4, 4, 5}},
      {"a late reply after silence",
       {Bytes("\0!", 2), "!", "!"},
       true,
       {"ERROR:root:Undefined error on page 4"},
       {4, 4, 5}},
      // Two replies to one frame: the second would answer the next page, so the end marker
      // is not sent.
      {"one reply too many",
       {"!!", "&"},
       false,
       {"ERROR:root:The bootloader sent more than one reply per frame (b'&' left over): which "
        "pages it accepted is not known; no end marker sent",
        FIRMWARE_LOST},
       {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    pages.clear();
    flashDone = 0;
    rawReplies = c.replies;
    StandardEntry entry;
    entry.offset = 512;
    entry.data = pattern(2 * 128);
    EXPECT_EQ(link.uploadFirmware(info, entry), c.result);
    EXPECT_EQ(log.withPrefix("ERROR:"), c.errors);
    EXPECT_EQ(addresses(), c.addresses);
    EXPECT_EQ(flashDone, c.result ? 2 : 0);
  }
}

TEST_F(UploadTest, ARefusedOffsetWritesNoPage) {
  replies.assign(6, '&');
  StandardEntry entry;
  entry.offset = 70016;
  entry.data = pattern(128);
  EXPECT_FALSE(link.uploadFirmware(info, entry));
  std::vector<std::string> expected(6, "ERROR:root:Error on setting offset 70016");
  expected.push_back(
      "ERROR:root:Error setting offset even after trying to retransmit offset 70016");
  expected.push_back(FIRMWARE_LOST);
  EXPECT_EQ(log.withPrefix("ERROR:"), expected);
  EXPECT_EQ(offsets, std::vector<std::uint32_t>(6, 70016));
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(flashDone, 0);
}

TEST_F(UploadTest, AnUnansweredOffsetIsAnUndefinedError) {
  replies = {0, '!'};
  StandardEntry entry;
  entry.offset = 70016;
  entry.data = pattern(128);
  EXPECT_TRUE(link.uploadFirmware(info, entry));
  EXPECT_EQ(log.withPrefix("ERROR:"),
            std::vector<std::string>{"ERROR:root:Undefined error on setting offset 70016"});
}

TEST_F(UploadTest, VerboseTracesEveryExchange) {
  const Bytes data = pattern(2 * 128);
  ExtendedEntry entry;
  entry.offset = 70016;
  entry.data = data;
  const Bytes offsetFrame = bootloader::createSetOffsetFrame(70016);
  const Bytes page0 = bootloader::createFrame(0, data.substr(0, 128));
  const Bytes page1 = bootloader::createFrame(1, data.substr(128));
  const auto cut = [](const Bytes& frame) {
    return fmt::format("{}... ({} bytes)", zorva::bytesLiteral(frame.substr(0, 64)), frame.size());
  };
  const std::vector<std::string> expected = {
      "DEBUG:root:Bootloader sync: 4 prompts b'>' in a row after 5 polls b'\\x00', sent b'<'",
      "DEBUG:root:Bootloader sent start-flashing b'f'",
      "DEBUG:root:Bootloader reply b'!' to start-flashing, 2 other bytes ignored",
      fmt::format("DEBUG:root:Bootloader sent set-offset 70016 attempt=1/6 length={} {}",
                  offsetFrame.size(), zorva::bytesLiteral(offsetFrame)),
      "DEBUG:root:Bootloader reply b'!' (accepted)",
      fmt::format("DEBUG:root:Bootloader sent page 0 attempt=1/6 length={} {}", page0.size(),
                  cut(page0)),
      "DEBUG:root:Bootloader reply b'&' (refused)",
      fmt::format("DEBUG:root:Bootloader sent page 0 attempt=2/6 length={} {}", page0.size(),
                  cut(page0)),
      "DEBUG:root:Bootloader reply: none within the read timeout",
      fmt::format("DEBUG:root:Bootloader sent page 0 attempt=3/6 length={} {}", page0.size(),
                  cut(page0)),
      "DEBUG:root:Bootloader reply b'?' (unexpected)",
      fmt::format("DEBUG:root:Bootloader sent page 0 attempt=4/6 length={} {}", page0.size(),
                  cut(page0)),
      "DEBUG:root:Bootloader reply b'!' (accepted)",
      fmt::format("DEBUG:root:Bootloader sent page 1 attempt=1/6 length={} {}", page1.size(),
                  cut(page1)),
      "DEBUG:root:Bootloader reply b'!' (accepted)",
      "DEBUG:root:Bootloader sent end marker b'\\\\z\\\\z'",
  };
  for (const auto threshold : {base::log::Level::debug, base::log::Level::info}) {
    SCOPED_TRACE(threshold == base::log::Level::debug ? "DEBUG" : "INFO");
    LogCapture trace(threshold);
    serial::FakeSerialPort syncPort;
    FakeClock clock;
    syncPort.feed("x>>>>");
    EXPECT_TRUE(FirmwareRecovery(syncPort, clock).syncBootloader(std::nullopt));
    // Noise before the erase is done, then the offset accepted and the first page three times
    // not: refused, unanswered, answered with a stray byte.
    replies = {'!', '&', 0, '?'};
    port.feed("..");
    EXPECT_TRUE(link.uploadFirmware(info, entry));
    EXPECT_EQ(trace.withPrefix("DEBUG:"),
              threshold == base::log::Level::debug ? expected : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace device_link
