#include "sim_app/device_server.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "sim_app/uart_pace.h"

namespace sim_app {
namespace {

using Clock = ServedLine::Clock;
using std::chrono::milliseconds;

// The longest wait for the tool: short enough that a stop is prompt and that the device is
// called about every 20 ms with nothing, so that it can speak unprompted.
constexpr milliseconds TICK{20};
// While answers wait for room on the line, look again this often.
constexpr milliseconds BACKLOG_TICK{2};
// Paced answers go out in slices of at least this long (about 12 bytes at 115200 bit/s), so that
// the loop does not wake for every byte; the last byte of an answer is never held back for it.
constexpr milliseconds PACE_SLICE{1};

}  // namespace

DeviceServer::DeviceServer(std::unique_ptr<ServedLine> line, ServedDevice device, Pace pace)
    : line_(std::move(line)), name_(line_->name()), device_(std::move(device)), pace_(pace) {
  thread_ = std::thread([this] { run(); });
}

DeviceServer::~DeviceServer() {
  stop_ = true;
  thread_.join();
}

void DeviceServer::run() {
  // Stop signals belong to the program's own thread, which waits for them.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorva-sim: %s: %s; it serves no more\n", name_.c_str(), e.what());
  }
  line_.reset();
}

void DeviceServer::serve() {
  UartPace paced;
  serial::Bytes backlog;  // answers due, not yet taken by the line
  while (!stop_) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = now + (backlog.empty() ? TICK : BACKLOG_TICK);
    if (const auto next = paced.nextDue()) {
      const Clock::time_point slice = now + PACE_SLICE;
      wake = std::min(wake, *next >= slice ? *next : std::min(slice, *paced.lastDue()));
    }
    const serial::Bytes in = line_->read(wake);
    if (line_->newTool()) {
      backlog.clear();
      paced.clear();
    }
    const std::uint32_t rate = device_.baudrate();
    const serial::Bytes answer = device_.device->receive(in, line_->toolBaudrate().value_or(rate));
    if (device_.device->disconnected()) {
      std::fprintf(stderr, "zorva-sim: %s: the device went from the line\n", name_.c_str());
      return;
    }
    now = Clock::now();
    if (pace_ == Pace::uart) {
      paced.queue(answer, rate, now);
      backlog += paced.due(now);
    } else {
      backlog += answer;
    }
    if (!backlog.empty()) backlog.erase(0, line_->writeSome(backlog));
  }
}

}  // namespace sim_app
