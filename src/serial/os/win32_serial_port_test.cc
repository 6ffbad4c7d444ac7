// The Win32 transport against a stand-in for the driver: what wine on a pseudo-terminal cannot
// show (modem lines, exclusive opening, a driver that takes another rate, restoring the settings)
// and what the calls must be. The end-to-end run under wine drives the real calls on a port.

#include "serial/os/win32_serial_port.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "serial/buffered_port.h"
#include "serial/interrupt.h"
#include "serial/port_table.h"

namespace serial {
namespace {

using namespace std::chrono_literals;

// Recorded among the purges, so that tests see the order of the two.
constexpr DWORD DRAIN = 0;

// A driver for COM ports that exist in `ports`: one handle each, DCB and timeouts as a real
// driver keeps them, input fed by the test, every escape function and purge recorded.
class FakeDriver : public CommApi {
 public:
  struct Port {
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool open = false;
    std::string input;   // bytes the device sent and nobody read yet
    std::string output;  // bytes the tool wrote
    std::vector<DWORD> escapes;
    std::vector<DWORD> purges;  // and drains
    std::string arriving;       // bytes that come while a ReadFile waits
    struct Read {
      DWORD size;
      COMMTIMEOUTS timeouts;  // in effect
    };
    std::vector<Read> reads;
    int setTimeoutCalls = 0;
  };

  FakeDriver() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fOutX = TRUE;
    dcb.fAbortOnError = TRUE;
    ports[L"\\\\.\\COM7"].dcb = dcb;
    ports[L"\\\\.\\COM7"].timeouts = {50, 10, 1000, 0, 0};
    ports[L"\\\\.\\COM12"].dcb = dcb;
  }

  DWORD open(const std::wstring& path, HANDLE& handle) override {
    opened.push_back(path);
    auto it = ports.find(path);
    if (it == ports.end()) return ERROR_FILE_NOT_FOUND;
    // No sharing: a second open is turned away, as by a real COM port driver.
    if (it->second.open) return ERROR_ACCESS_DENIED;
    it->second.open = true;
    handle = reinterpret_cast<HANDLE>(handleOf(path));
    return 0;
  }
  void close(HANDLE handle) override { port(handle).open = false; }
  DWORD getState(HANDLE handle, DCB& dcb) override {
    dcb = port(handle).dcb;
    return 0;
  }
  DWORD setState(HANDLE handle, const DCB& dcb) override {
    if (rejectRates.count(dcb.BaudRate)) return ERROR_INVALID_PARAMETER;
    port(handle).dcb = dcb;
    // Some drivers round a rate to what their divider gives, and say so only when asked.
    if (auto it = roundedRates.find(dcb.BaudRate); it != roundedRates.end()) {
      port(handle).dcb.BaudRate = it->second;
    }
    return 0;
  }
  DWORD getTimeouts(HANDLE handle, COMMTIMEOUTS& timeouts) override {
    timeouts = port(handle).timeouts;
    return 0;
  }
  DWORD setTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override {
    port(handle).timeouts = timeouts;
    ++port(handle).setTimeoutCalls;
    return 0;
  }
  DWORD read(HANDLE handle, char* buffer, DWORD size, DWORD& got) override {
    Port& p = port(handle);
    p.reads.push_back({size, p.timeouts});
    if (unplugged) return ERROR_BAD_COMMAND;
    if (p.input.empty()) std::swap(p.input, p.arriving);
    got = static_cast<DWORD>(std::min<std::size_t>(size, p.input.size()));
    std::copy_n(p.input.begin(), got, buffer);
    p.input.erase(0, got);
    return 0;
  }
  DWORD write(HANDLE handle, const char* data, DWORD size, DWORD& written) override {
    if (unplugged) return ERROR_BAD_COMMAND;
    written = std::min(size, writeLimit);
    port(handle).output.append(data, written);
    return 0;
  }
  DWORD flush(HANDLE handle) override {
    port(handle).purges.push_back(DRAIN);
    return unplugged ? ERROR_BAD_COMMAND : 0;
  }
  DWORD waiting(HANDLE handle, DWORD& bytes) override {
    bytes = static_cast<DWORD>(port(handle).input.size());
    return unplugged ? ERROR_BAD_COMMAND : 0;
  }
  DWORD purge(HANDLE handle, DWORD flags) override {
    port(handle).purges.push_back(flags);
    if (flags & PURGE_RXCLEAR) port(handle).input.clear();
    return 0;
  }
  DWORD escape(HANDLE handle, DWORD function) override {
    // Wine answers every escape function on a pseudo-terminal this way.
    if (noModemLines) return ERROR_NOT_SUPPORTED;
    port(handle).escapes.push_back(function);
    return 0;
  }

