/*
 * Drives the simulated bootloader through SimDevice, as a host on the serial line would: bytes go
 * in with receive(), and the returned bytes are compared with the expected replies. Most tests
 * build a device with inBootloader(), take it through synchronise() and then send "f" before any
 * frame, because frames are decoded only while flashing. What was written is checked afterwards on
 * the copy from bootloaderFlash().
 */
#include "sim/bootloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "serial/serial_port.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"

namespace sim {
namespace {

constexpr std::uint32_t RATE = 57600;
// Built by length, because a "\0" literal read as a C string would be empty and send no poll.
const Bytes POLL(1, '\0');

DeviceConfig inBootloader(BootloaderConfig config = {}) {
  DeviceConfig device;
  device.startMode = Mode::bootloader;
  device.bootloader = std::move(config);
  return device;
}

// Polls four times, acknowledges, and returns what the device sent after the acknowledgement.
Bytes synchronise(SimDevice& device) {
  // Four polls make one full round of the noise pattern, so this helper expects a device without
  // syncNoise.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(device.receive(POLL, RATE), ">");
  return device.receive("<", RATE);
}

TEST(SimBootloader, AWholeUploadLandsInFlash) {
  SimDevice device(inBootloader());
  // The last "!" closes the extended information; it is not the answer to a command.
  EXPECT_EQ(synchronise(device),
            "KHBUDZPlatformFamily=ZORVA;DeviceName=Kyrvalon;PartNumber=ZR7-100!");
  EXPECT_EQ(device.receive("f", RATE), "!");
  // The page is all backslashes, the byte that also begins the end marker, so the test shows that
  // page data is not taken for commands.
  const Bytes iv(512, 'I'), page(512, '\\');
  EXPECT_EQ(device.receive(protocol::bootloader::createSetOffsetFrame(0x20000), RATE), "!");
  EXPECT_EQ(device.receive(protocol::bootloader::createFrame(protocol::IV_PAGE_ADDRESS, iv), RATE),
            "!");
  EXPECT_EQ(device.receive(protocol::bootloader::createFrame(1, page), RATE), "!");
  EXPECT_EQ(device.mode(), Mode::bootloader);
  // The end marker gets no reply; the change of mode is the one sign that it was understood.
  EXPECT_EQ(device.receive(protocol::BOOTLOADER_END_MARKER, RATE), "");
  EXPECT_EQ(device.mode(), Mode::text);  // the new firmware runs

  const FlashState flash = device.bootloaderFlash();
  EXPECT_TRUE(flash.complete);
  EXPECT_EQ(flash.ivPage, iv);
  EXPECT_EQ(flash.offsets, std::vector<std::uint32_t>{0x20000});
  // Page 1 lies at 0x20000 + 512. The pages on either side were not sent, so they read as erased.
  EXPECT_EQ(flash.read(0x20000, 1536), Bytes(512, '\xFF') + page + Bytes(512, '\xFF'));
}

TEST(SimBootloader, FaultsPerFrameAndDuringSynchronisation) {
  BootloaderConfig config;
  config.syncNoise = 1;
  config.refusals[3] = 2;
  config.mutedPages[4] = 1;
  config.extendedInfo.reset();
  SimDevice device(inBootloader(config));
  Bytes prompts;
  // Eight polls show that the noise stops: the fourth answer is noise and the second round is
  // clear.
  for (int i = 0; i < 8; ++i)
    prompts += device.receive(POLL, RATE);
  EXPECT_EQ(prompts, ">>>#>>>>");
  EXPECT_EQ(device.receive("<", RATE), "KHBUDZ");  // an old bootloader: identity only
  EXPECT_EQ(device.receive("f", RATE), "!");
  const Bytes page3 = protocol::bootloader::createFrame(3, Bytes(512, '3'));
  const Bytes page4 = protocol::bootloader::createFrame(4, Bytes(512, '4'));
  EXPECT_EQ(device.receive(page3, RATE), "&");
  EXPECT_EQ(device.receive(page3, RATE), "&");
  EXPECT_EQ(device.receive(page3, RATE), "!");
  EXPECT_EQ(device.receive(page4, RATE), "");
  EXPECT_EQ(device.receive(page4, RATE), "!");
  Bytes damaged = page4;
  // One flipped bit makes the CRC fail. Page 4 was already written by the accepted resend, and the
  // refused frame must leave that copy alone.
  damaged[10] ^= 1;
  EXPECT_EQ(device.receive(damaged, RATE), "&");

  const FlashState flash = device.bootloaderFlash();
  // Two refusals by the fault on page 3 and one for the bad CRC.
  EXPECT_EQ(flash.refusedFrames, 3u);
  EXPECT_EQ(flash.unansweredFrames, 1u);
  // Page 3 starts at byte 1536, so 1024 bytes cover pages 3 and 4.
  EXPECT_EQ(flash.read(3 * 512, 1024), Bytes(512, '3') + Bytes(512, '4'));
  EXPECT_FALSE(flash.complete);
}

// A slow line or flash: each page's reply waits out the page time and comes with a later call
// of the host, in order; a frame that comes meanwhile waits its turn.
TEST(SimBootloader, APageTimeHoldsEachReplyBack) {
  BootloaderConfig config;
  config.pageTime = std::chrono::milliseconds(5);
  // The second reply is a refusal, so that the two replies differ and their order can be checked.
  config.refusals[2] = 1;
  SimDevice device(inBootloader(config));
  synchronise(device);
  EXPECT_EQ(device.receive("f", RATE), "!");  // erasing is not paced
  EXPECT_EQ(device.receive(protocol::bootloader::createFrame(1, Bytes(512, '1')), RATE), "");
  EXPECT_EQ(device.receive(protocol::bootloader::createFrame(2, Bytes(512, '2')), RATE), "");
  Bytes replies;
  // A bound on the loop: if replies stay away, the comparison below fails instead of the test
  // hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (replies.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the host's calls, sped up
    // A call without bytes still collects the replies that have fallen due.
    replies += device.receive({}, RATE);
  }
  EXPECT_EQ(replies, "!&");
  EXPECT_EQ(device.bootloaderFlash().read(512, 512), Bytes(512, '1'));

