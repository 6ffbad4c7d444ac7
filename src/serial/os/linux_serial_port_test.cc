/*
 * Drives LinuxSerialPort from both ends of a pseudo-terminal: the port opens the slave, while the
 * test holds the master and plays the device. Bytes written on one side are expected on the other,
 * and the master also reports the slave's rate, so settings can be checked without hardware. Bytes
 * cross asynchronously, so tests that depend on a byte count wait for it first. A port holds its
 * line exclusively, so tests drop it with reset() or a scope before opening the line again. The
 * last tests need no pseudo-terminal and check the text of failed opens.
 */
#include "serial/os/linux_serial_port.h"
#include "serial/debug_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/host/pty.h"
#include "serial/os/termios2.h"
#include "serial/port_table.h"

namespace serial {
namespace {

// Every rate of the device's binary baud table.
constexpr std::uint32_t DEVICE_RATES[] = {4800,  9600,   19200,  28800,  38400,
                                          57600, 115200, 230400, 460800, 921600};

Bytes allByteValues() {
  Bytes b;
  for (int i = 0; i < 256; ++i)
    b.push_back(static_cast<char>(i));
  return b;
}

// Bytes cross a pseudo-terminal asynchronously: wait (boundedly) until the port counts `n`.
std::size_t waitUntilWaiting(SerialPort& port, std::size_t n) {
  // At least two seconds pass before this gives up. The count is then taken afresh and returned,
  // so that the caller's ASSERT_EQ shows how many bytes did come.
  for (int i = 0; i < 2000 && port.inWaiting() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port.inWaiting();
}

// Reads from the master until `n` bytes came or reads stay empty for a while.
Bytes readMaster(PtyMaster& master, std::size_t n) {
  Bytes got;
  // Twenty empty reads in a row end the loop. Any data sets the count back to 0, so a slow
  // transfer is not cut short.
  for (int idle = 0; got.size() < n && idle < 20;) {
    const Bytes b = master.read(0.1);
    idle = b.empty() ? idle + 1 : 0;
    got += b;
  }
  return got;
}

// The master is a member and the ports are locals of the test bodies, so a port closes and
// restores its settings while the master still exists.
class PtyPortTest : public ::testing::Test {
 protected:
  std::unique_ptr<LinuxSerialPort> open(double timeout = 0.05, std::uint32_t baudrate = 57600) {
    return std::make_unique<LinuxSerialPort>(master_.slavePath(), PortSettings{baudrate, timeout});
  }

  PtyMaster master_;
};

TEST_F(PtyPortTest, ReadGivesWhatCameBeforeTheTimeoutOrNothing) {
  auto port = open(0.05);
  EXPECT_EQ(port->read(), "");
  EXPECT_EQ(port->read(10), "");

  master_.write("abc");
  EXPECT_EQ(port->read(10), "abc");

  // A zero timeout returns what is already there and does not wait for more.
  port->setTimeout(0);
  master_.write("de");
  // Without this wait the zero-timeout read could run before the bytes have crossed and return
  // nothing.
  ASSERT_EQ(waitUntilWaiting(*port, 2), 2u);
  EXPECT_EQ(port->read(5), "de");
  EXPECT_EQ(port->read(5), "");
}

TEST_F(PtyPortTest, InWaitingCountsTheBufferAndTheDriverExactly) {
  auto port = open();
  master_.write("hello world");
  ASSERT_EQ(waitUntilWaiting(*port, 11), 11u);
  EXPECT_EQ(port->read(5), "hello");
  // 11 bytes less the 5 read leave 6, whether they lie in the port's buffer or in the driver.
  EXPECT_EQ(port->inWaiting(), 6u);
  EXPECT_EQ(port->read(), " ");
  EXPECT_EQ(port->inWaiting(), 5u);

  master_.write("!!");  // now part in the port's buffer, part in the driver
  ASSERT_EQ(waitUntilWaiting(*port, 7), 7u);
  EXPECT_EQ(port->read(100), "world!!");
  EXPECT_EQ(port->inWaiting(), 0u);
}

TEST_F(PtyPortTest, ResetInputBufferDiscardsBufferedAndDriverBytes) {
  auto port = open();
  master_.write("stale");
  ASSERT_EQ(waitUntilWaiting(*port, 5), 5u);
  ASSERT_EQ(port->read(), "s");
  master_.write("more");
  // One of the five stale bytes was read, so 4 old and 4 new ones make 8.
  ASSERT_EQ(waitUntilWaiting(*port, 8), 8u);

  port->resetInputBuffer();
  EXPECT_EQ(port->inWaiting(), 0u);
  EXPECT_EQ(port->read(), "");

  // The discard must not swallow what arrives after it.
  master_.write("new");
  EXPECT_EQ(port->read(3), "new");
}

TEST_F(PtyPortTest, ResetOutputBufferKeepsThePortUsable) {
  auto port = open();
  port->resetOutputBuffer();
  EXPECT_EQ(port->write("ok"), 2u);
  port->flush();
  EXPECT_EQ(readMaster(master_, 2), "ok");
}

TEST_F(PtyPortTest, EveryByteValuePassesUnchangedBothWays) {
  // Raw mode: no echo, no CR/LF translation, no XON/XOFF, no signal characters.
  auto port = open(1.0);
  const Bytes all = allByteValues();
  master_.write(all);
  EXPECT_EQ(port->read(all.size()), all);
  // Checked before the port writes anything: from then on the master rightly has bytes to read.
  EXPECT_EQ(master_.read(0.1), "") << "the slave echoed";

  EXPECT_EQ(port->write(all), all.size());
  EXPECT_EQ(readMaster(master_, all.size()), all);
}

TEST_F(PtyPortTest, LargeWriteArrivesWholeAndInOrder) {
  // Far more than a pseudo-terminal holds: the write must wait for room and go on.
  Bytes data;
  // The pattern repeats every 251 bytes, which no power of two is a multiple of, so a lost or
  // swapped block of 256 or 4096 bytes breaks the sequence.
  for (std::size_t i = 0; i < 300 * 1024; ++i)
    data.push_back(static_cast<char>(i * 7 % 251));
  auto port = open();
  Bytes got;
  // The master must be read while the port writes: once the pseudo-terminal is full only these
  // reads make room, and write() would otherwise fail as stalled.
  std::thread reader([&] { got = readMaster(master_, data.size()); });
  EXPECT_EQ(port->write(data), data.size());
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  // EXPECT_TRUE keeps a mismatch from printing both 300 KiB strings.
  EXPECT_TRUE(got == data);
}

TEST_F(PtyPortTest, SingleByteReadsAreServedFromOneSystemCall) {
  Bytes data;
  for (int i = 0; i < 512; ++i)
    data.push_back(static_cast<char>(i));
  auto port = open();
  master_.write(data);
  ASSERT_EQ(waitUntilWaiting(*port, data.size()), data.size());

  Bytes got;
  for (std::size_t i = 0; i < data.size(); ++i)
    got += port->read(1);
  EXPECT_EQ(got, data);
  EXPECT_GE(port->readSyscalls(), 1u);
  // The 512 one-byte reads must come out of the port's buffer; a system call for each would give
  // 512 here.
  EXPECT_LE(port->readSyscalls(), 2u);
}

TEST_F(PtyPortTest, EveryRateOfTheDeviceTableIsSetAndReadBack) {
  auto port = open();
  for (const std::uint32_t rate : DEVICE_RATES) {
    SCOPED_TRACE(rate);
    ASSERT_NO_THROW(port->setBaudrate(rate));
    EXPECT_EQ(port->baudrate(), rate);
    EXPECT_EQ(master_.slaveBaudrate(), rate);
    master_.write("x");
    EXPECT_EQ(port->read(), "x");
  }
  // Releases the exclusive hold, so that the same rates can be tried as opening rates.
  port.reset();
  for (const std::uint32_t rate : DEVICE_RATES) {
    SCOPED_TRACE(rate);
    auto opened = open(0.05, rate);
    // Read while the port is open, because closing it puts the earlier rate back.
    EXPECT_EQ(master_.slaveBaudrate(), rate);
  }
}

TEST_F(PtyPortTest, UnsupportedRatesAreRefused) {
  for (const std::uint32_t rate : {0u, 14400u, 12345u}) {
    SCOPED_TRACE(rate);
    auto port = open(0.05, 9600);
    try {
      port->setBaudrate(rate);
      ADD_FAILURE() << "accepted";
    } catch (const SerialError& e) {
      EXPECT_EQ(std::string(e.what()), "unsupported baud rate " + std::to_string(rate) +
                                           " on port " + master_.slavePath());
    }
    // The rate is checked against the table before the line is touched, so a refusal leaves both
    // the remembered and the real rate alone.
    EXPECT_EQ(port->baudrate(), 9600u);
    EXPECT_EQ(master_.slaveBaudrate(), 9600u);
    // With the port still held, the open below would throw for a busy line and prove nothing about
    // the rate.
    port.reset();
    EXPECT_THROW(open(0.05, rate), SerialError);
  }
}

TEST_F(PtyPortTest, SettingsAreRestoredOnClose) {
  struct Case {
    std::uint32_t before;  // what another program left the line at, cooked
    std::uint32_t used;
  };
  // 28800 has no Bxxx constant, so the last case needs the separate termios2 step on closing; the
  // second uses such a rate only while open.
  for (const Case c : {Case{9600, 115200}, Case{9600, 28800}, Case{28800, 57600}}) {
    SCOPED_TRACE(::testing::Message() << c.before << " -> " << c.used);
    const int fd = ::open(master_.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    // Raw mode clears both flags, so finding them set after the close shows that the old settings
    // came back.
    t.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(termios2::setBaudrate(fd, c.before, termios2::When::now), 0);
    ::close(fd);

    {
      auto port = open(0.05, c.used);
      EXPECT_EQ(master_.slaveBaudrate(), c.used);
    }
    EXPECT_EQ(master_.slaveBaudrate(), c.before);
    const int again = ::open(master_.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(again, 0);
    termios after{};
    ASSERT_EQ(::tcgetattr(again, &after), 0);
    ::close(again);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
  }
}

TEST_F(PtyPortTest, PeerThatGoesAwayRaisesSerialError) {
  auto port = open(30.0);  // a port that spun or waited out its timeout would not throw
  master_.close();
  const std::string prefix = "could not read from port " + master_.slavePath();
  try {
    (void)port->read();
    ADD_FAILURE() << "read returned";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()), prefix + ": device disconnected");
    EXPECT_EQ(e.fault(), PortFault::closed);
  }
  // Whichever call meets the line gone, it says the port closed (what the user is then told).
  const auto faultOf = [](const auto& call) {
    try {
      call();
    } catch (const SerialError& e) {
      return std::optional<PortFault>(e.fault());
    }
    // An empty result means that the call did not throw, which fails the comparison.
    return std::optional<PortFault>();
  };
  EXPECT_EQ(faultOf([&] { port->write("x"); }), PortFault::closed);
  EXPECT_EQ(faultOf([&] { (void)port->inWaiting(); }), PortFault::closed);
}

TEST_F(PtyPortTest, SecondOpenIsRefusedWhileTheFirstHoldsThePort) {
  auto first = open();
  try {
    (void)open();
    ADD_FAILURE() << "second open succeeded";
  } catch (const SerialError& e) {
    // The text is the same whether TIOCEXCL refuses the open or, for root, the lock does, since a
    // lock already held is reported as EBUSY.
    EXPECT_EQ(std::string(e.what()),
              "could not open port " + master_.slavePath() + ": Device or resource busy");
  }
  first.reset();
  EXPECT_NO_THROW(open());
}

TEST_F(PtyPortTest, ModemLineFailureLeavesTheRememberedState) {
  // A pseudo-terminal has no modem lines; the port says so instead of pretending.
  auto port = open();
  const bool rts = port->rts();
  // Asks for the opposite of the present state, so that a value stored despite the failure would
  // show below.
  EXPECT_THROW(port->setRts(!rts), SerialError);
  EXPECT_EQ(port->rts(), rts);
}

TEST_F(PtyPortTest, OpenFailuresCarryTheSystemErrorCode) {
  // Stays open throughout, which is what makes the first case busy.
  auto first = open();
  const struct {
    std::string path;
    std::errc expected;
  } cases[] = {
      {master_.slavePath(), std::errc::device_or_resource_busy},
      {"/dev/zorva-no-such-port", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    try {
      LinuxSerialPort port(c.path, PortSettings{});
      ADD_FAILURE() << c.path << " opened";
    } catch (const SerialError& e) {
      EXPECT_EQ(e.code(), c.expected) << c.path;
    }
  }
}

TEST_F(PtyPortTest, DriverWithoutLowLatencyModeLeavesOneNote) {
  std::vector<std::string> notes;
  setDebugSink([&notes](std::string_view n) { notes.emplace_back(n); });
  auto port = open();
  // The sink refers to the local `notes`, so it is removed before that vector goes out of scope.
  setDebugSink({});
  // A pseudo-terminal's driver has none; the port works all the same.
  ASSERT_EQ(notes.size(), 1u);
  // Only the start is compared, as the errno text that follows depends on the driver.
  EXPECT_TRUE(notes[0].starts_with("Port " + master_.slavePath() + " has no low-latency mode: "))
      << notes[0];
  master_.write("ok");
  EXPECT_EQ(port->read(2), "ok");
}

TEST(LinuxSerialPortTest, MissingPortGivesTheSystemText) {
  try {
    LinuxSerialPort port("/dev/zorva-no-such-port", PortSettings{});
    ADD_FAILURE() << "opened";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not open port /dev/zorva-no-such-port: No such file or directory");
  }
}

TEST(LinuxSerialPortTest, FileThatIsNoTerminalIsRefused) {
  try {
    // /dev/null opens without error, so the refusal comes from the terminal check, which runs
    // before the lock.
    LinuxSerialPort port("/dev/null", PortSettings{});
    ADD_FAILURE() << "opened";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not open port /dev/null: Inappropriate ioctl for device");
  }
}

TEST(OpenPortTest, MissingDeviceIsASerialErrorWithTheSystemText) {
  try {
    (void)openPort("/dev/nonexistent", PortSettings{});
    ADD_FAILURE() << "opened";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not open port /dev/nonexistent: No such file or directory");
  }
}

}  // namespace
}  // namespace serial