  Port& com7() { return ports.at(L"\\\\.\\COM7"); }
  Port& com12() { return ports.at(L"\\\\.\\COM12"); }

  std::map<std::wstring, Port> ports;
  std::vector<std::wstring> opened;
  std::set<DWORD> rejectRates;
  std::map<DWORD, DWORD> roundedRates;
  DWORD writeLimit = MAXDWORD;
  bool unplugged = false;
  bool noModemLines = false;

 private:
  std::uintptr_t handleOf(const std::wstring& path) {
    std::uintptr_t n = 1;
    for (auto& [name, p] : ports) {
      if (name == path) return n;
      ++n;
    }
    return 0;
  }
  Port& port(HANDLE handle) {
    auto it = ports.begin();
    std::advance(it, reinterpret_cast<std::uintptr_t>(handle) - 1);
    return it->second;
  }
};

constexpr PortSettings SETTINGS{57600, 15.0};

TEST(Win32DevicePath, ComNamesInAnyFormBecomeDevicePaths) {
  const struct {
    const char* name;
    const wchar_t* path;
  } cases[] = {
      {"COM7", L"\\\\.\\COM7"},
      {"com12", L"\\\\.\\COM12"},
      {"cOm3", L"\\\\.\\COM3"},
      {"\\\\.\\com12", L"\\\\.\\COM12"},
      {"\\\\.\\COM255", L"\\\\.\\COM255"},
      // Not COMn: taken as given, and turned away on opening if it is not a port.
      {"COM", L"COM"},
      {"COMX", L"COMX"},
      {"COM1:", L"COM1:"},
      {"\\\\.\\nul", L"\\\\.\\nul"},
      {"C:\\data\\flight.igc", L"C:\\data\\flight.igc"},
      {"\\\\.\\CNCA0", L"\\\\.\\CNCA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(devicePath(c.name), c.path) << c.name;
  }
}

TEST(Win32DevicePath, NameThatIsNotUtf8IsAnError) {
  EXPECT_THROW((void)devicePath("COM\xff"), SerialError);
  EXPECT_THROW((void)devicePath(""), SerialError);
}

TEST(Win32Transport, OpensExclusively8N1BinaryWithoutFlowControlAndRestoresOnClose) {
  FakeDriver driver;
  const DCB before = driver.com7().dcb;
  const COMMTIMEOUTS timeoutsBefore = driver.com7().timeouts;
  {
    Win32Transport port("com7", SETTINGS, driver);
    const DCB& dcb = driver.com7().dcb;
    EXPECT_EQ(dcb.BaudRate, 57600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX);
    EXPECT_FALSE(dcb.fAbortOnError);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    const ModemLines lines = port.initialModemLines();
    EXPECT_TRUE(lines.rts && lines.dtr);

    try {
      Win32Transport second("COM7", SETTINGS, driver);
      ADD_FAILURE() << "a second open of COM7 succeeded";
    } catch (const SerialError& e) {
      EXPECT_EQ(std::string(e.what()), "could not open port COM7: " + systemMessage(5));
      EXPECT_EQ(e.code(), std::errc::device_or_resource_busy) << "for the hints: held elsewhere";
    }
    EXPECT_TRUE(driver.com7().open);
  }
  EXPECT_FALSE(driver.com7().open);
  EXPECT_EQ(driver.com7().dcb.BaudRate, before.BaudRate);
  EXPECT_EQ(driver.com7().dcb.ByteSize, before.ByteSize);
  EXPECT_EQ(driver.com7().dcb.fRtsControl, before.fRtsControl);
  EXPECT_EQ(driver.com7().timeouts.ReadIntervalTimeout, timeoutsBefore.ReadIntervalTimeout);
  EXPECT_EQ(driver.com7().timeouts.ReadTotalTimeoutConstant,
            timeoutsBefore.ReadTotalTimeoutConstant);
  // The output went out before the old settings came back.
  EXPECT_EQ(driver.com7().purges.back(), DRAIN);
}

TEST(Win32Transport, OpenFailuresCarryTheSystemsText) {
  FakeDriver driver;
  driver.rejectRates.insert(12345);
  const struct {
    std::string name;
    std::uint32_t rate;
    std::string message;
  } cases[] = {
      {"COM3", 57600, "could not open port COM3: " + systemMessage(ERROR_FILE_NOT_FOUND)},
      {"COM0", 57600, "could not open port COM0: " + systemMessage(ERROR_FILE_NOT_FOUND)},
      {"COM7", 12345,
       "could not set baud rate 12345 on port COM7: " + systemMessage(ERROR_INVALID_PARAMETER)},
  };
  for (const auto& c : cases) {
    try {
      Win32Transport port(c.name, {c.rate, 1.0}, driver);
      ADD_FAILURE() << c.name << " opened";
    } catch (const SerialError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.code() == std::errc::no_such_file_or_directory, c.rate == 57600) << c.name;
    }
    EXPECT_FALSE(driver.com7().open) << c.name << ": the handle must be closed again";
  }
  EXPECT_EQ(driver.com7().dcb.BaudRate, 9600u) << "settings restored after a failed open";
}

TEST(Win32Transport, RateTheDriverDidNotTakeIsAnError) {
  FakeDriver driver;
  driver.roundedRates[921600] = 1000000;
  Win32Transport port("COM7", SETTINGS, driver);
  try {
    port.setBaudrate(921600);
    ADD_FAILURE() << "a rounded rate was accepted";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not set baud rate 921600 on port COM7: the driver set 1000000");
  }
  // 28800, the device's rate without a standard constant elsewhere, is one more DCB value here.
  port.setBaudrate(28800);
  EXPECT_EQ(driver.com7().dcb.BaudRate, 28800u);
}

TEST(Win32Transport, ModemLinesStayWhereTheToolSetsThemAcrossRateChanges) {
  FakeDriver driver;
  BufferedPort port(std::make_unique<Win32Transport>("COM7", SETTINGS, driver), SETTINGS);
  EXPECT_TRUE(port.rts() && port.dtr());
  port.setDtr(false);
  port.setRts(false);
  port.setRts(true);
  EXPECT_EQ(driver.com7().escapes, (std::vector<DWORD>{CLRDTR, CLRRTS, SETRTS}));
  port.setBaudrate(115200);
  EXPECT_EQ(driver.com7().dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(driver.com7().dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  // The rate changes only after what was written at the old one has gone.
  EXPECT_EQ(driver.com7().purges.back(), DRAIN);

  driver.noModemLines = true;
  try {
    port.setRts(false);
    ADD_FAILURE() << "a failed escape function was ignored";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not lower RTS on port COM7: " + systemMessage(ERROR_NOT_SUPPORTED));
  }
  EXPECT_TRUE(port.rts()) << "the line stays as last set";
}

TEST(Win32Transport, ReadsWhatIsWaitingAtOnceAndWaitsForOneByteWithTheTimeLeft) {
  FakeDriver driver;
  BufferedPort port(std::make_unique<Win32Transport>("COM7", SETTINGS, driver), SETTINGS);
  auto& reads = driver.com7().reads;
  driver.com7().input = "$PZRVA*12\r\n";
  EXPECT_EQ(port.inWaiting(), 11u);
  EXPECT_EQ(port.read(1), "$");
  EXPECT_EQ(port.read(10), "PZRVA*12\r\n");
  ASSERT_EQ(reads.size(), 1u) << "one ReadFile for everything waiting";
  EXPECT_EQ(reads[0].size, 11u);

  // Nothing waiting: a ReadFile for one byte waits the time left, and gets it when it comes.
  driver.com7().arriving = "ok";
  EXPECT_EQ(port.read(2), "ok");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1].size, 1u);
  const COMMTIMEOUTS& t = reads[1].timeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  // The time left (15 s here), in waits short enough to notice Ctrl+C, which comes on another
  // thread and does not end a ReadFile.
  EXPECT_GT(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_LE(t.ReadTotalTimeoutConstant, static_cast<DWORD>(STOP_CHECK_MS));
  EXPECT_EQ(reads[2].size, 1u) << "the byte that came meanwhile, without waiting";

  // A stream of waits does not set the driver's timeouts again for each one.
  const int calls = driver.com7().setTimeoutCalls;
  for (int i = 0; i < 100; ++i) {
    driver.com7().arriving = "x";
    ASSERT_EQ(port.read(1), "x");
  }
  EXPECT_LE(driver.com7().setTimeoutCalls - calls, 1);

  // A deadline that has passed looks once and does not wait.
  Win32Transport transport("COM12", SETTINGS, driver);
  char buffer[16];
  EXPECT_EQ(transport.readSome(buffer, std::chrono::steady_clock::now() - 1ms), 0u);
  EXPECT_TRUE(driver.com12().reads.empty());
  driver.com12().input = "late";
  EXPECT_EQ(transport.readSome(buffer, std::chrono::steady_clock::now() - 1ms), 4u);
}

TEST(Win32Transport, AWaitEndsWhenAStopIsAskedFor) {
  FakeDriver driver;
  Win32Transport transport("COM7", SETTINGS, driver);
  requestInterruption();
  char buffer[16];
  EXPECT_THROW(transport.readSome(buffer, std::chrono::steady_clock::now() + 10s), Interrupted);
  clearInterruption();
  EXPECT_LE(driver.com7().reads.size(), 1u) << "at most one wait of the driver, not ten seconds";
}

TEST(Win32Transport, WritesWhatTheDriverTakesInPartsAndFailsWhenItTakesNothing) {
  FakeDriver driver;
  Win32Transport port("COM7", SETTINGS, driver);
  driver.writeLimit = 3;
  port.write("0123456789");
  EXPECT_EQ(driver.com7().output, "0123456789");
  EXPECT_EQ(driver.com7().timeouts.WriteTotalTimeoutConstant, 10000u);
  driver.writeLimit = 0;
  try {
    port.write("x");
    ADD_FAILURE() << "a stalled write returned";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()), "could not write to port COM7: write timed out");
  }
}

