#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "serial/host/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"
#include "workflow/firmware_update.h"

namespace workflow {

using base::FakeClock;
using device_link::BinaryCommunication;
using device_link::TextCommunication;
using protocol::COMMIT_PAGE;
using protocol::deviceLine;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_FIRMWAREUPLOAD;
using protocol::PROPERTY_ANSWER;
using protocol::PROPERTY_ERROR;
using protocol::READ_PROPERTY;
using protocol::ZORVA_EOL;
using zorva::Bytes;
using zorva::BytesView;

namespace log = base::log;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;
using zorva::ExtendedEntry;
using zorva::StandardEntry;
using Lines = std::vector<std::string>;

ExtendedEntry extended(const char* info) {
  ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.extendedInfo = info;
  return e;
}

// A running device that answers property questions from its table ("ERROR" for a name it does
// not know). Before each answer it sends `linesBefore` unrelated sentences; every line it sends
// takes one second on the fake clock.
class PropertyDevice {
 public:
  PropertyDevice() {
    port.onWrite([this](BytesView bytes) { receive(bytes); });
    port.onStarved([this] {
      if (pending_.empty()) return;
      clock.advance(1.0);
      port.feed(pending_.front());
      pending_.pop_front();
    });
  }
  bool matches(const zorva::FirmwareEntry& entry) {
    TextCommunication link(port, clock);
    return entryFitsRunningDevice(link, entry);
  }

  FakeSerialPort port;
  FakeClock clock;
  std::map<Bytes, Bytes> properties = {
      {"DEVICENAME", "Kyrvalon"}, {"PARTNUMBER", "ZR7-100"}, {"ADSBFWVER", "2.1.0"}, {"EMPTY", ""}};
  int linesBefore = 0;
  Lines asked;

 private:
  void receive(BytesView bytes) {
    BytesView line = bytes.substr(0, bytes.size() - ZORVA_EOL.size());
    if (!line.starts_with(READ_PROPERTY)) return;
    const Bytes name(line.substr(READ_PROPERTY.size()));
    asked.push_back(name);
    for (int i = 0; i < linesBefore; ++i)
      pending_.push_back(deviceLine("$GPRMC,101500.00,A"));
    Bytes upper = name;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto it = properties.find(upper);
    pending_.push_back(it == properties.end()
                           ? deviceLine(PROPERTY_ERROR)
                           : deviceLine(Bytes(PROPERTY_ANSWER) + upper + "," + it->second));
  }