  // A long page time: nothing comes before it is over.
  BootloaderConfig slow;
  slow.pageTime = std::chrono::milliseconds(10000);
  SimDevice slowDevice(inBootloader(slow));
  synchronise(slowDevice);
  EXPECT_EQ(slowDevice.receive("f", RATE), "!");
  EXPECT_EQ(slowDevice.receive(protocol::bootloader::createFrame(1, Bytes(512, '1')), RATE), "");
  EXPECT_EQ(slowDevice.receive({}, RATE), "");
}

TEST(SimBootloader, ReleasingRtsRestartsTheDeviceIntoItsBootloader) {
  SimDevice device;
  ASSERT_EQ(device.mode(), Mode::text);
  device.modemLines(true, false);
  EXPECT_EQ(device.receive(POLL, RATE), "");  // held in reset
  // Repeating the same levels is no new edge. The restart comes from the first argument going from
  // true to false, and is counted once.
  device.modemLines(true, false);
  device.modemLines(false, false);
  EXPECT_EQ(device.mode(), Mode::bootloader);
  EXPECT_EQ(device.restarts(), 1u);
  // Only the six identity bytes are compared, as the extended information follows them.
  EXPECT_EQ(synchronise(device).substr(0, 6), "KHBUDZ");
  // DTR alone does not restart it.
  device.modemLines(false, true);
  device.modemLines(false, false);
  EXPECT_EQ(device.restarts(), 1u);
}

TEST(SimBootloader, Options) {
  // Options change single fields of the default identity: "KHBUDZ" becomes "CHBSDZ". A page fault
  // without a count, as for 65535, applies once.
  const DeviceConfig config = parseSimulatorOptions(
      "bootloader,id=C,page_size=S,old_bootloader,sync_noise=2,refuse_page=4:6,mute_page=65535,"
      "page_time=90");
  EXPECT_EQ(config.startMode, Mode::bootloader);
  EXPECT_EQ(config.bootloader.identity, "CHBSDZ");
  EXPECT_FALSE(config.bootloader.extendedInfo);
  EXPECT_EQ(config.bootloader.syncNoise, 2u);
  EXPECT_EQ(config.bootloader.refusals, (std::map<std::uint16_t, std::size_t>{{4, 6}}));
  EXPECT_EQ(config.bootloader.mutedPages, (std::map<std::uint16_t, std::size_t>{{65535, 1}}));
  EXPECT_EQ(config.bootloader.pageTime, std::chrono::milliseconds(90));
  // In turn: an empty value, two letters where one is due, a count that is no number, a missing
  // value, and a time one above the accepted 10000.
  for (const char* bad : {"id=", "id=KK", "mute_page=4:x", "page_size", "page_time=10001"})
    EXPECT_THROW((void)parseSimulatorOptions(bad), serial::SerialError) << bad;
}

}  // namespace
}  // namespace sim