TEST(Win32Transport, UnpluggedAdapterFailsEveryCall) {
  FakeDriver driver;
  BufferedPort port(std::make_unique<Win32Transport>("COM7", SETTINGS, driver), SETTINGS);
  driver.unplugged = true;
  const std::string reason = systemMessage(ERROR_BAD_COMMAND);
  const auto message = [](auto&& call) {
    try {
      call();
    } catch (const SerialError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { (void)port.read(1); }), "could not read from port COM7: " + reason);
  EXPECT_EQ(message([&] { port.write("x"); }), "could not write to port COM7: " + reason);
  EXPECT_EQ(message([&] { (void)port.inWaiting(); }),
            "could not count bytes waiting on port COM7: " + reason);
  EXPECT_EQ(message([&] { port.flush(); }), "could not flush port COM7: " + reason);
}

TEST(Win32Transport, DiscardsPurgeTheirOwnDirectionOnly) {
  FakeDriver driver;
  BufferedPort port(std::make_unique<Win32Transport>("COM7", SETTINGS, driver), SETTINGS);
  driver.com7().input = "stale";
  port.resetOutputBuffer();
  EXPECT_EQ(driver.com7().purges.back(), static_cast<DWORD>(PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_EQ(port.inWaiting(), 5u);
  port.resetInputBuffer();
  EXPECT_EQ(driver.com7().purges.back(), static_cast<DWORD>(PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_EQ(port.inWaiting(), 0u);
}

// Through the real calls: names that are not ports never open, whatever the machine has.
TEST(Win32OpenPort, NamesThatAreNotPortsGiveTheSystemsReason) {
  for (const char* name : {"COM0", "COM999999", "\\\\.\\COM999999", "zorva-no-such-port"}) {
    try {
      (void)openPort(name, SETTINGS);
      ADD_FAILURE() << name << " opened";
    } catch (const SerialError& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with(std::string("could not open port ") + name + ": ")) << what;
      EXPECT_GT(what.size(), std::string("could not open port : ").size() + std::strlen(name))
          << what;
    }
  }
}

}  // namespace
}  // namespace serial