  std::deque<Bytes> pending_;
};

TEST(FirmwareMatches, AsksEachKeyButADSBFwVerUntilOneFails) {
  struct Case {
    const char* info;
    bool fits;
    Lines asked;
  } cases[] = {
      {"DeviceName=Kyrvalon;ADSBFwVer=9.9.9", true, {"DeviceName"}},
      {"ADSBFwVer=9.9.9", true, {}},
      {"", true, {}},
      // Only the exact spelling is left out.
      {"adsbfwver=9.9.9;DeviceName=Kyrvalon", false, {"adsbfwver"}},
      {"adsbfwver=1.0,2.1.0", true, {"adsbfwver"}},
      // The first key that fails ends the questions.
      {"DeviceName=Other;PartNumber=ZR7-100", false, {"DeviceName"}},
      {"PartNumber=ZR7-200,zr7-100;DeviceName=KYRVALON", true, {"PartNumber", "DeviceName"}},
      {"SerialNumber=1;DeviceName=Kyrvalon", false, {"SerialNumber"}},
      {"Empty=;DeviceName=Kyrvalon", false, {"Empty"}},
      {"DeviceName= Kyrvalon", false, {"DeviceName"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    LogCapture log;
    PropertyDevice device;
    EXPECT_EQ(device.matches(extended(c.info)), c.fits);
    EXPECT_EQ(device.asked, c.asked);
  }
}

TEST(FirmwareMatches, LogsEachQuestionAndWhatCameBack) {
  struct Case {
    const char* info;
    Lines lines;
  } cases[] = {
      {"DeviceName=Other,Thing;ADSBFwVer=1",
       {"INFO:root:Enquiring property b'DeviceName'", "INFO:root:Retrieved b'Kyrvalon'",
        "DEBUG:root:b'DeviceName' b'Other,Thing' do not match b'DeviceName' b'Kyrvalon'"}},
      {"Unknown=x", {"INFO:root:Enquiring property b'Unknown'", "INFO:root:Retrieved None"}},
      {"Empty=", {"INFO:root:Enquiring property b'Empty'", "INFO:root:Retrieved b''"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    LogCapture log;
    PropertyDevice device;
    EXPECT_FALSE(device.matches(extended(c.info)));
    Lines lines;
    for (const auto& l : log.lines()) {
      if (l.starts_with("INFO:") || l.starts_with("DEBUG:root:b'")) lines.push_back(l);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(FirmwareMatches, StandardEntryFitsWithoutAQuestion) {
  LogCapture log;
  PropertyDevice device;
  StandardEntry e;
  e.deviceDescriptor = "zorva7";
  EXPECT_TRUE(device.matches(e));
  EXPECT_TRUE(device.port.written().empty());
}

TEST(FirmwareMatches, EachKeyGetsItsOwnFiveSecondDeadline) {
  // Lines arrive a second apart: an answer after four unrelated lines comes within the five
  // seconds, one after six does not. Two keys in a row each get five seconds from their question.
  struct Case {
    int linesBefore;
    bool fits;
  } cases[] = {{0, true}, {4, true}, {6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linesBefore);
    LogCapture log;
    PropertyDevice device;
    device.linesBefore = c.linesBefore;
    EXPECT_EQ(device.matches(extended("DeviceName=Kyrvalon;PartNumber=ZR7-100")), c.fits);
    EXPECT_EQ(device.asked, c.fits ? (Lines{"DeviceName", "PartNumber"}) : Lines{"DeviceName"});
  }
}

TEST(FirmwareMatches, KeyThatWouldBreakTheSentenceIsNeverSent) {
  // A CR LF inside a key would end the question and send the rest as a sentence of its own.
  for (const char* info : {"Device\r\n$PZRVC,S,DeviceName,x=1", "Part,Number=1", "Key*=1",
                           "Ke\x01y=1", "K\xC3\xA9=1"}) {
    SCOPED_TRACE(info);
    LogCapture log;
    PropertyDevice device;
    EXPECT_FALSE(device.matches(extended(info)));
    EXPECT_TRUE(device.port.written().empty());
    ASSERT_EQ(log.withPrefix("WARNING:").size(), 1u);
  }
}

// updateFirmwareSafe and updateFirmware against a device that acknowledges every frame.
struct SafeModeDevice {
  FakeSerialPort port;
  testsupport::ScriptedDevice device{port};
  FakeClock clock;
};

TEST(UpdateFwSafe, SilentTextLinkEndsBeforeTheContainerIsRead) {
  LogCapture log;
  SafeModeDevice d;
  d.device.setTextSilent();
  StandardEntry e;
  e.deviceDescriptor = "zorva7";
  const Bytes file = *zorva::FirmwareWriter().generateFirmware({e});
  EXPECT_FALSE(updateFirmwareSafe(d.port, file, "zorva7", 115200, d.clock).ok());
  // Only the silent read timeout is said (SilenceNotice): no entry is logged.
  const Lines info = log.withPrefix("INFO:");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info[0].starts_with("INFO:root:The device does not answer on ")) << info[0];
  EXPECT_EQ(log.withPrefix("ERROR:"), Lines{"ERROR:root:Text communication failed to synchronize"});
  EXPECT_FALSE(d.device.binaryMode());
}

TEST(UpdateFw, PacksTheEntryAloneAndResetsTheDeviceWhateverCame) {
  // 100000 data bytes: a container of 100292 bytes, 195 full pages and one of 452 bytes.
  ExtendedEntry e = extended("DeviceName=Kyrvalon");
  e.data = Bytes(100000, '\x7E');
  const Bytes container = *zorva::FirmwareWriter().generateFirmware({e});
  ASSERT_EQ(container.size(), 100292u);

  struct Case {
    const char* name;
    std::size_t refusedPage;  // page number whose frame is refused, or 0: none
    bool commitRefused;
    bool result;
    std::size_t pages;    // distinct pages sent, retries not counted
    std::size_t commits;  // commit frames sent, retries counted
  } cases[] = {
      {"accepted", 0, false, true, 196, 1},
      {"page refused", 3, false, false, 4, 0},
      {"commit refused", 0, true, false, 196, BinaryCommunication::MAX_RETRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(log::Level::info);
    SafeModeDevice d;
    d.device.setResponder([&c](const Frame& f) {
      if (f.type == FRAME_FIRMWAREUPLOAD) {
        const std::uint32_t page = zorva::getU32le(f.payload, 0);
        if ((c.refusedPage != 0 && page == c.refusedPage) ||
            (c.commitRefused && page == COMMIT_PAGE)) {
          return testsupport::ScriptedDevice::nack(f);
        }
      }
      return testsupport::ScriptedDevice::ack(f);
    });
    BinaryCommunication link(d.port, BinaryCommunication::START_SEQ, d.clock);
    link.enterIntoBinaryMode();
    std::vector<double> progress;
    const auto outcome =
        updateFirmware(link, e, [&progress](double percent) { progress.push_back(percent); });
    EXPECT_EQ(outcome.ok(), c.result);
    EXPECT_EQ(outcome.done.bytes, c.result ? container.size() : 0u);
    EXPECT_TRUE(outcome.done.exitAcknowledged);
    // The observer hears of every acknowledged page, and of nothing else.
    EXPECT_EQ(progress.size(), c.refusedPage != 0 ? c.refusedPage : c.pages);
    if (c.refusedPage == 0) {
      EXPECT_EQ(progress.back(), 100.0);
    }

    Bytes sent;
    std::size_t pages = 0;
    std::size_t commits = 0;
    for (const Frame& f : d.device.framesOfType(FRAME_FIRMWAREUPLOAD)) {
      const std::uint32_t page = zorva::getU32le(f.payload, 0);
      if (page == COMMIT_PAGE) {
        EXPECT_EQ(f.payload.size(), 6u);
        ++commits;
        continue;
      }
      if (page < pages) continue;
      EXPECT_EQ(page, pages);
      EXPECT_EQ(zorva::getU16le(f.payload, 4), 512);
      sent += f.payload.substr(6);
      ++pages;
    }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(commits, c.commits);
    if (pages == 196) {
      EXPECT_EQ(sent, container);
    }
    const auto types = d.device.types();
    // Without a commit the device keeps its firmware; the exit frame takes it out of binary mode.
    EXPECT_EQ(std::count(types.begin(), types.end(), FRAME_EXIT), 1);
  }
}

}  // namespace
}  // namespace workflow
