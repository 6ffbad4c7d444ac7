/*
 * Runs a real PosixSerialPort against a PtyDeviceHost over a pseudo-terminal, with a small
 * recording device behind the host. Bytes written to the port reach the device's receive(), and
 * what that returns comes back through the port's read(). The host serves while the test thread
 * writes and reads, so the device guards its event list with a mutex and hands out copies.
 */
#include "serial/pty.h"

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/posix_serial_port.h"

namespace serial {
namespace {

// Answers every byte upper-cased and records what it was told, in order.
class UpperCaseDevice : public PeerDevice {
 public:
  Bytes receive(BytesView bytes, std::uint32_t lineBaudrate) override {
    if (bytes.empty()) return {};
    std::lock_guard lock(mutex_);
    if (bytes.find('!') != BytesView::npos) throw std::runtime_error("device fault");
    events_.push_back("rx " + Bytes(bytes) + " @" + std::to_string(lineBaudrate));
    Bytes out(bytes);
    for (char& c : out)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  void modemLines(bool rts, bool dtr) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string("lines rts=") + (rts ? "1" : "0") + " dtr=" + (dtr ? "1" : "0"));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class PtyDeviceHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<PosixSerialPort> open(std::uint32_t baudrate = 57600) {
    return std::make_unique<PosixSerialPort>(host_.slavePath(), PortSettings{baudrate, 2.0});
  }

  std::shared_ptr<UpperCaseDevice> device_ = std::make_shared<UpperCaseDevice>();
  PtyDeviceHost host_{device_};
};

// The bytes the device was given, joined, from its first `count` events.
Bytes receivedBytes(const std::vector<std::string>& events, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count && i < events.size(); ++i) {
    // In "rx hello @57600" the " @" sits at index 8, so 8 - 3 = 5 characters, "hello", are kept. A
    // payload that itself held " @" would be cut short.
    if (events[i].starts_with("rx ")) out += events[i].substr(3, events[i].find(" @") - 3);
  }
  return out;
}

TEST_F(PtyDeviceHostTest, AnswersAtTheRateTheToolSet) {
  auto port = open(57600);
  ASSERT_EQ(port->write("hello"), 5u);
  EXPECT_EQ(port->read(5), "HELLO");
  port->setBaudrate(28800);
  ASSERT_EQ(port->write("x"), 1u);
  EXPECT_EQ(port->read(1), "X");

  const std::vector<std::string> events = device_->events();
  // One write may reach the device in several pieces, so the bytes are compared joined; the single
  // "x" cannot be split and is matched as a whole event.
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
    // Looked at right after modemLines() returns: by then the device must have had both the
    // earlier bytes and the line change.
    EXPECT_EQ(events.back(), round % 2 == 0 ? "lines rts=1 dtr=1" : "lines rts=0 dtr=1");
    EXPECT_EQ(receivedBytes(events, events.size() - 1), sent);
    EXPECT_EQ(port->read(2), "AB");
  }
}

TEST_F(PtyDeviceHostTest, ServesAgainAfterThePortIsClosedAndReopened) {
  open()->write("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // host idles on a closed slave
  auto port = open();
  // The answer to "a" may still be waiting from the first session and would be read in place of
  // "B".
  port->resetInputBuffer();
  ASSERT_EQ(port->write("b"), 1u);
  EXPECT_EQ(port->read(1), "B");
  EXPECT_EQ(host_.error(), "");
}

TEST_F(PtyDeviceHostTest, DeviceFaultStopsTheHostWithItsText) {
  auto port = open();
  ASSERT_EQ(port->write("!"), 1u);
  // The fault shows up some time after write() returns, so look for it repeatedly, with up to 2000
  // waits of 1 ms.
  for (int i = 0; i < 2000 && host_.error().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(host_.error(), "device fault");
}

}  // namespace
}  // namespace serial
