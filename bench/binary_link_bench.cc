// Binary link throughput over a pseudo-terminal against the simulated device answering at once:
// acknowledged exchanges per second with 512-byte payloads in each direction, the tool's CPU time
// per exchange (its own thread only, not the simulated device's), and read() system calls per
// received frame.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "link/binary_communication.h"
#include "serial/host/pty.h"
#include "serial/os/linux_serial_port.h"
#include "sim/sim_device.h"

namespace {

// The clock covers only the calling thread, so both ends of an interval must be read on the same
// thread for the difference to mean anything.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The steady clock's epoch is arbitrary, so only the difference between two calls is meaningful.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
  double exchangesPerSecond;
  double cpuMicrosPerExchange;
  double readsPerFrame;
};

// Each call builds its own device, pseudo-terminal and link, so no state carries over from one
// case to the next. `exchanges` must be above zero because the results are divided by it. A
// failure ends the whole process.
template <typename MakeFrame>
Figures measure(int exchanges, MakeFrame makeFrame) {
  sim::DeviceConfig config;
  // 512 * 64 = 32768 bytes, the 64 pages that the flash case in main() cycles through.
  config.content.flashImage = zorva::Bytes(512 * 64, '\x5A');
  auto device = std::make_shared<sim::SimDevice>(config);
  serial::PtyDeviceHost host(device);
  serial::LinuxSerialPort port(host.slavePath(), {57600, 15.0});
  device_link::BinaryCommunication link(port, device_link::BinaryCommunication::START_SEQ);
  link.enterIntoBinaryMode();
  if (!link.sync()) {
    std::fprintf(stderr, "no synchronisation with the simulated device\n");
    std::exit(1);
  }
  // Counters start after synchronisation, which keeps the setup out of the figures.
  const std::size_t reads0 = port.readSyscalls();
  const double cpu0 = threadCpuSeconds();
  const double wall0 = wallSeconds();
  for (int i = 0; i < exchanges; ++i) {
    if (!link.sendFrameAndReceiveAndRetry(makeFrame(link.seq(), i))) {
      std::fprintf(stderr, "exchange %d failed\n", i);
      std::exit(1);
    }
  }
  // Wall time is read first here and last at the start, so its interval excludes the CPU clock
  // calls.
  const double wall = wallSeconds() - wall0;
  const double cpu = threadCpuSeconds() - cpu0;
  // For example, 4000 exchanges in 0.5 s with 0.1 s of CPU and 6000 reads give 8000 exchanges/s,
  // 25 us and 1.50.
  return {exchanges / wall, cpu / exchanges * 1e6,
          static_cast<double>(port.readSyscalls() - reads0) / exchanges};
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s %9.0f exchanges/s  %7.1f us CPU/exchange  %5.2f read() calls/frame\n", what,
              f.exchangesPerSecond, f.cpuMicrosPerExchange, f.readsPerFrame);
}

}  // namespace

int main() {
  constexpr int EXCHANGES = 4000;
  const zorva::Bytes page(512, '\x73');  // every byte escaped: the worst case on the wire
  const zorva::Bytes plain(512, 'A');
  print("upload page, 512 plain bytes -> ack", measure(EXCHANGES, [&](std::uint16_t seq, int i) {
          return protocol::createFrameObstacleUpload(seq, static_cast<std::uint32_t>(i), 512,
                                                     plain);
        }));
  print("upload page, 512 escaped bytes -> ack", measure(EXCHANGES, [&](std::uint16_t seq, int i) {
          return protocol::createFrameObstacleUpload(seq, static_cast<std::uint32_t>(i), 512, page);
        }));
  print("flash page request -> 512-byte ack", measure(EXCHANGES, [](std::uint16_t seq, int i) {
          // The modulo keeps requests inside the 64-page image: 4000 exchanges make 62 full passes
          // and 32 pages more.
          return protocol::createFrameFlashDownload(seq, static_cast<std::uint32_t>(i % 64), 512);
        }));
  return 0;
}
