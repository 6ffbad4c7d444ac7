/*
 * Exercises MemoryLine through a BufferedPort, mostly against an UpperCaseDevice that answers in
 * upper case and logs what reaches it. In these tests a '#' makes that device leave the line and a
 * '!' makes it fail with "device fault". The device runs on another thread, so the tests look at
 * its log only after a read, a flush or a line change has waited for it.
 */
#include "serial/host/memory_line.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/buffered_port.h"
#include "serial/host/upper_case_device.h"

namespace serial {
namespace {

// The tool's view: the shared read buffer over the line, as openPort gives it.
class MemoryLineTest : public ::testing::Test {
 protected:
  MemoryLineTest() {
    auto line = std::make_unique<MemoryLine>(device_, SETTINGS, "mem://");
    // Taken before the move, as port_ owns the line from then on; it serves to reach hostError()
    // and is valid only while port_ lives.
    line_ = line.get();
    port_ = std::make_unique<BufferedPort>(std::move(line), SETTINGS);
  }

  static constexpr PortSettings SETTINGS{57600, 2.0};
  std::shared_ptr<UpperCaseDevice> device_ = std::make_shared<UpperCaseDevice>();
  MemoryLine* line_;
  std::unique_ptr<BufferedPort> port_;
};

// The message of the SerialError that `call` throws, or "" when it throws none.
std::string errorOf(const std::function<void()>& call) {
  // An exception of another type is not caught here and fails the test.
  try {
    call();
  } catch (const SerialError& e) {
    return e.what();
  }
  return "";
}

TEST_F(MemoryLineTest, BytesReachTheDeviceAtTheRateTheyWereWrittenAt) {
  ASSERT_EQ(port_->write("hello"), 5u);
  // Set before the device may have looked: what was written keeps its rate, as on a UART.
  port_->setBaudrate(9600);
  ASSERT_EQ(port_->write("x"), 1u);
  EXPECT_EQ(port_->read(6), "HELLOX");
  // Two events are expected even if both writes were still queued together, since bytes at
  // different rates are not joined.
  EXPECT_EQ(device_->events(), (std::vector<std::string>{"rx hello @57600", "rx x @9600"}));
}

TEST_F(MemoryLineTest, ReadsGiveWhatCameOrNothingOnceTheDeadlinePassed) {
  port_->setTimeout(0.05);
  EXPECT_EQ(port_->read(), "");
  EXPECT_EQ(port_->read(10), "");

  // Once drained, the device has answered: the count, a zero-timeout read and a discard see it.
  port_->write("abc");
  port_->flush();
  EXPECT_EQ(port_->inWaiting(), 3u);
  port_->setTimeout(0);
  // Three bytes are waiting, so the reads give two, then the one left although five were asked
  // for, then nothing, all without waiting.
  EXPECT_EQ(port_->read(2), "AB");
  EXPECT_EQ(port_->read(5), "C");
  EXPECT_EQ(port_->read(5), "");
  port_->write("de");
  port_->flush();
  port_->resetInputBuffer();
  EXPECT_EQ(port_->inWaiting(), 0u);
  EXPECT_EQ(port_->read(5), "");
}

TEST_F(MemoryLineTest, LineChangeReachesTheDeviceAfterTheBytesWrittenBeforeIt) {
  Bytes sent;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(port_->write("ab"), 2u);
    sent += "ab";
    // Rounds 0 to 3 raise RTS, lower RTS, raise DTR and lower DTR, then repeat, so each round
    // really changes a line.
    const bool rts = round % 2 == 0;
    if (round % 4 < 2) {
      port_->setRts(rts);
    } else {
      port_->setDtr(rts);
    }
    // Read without any wait: the setter returns only after the device has taken the change, so
    // that must be the last event, with all bytes written so far ahead of it.
    const std::vector<std::string> events = device_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::string("lines rts=") + (port_->rts() ? "1" : "0") +
                                 " dtr=" + (port_->dtr() ? "1" : "0"));
    EXPECT_EQ(receivedBytes(events, events.size() - 1), sent);
    EXPECT_EQ(port_->read(2), "AB");
  }
  // Each of the 20 rounds adds two events, one for the bytes and one for the line change.
  EXPECT_EQ(device_->events().size(), 40u);
}

TEST_F(MemoryLineTest, DeviceThatGoesFromTheLineFailsThePortOnceItsAnswersAreRead) {
  ASSERT_EQ(port_->write("ok#x"), 4u);
  // Succeeds whether or not the device has already gone, because stored answers are handed out
  // before the disconnection is reported.
  EXPECT_EQ(port_->read(2), "OK");
  EXPECT_EQ(errorOf([&] { (void)port_->read(1); }),
            "could not read from port mem://: device disconnected");
  EXPECT_EQ(errorOf([&] { port_->write("y"); }),
            "could not write to port mem://: device disconnected");
  EXPECT_EQ(errorOf([&] { (void)port_->inWaiting(); }),
            "could not count bytes waiting on port mem://: device disconnected");
  EXPECT_EQ(errorOf([&] { port_->setRts(true); }),
            "could not raise RTS on port mem://: device disconnected");
  // Leaving the line is not an exception from the device, so no error text is kept.
  EXPECT_EQ(line_->hostError(), "");
  EXPECT_EQ(receivedBytes(device_->events(), 9), "ok");
}

TEST_F(MemoryLineTest, DeviceFaultStopsTheHostWithItsTextAndTheLineGoesQuiet) {
  ASSERT_EQ(port_->write("!"), 1u);
  port_->flush();
  EXPECT_EQ(line_->hostError(), "device fault");
  port_->setTimeout(0.05);
  // Unlike after an unplugging, the write and the line change do not throw and the read just times
  // out. Neither reaches the device, whose log stays empty.
  EXPECT_EQ(port_->write("a"), 1u);
  port_->setDtr(true);
  EXPECT_EQ(port_->read(1), "");
  EXPECT_TRUE(device_->events().empty());
}

// Says "hi" the first time it is asked with nothing received, as a bootloader prompts.
class ChattyDevice : public PeerDevice {
 public:
  Bytes receive(BytesView bytes, std::uint32_t) override {
    // The host's idle call arrives with no bytes; spoke_ limits the prompt to one, so later ticks
    // add nothing. Only the host thread touches it, so it needs no lock.
    if (!bytes.empty() || spoke_) return {};
    spoke_ = true;
    return "hi";
  }

 private:
  bool spoke_ = false;
};

TEST(MemoryLine, IdleDeviceSpeaksUnprompted) {
  BufferedPort port(std::make_unique<MemoryLine>(std::make_shared<ChattyDevice>(),
                                                 PortSettings{57600, 5.0}, "mem://"),
                    PortSettings{57600, 5.0});
  // Nothing was written, so the bytes can only come from an idle tick. The 5 second timeout is far
  // longer than a tick, and the read ends as soon as both bytes are there.
  EXPECT_EQ(port.read(2), "hi");
}

}  // namespace
}  // namespace serial
