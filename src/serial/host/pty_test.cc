/*
 * Drives the pseudo-terminal host and PtyDeviceLine with an UpperCaseDevice on the master side.
 * The tool's end writes to the slave, the host's thread hands the bytes to the device and writes
 * its answers back, and the device's event list shows in what order and at what rate they came.
 * The fixture's tests leave lineRate() uncalled, so their host asks the slave for its rate, while
 * PtyDeviceLine tells its host of each change.
 */
#include "serial/host/pty.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serial/host/upper_case_device.h"
#include "serial/os/linux_serial_port.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

class PtyDeviceHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<LinuxSerialPort> open(std::uint32_t baudrate = 57600) {
    return std::make_unique<LinuxSerialPort>(host_.slavePath(), PortSettings{baudrate, 2.0});
  }

  std::shared_ptr<UpperCaseDevice> device_ = std::make_shared<UpperCaseDevice>();
  // Built from device_, so it must stay declared after it.
  PtyDeviceHost host_{device_};
};

TEST_F(PtyDeviceHostTest, AnswersAtTheRateTheToolSet) {
  auto port = open(57600);
  ASSERT_EQ(port->write("hello"), 5u);
  EXPECT_EQ(port->read(5), "HELLO");
  port->setBaudrate(28800);
  ASSERT_EQ(port->write("x"), 1u);
  EXPECT_EQ(port->read(1), "X");

  const std::vector<std::string> events = device_->events();
  EXPECT_EQ(receivedBytes(events, events.size()), "hellox");
  EXPECT_EQ(events.back(), "rx x @28800");
}

TEST_F(PtyDeviceHostTest, LineChangeReachesTheDeviceAfterTheBytesSentBeforeIt) {
  auto port = open();
  Bytes sent;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(port->write("ab"), 2u);
    sent += "ab";
    host_.modemLines(round % 2 == 0, true);
    const std::vector<std::string> events = device_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), round % 2 == 0 ? "lines rts=1 dtr=1" : "lines rts=0 dtr=1");
    EXPECT_EQ(receivedBytes(events, events.size() - 1), sent);
    EXPECT_EQ(port->read(2), "AB");
  }
}

TEST_F(PtyDeviceHostTest, ServesAgainAfterThePortIsClosedAndReopened) {
  open()->write("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // host idles on a closed slave
  auto port = open();
  // An answer to "a" may still turn up on the reopened slave; it is dropped so that the read below
  // meets "B".
  port->resetInputBuffer();
  ASSERT_EQ(port->write("b"), 1u);
  EXPECT_EQ(port->read(1), "B");
  EXPECT_EQ(host_.error(), "");
}

TEST_F(PtyDeviceHostTest, DeviceFaultStopsTheHostWithItsText) {
  auto port = open();
  ASSERT_EQ(port->write("!"), 1u);
  // The fault is thrown on the host's thread, so its text appears some time after write() returns;
  // 2000 steps of 1 ms bound the wait.
  for (int i = 0; i < 2000 && host_.error().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(host_.error(), "device fault");
}

// Bytes written just before a rate change may still be in the pseudo-terminal when the rate
// changes: they reach the device at the rate they were sent at all the same.
TEST(PtyDeviceLine, EveryByteReachesTheDeviceAtTheRateItWasSentAt) {
  auto device = std::make_shared<UpperCaseDevice>();
  PtyDeviceLine line(device, PortSettings{57600, 2.0}, "sim://");
  std::string expected;
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t rate = round % 3 == 0 ? 57600 : 115200;
    line.setBaudrate(rate);
    const char c = static_cast<char>('a' + round % 26);
    line.write(BytesView(&c, 1));
    expected += std::string(1, c) + "@" + std::to_string(rate) + " ";
  }
  char answers[64];
  for (std::size_t got = 0; got < 40;) {
    const std::size_t n = line.readSome(answers, deadlineAfter(2.0));
    ASSERT_GT(n, 0u) << "the device answered " << got << " of 40 bytes";
    got += n;
  }
  std::string heard;
  for (const std::string& event : device->events()) {
    // An event may hold several bytes, so it is split into one entry per byte: "rx ab @115200" has
    // its mark at 5, giving the bytes "ab" and the entries "a@115200 b@115200 ".
    const std::size_t at = event.rfind(" @");
    for (const char c : event.substr(3, at - 3))
      heard += std::string(1, c) + event.substr(at + 1) + " ";
  }
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace serial
