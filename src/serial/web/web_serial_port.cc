#include "serial/web/web_serial_port.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "serial/buffered_port.h"
#include "serial/interrupt.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"
#include "serial/transport.h"

// The page's port (web/zorva/line.js, bound in src/web/zorva-imports.js). What may wait returns at
// once or suspends the module until the page answers; results below 0 are failures, whose text
// zorva_web_port_error gives.
extern "C" {
int zorva_web_port_open(unsigned baudrate);
int zorva_web_port_error(char* text, int size);
// Bytes read (at most `size`), 0 when none came within `ms`.
int zorva_web_port_read(char* buffer, int size, int ms);
int zorva_web_port_write(const char* data, int size);
int zorva_web_port_available();
void zorva_web_port_discard_input();
// Starts a change of the line; zorva_web_port_settle waits for it, and for the writes before it.
int zorva_web_port_set_baudrate(unsigned baudrate);
int zorva_web_port_set_signals(int dtr, int rts);  // -1 leaves a line as it is
int zorva_web_port_close();
// 1 once what was started has ended (its result in zorva_web_port_result), 0 after `ms` before.
int zorva_web_port_settle(int ms);
int zorva_web_port_result();
}

namespace serial {
namespace {

constexpr int PORT_CLOSED = -2;  // the port closed, or its device was unplugged

class WebSerialTransport : public Transport {
 public:
  explicit WebSerialTransport(const PortSettings& settings) {
    check(zorva_web_port_open(settings.baudrate), "could not open port");
    settle("could not open port");
  }
  ~WebSerialTransport() override {
    // Whatever ended the job, the port is closed for the next one, within a bound.
    const InterruptionHold hold;
    try {
      (void)zorva_web_port_close();
      (void)waitUntil(deadlineAfter(2.0), [](int ms) { return zorva_web_port_settle(ms) == 1; });
    } catch (...) {
    }
  }

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    int n = 0;
    (void)waitUntil(deadline, [&](int ms) {
      n = check(zorva_web_port_read(buffer.data(), size, ms), "could not read from port");
      return n > 0;
    });
    return static_cast<std::size_t>(n);
  }
  void write(BytesView data) override {
    for (std::size_t at = 0; at < data.size();) {
      const int size = static_cast<int>(std::min<std::size_t>(data.size() - at, INT_MAX));
      check(zorva_web_port_write(data.data() + at, size), "could not write to port");
      at += static_cast<std::size_t>(size);
    }
  }
  // Web Serial has no drain of its own: the writes handed to the system have ended.
  void drain() override { settle("could not drain port"); }
  std::size_t available() override {
    return static_cast<std::size_t>(
        check(zorva_web_port_available(), "could not count bytes waiting on port"));
  }
  void discardInput() override { zorva_web_port_discard_input(); }
  // What was written went to the system at once: nothing waits in the page to be discarded.
  void discardOutput() override {}
  // Web Serial sets the rate when a port opens: the page closes the port and opens it again.
  void setBaudrate(std::uint32_t baudrate) override {
    check(zorva_web_port_set_baudrate(baudrate), "could not set the rate of port");
    settle("could not set the rate of port");
  }
  void setRts(bool on) override { setLine("RTS", -1, on ? 1 : 0, on); }
  void setDtr(bool on) override { setLine("DTR", on ? 1 : 0, -1, on); }

 private:
  // `result` when it is no failure; else the SerialError that says what `what` met. A port that
  // closed or was unplugged says so in the words of the OS ports, whatever the browser said.
  static int check(int result, std::string_view what) {
    if (result >= 0) return result;
    const std::string where = fmt::format("{} {}", what, WEB_SCHEME);
    if (result == PORT_CLOSED) throw portError(where, "device disconnected", PortFault::closed);
    char text[256] = {};
    const int size = std::clamp(zorva_web_port_error(text, sizeof text), 0, int{sizeof text});
    throw portError(where, std::string_view(text, size), PortFault::other);
  }
  // Waits, in the slices of every port's wait, until what was started has ended.
  static void settle(std::string_view what) {
    (void)waitUntil(deadlineAfter(MAX_WAIT_SECONDS),
                    [](int ms) { return zorva_web_port_settle(ms) == 1; });
    check(zorva_web_port_result(), what);
  }
  static void setLine(std::string_view line, int dtr, int rts, bool on) {
    const std::string what = fmt::format("could not {} {} on port", on ? "raise" : "lower", line);
    check(zorva_web_port_set_signals(dtr, rts), what);
    settle(what);
  }
};

}  // namespace

std::unique_ptr<SerialPort> openWebPort(const std::string& address, const PortSettings& settings) {
  if (!address.empty()) {
    throw SerialError(fmt::format("could not open port {}{}: the page's port is {}", WEB_SCHEME,
                                  address, WEB_SCHEME));
  }
  return std::make_unique<BufferedPort>(std::make_unique<WebSerialTransport>(settings), settings);
}

// In the browser a port is the page's, never a device path.
std::unique_ptr<Transport> openDeviceTransport(const std::string& name, const PortSettings&) {
  throw SerialError(
      fmt::format("could not open port {}: in the browser the port is {}", name, WEB_SCHEME));
}

}  // namespace serial
