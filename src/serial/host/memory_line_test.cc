#include "serial/host/memory_line.h"
#include "serial/host/inline_line.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/buffered_port.h"
#include "serial/host/upper_case_device.h"

namespace serial {
namespace {

// The tool's view: the shared read buffer over the line, as openPort gives it. Both lines in
// memory behave alike where the tool can tell: the one served by a thread of its own and the one
// served on the tool's thread (the browser build's).
template <typename Line>
class DeviceLineTest : public ::testing::Test {
 protected:
  DeviceLineTest() {
    auto line = std::make_unique<Line>(device_, SETTINGS, "mem://");
    line_ = line.get();
    port_ = std::make_unique<BufferedPort>(std::move(line), SETTINGS);
  }

  static constexpr PortSettings SETTINGS{57600, 2.0};
  std::shared_ptr<UpperCaseDevice> device_ = std::make_shared<UpperCaseDevice>();
  Line* line_;
  std::unique_ptr<BufferedPort> port_;
};

using Lines = ::testing::Types<MemoryLine, InlineLine>;
TYPED_TEST_SUITE(DeviceLineTest, Lines);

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

TYPED_TEST(DeviceLineTest, BytesReachTheDeviceAtTheRateTheyWereWrittenAt) {
  ASSERT_EQ(this->port_->write("hello"), 5u);
  // Set before the device may have looked: what was written keeps its rate, as on a UART.
  this->port_->setBaudrate(9600);
  ASSERT_EQ(this->port_->write("x"), 1u);
  EXPECT_EQ(this->port_->read(6), "HELLOX");
  EXPECT_EQ(this->device_->events(), (std::vector<std::string>{"rx hello @57600", "rx x @9600"}));
}

TYPED_TEST(DeviceLineTest, ReadsGiveWhatCameOrNothingOnceTheDeadlinePassed) {
  this->port_->setTimeout(0.05);
  EXPECT_EQ(this->port_->read(), "");
  EXPECT_EQ(this->port_->read(10), "");

  // Once drained, the device has answered: the count, a zero-timeout read and a discard see it.
  this->port_->write("abc");
  this->port_->flush();
  EXPECT_EQ(this->port_->inWaiting(), 3u);
  this->port_->setTimeout(0);
  EXPECT_EQ(this->port_->read(2), "AB");
  EXPECT_EQ(this->port_->read(5), "C");
  EXPECT_EQ(this->port_->read(5), "");
  this->port_->write("de");
  this->port_->flush();
  this->port_->resetInputBuffer();
  EXPECT_EQ(this->port_->inWaiting(), 0u);
  EXPECT_EQ(this->port_->read(5), "");
}

TYPED_TEST(DeviceLineTest, LineChangeReachesTheDeviceAfterTheBytesWrittenBeforeIt) {
  Bytes sent;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(this->port_->write("ab"), 2u);
    sent += "ab";
    const bool rts = round % 2 == 0;
    if (round % 4 < 2) {
      this->port_->setRts(rts);
    } else {
      this->port_->setDtr(rts);
    }
    const std::vector<std::string> events = this->device_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::string("lines rts=") + (this->port_->rts() ? "1" : "0") +
                                 " dtr=" + (this->port_->dtr() ? "1" : "0"));
    EXPECT_EQ(receivedBytes(events, events.size() - 1), sent);
    EXPECT_EQ(this->port_->read(2), "AB");
  }
  EXPECT_EQ(this->device_->events().size(), 40u);
}

TYPED_TEST(DeviceLineTest, DeviceThatGoesFromTheLineFailsThePortOnceItsAnswersAreRead) {
  ASSERT_EQ(this->port_->write("ok#x"), 4u);
  EXPECT_EQ(this->port_->read(2), "OK");
  EXPECT_EQ(errorOf([&] { (void)this->port_->read(1); }),
            "could not read from port mem://: device disconnected");
  EXPECT_EQ(errorOf([&] { this->port_->write("y"); }),
            "could not write to port mem://: device disconnected");
  EXPECT_EQ(errorOf([&] { (void)this->port_->inWaiting(); }),
            "could not count bytes waiting on port mem://: device disconnected");
  EXPECT_EQ(errorOf([&] { this->port_->setRts(true); }),
            "could not raise RTS on port mem://: device disconnected");
  EXPECT_EQ(this->line_->hostError(), "");
  EXPECT_EQ(receivedBytes(this->device_->events(), 9), "ok");
}

TYPED_TEST(DeviceLineTest, DeviceFaultStopsTheHostWithItsTextAndTheLineGoesQuiet) {
  ASSERT_EQ(this->port_->write("!"), 1u);
  this->port_->flush();
  EXPECT_EQ(this->line_->hostError(), "device fault");
  this->port_->setTimeout(0.05);
  EXPECT_EQ(this->port_->write("a"), 1u);
  this->port_->setDtr(true);
  EXPECT_EQ(this->port_->read(1), "");
  EXPECT_TRUE(this->device_->events().empty());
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

TYPED_TEST(DeviceLineTest, IdleDeviceSpeaksUnprompted) {
  BufferedPort port(std::make_unique<TypeParam>(std::make_shared<ChattyDevice>(),
                                                PortSettings{57600, 5.0}, "mem://"),
                    PortSettings{57600, 5.0});
  EXPECT_EQ(port.read(2), "hi");
}

}  // namespace
}  // namespace serial
