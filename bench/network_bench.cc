// Exchanges of 512-byte pages, each answered with one byte, through ser2net (raw TCP and
// RFC 2217) next to the same pseudo-terminal opened directly: exchanges per second, the median
// turnaround, the tool thread's CPU time and the transport reads per exchange (each exchange
// also costs one write). Needs ser2net; run by hand: build/bench/network_bench [EXCHANGES].

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "serial/buffered_port.h"
#include "serial/host/pty.h"
#include "serial/port_table.h"
#include "support/network_servers.h"
#include "support/test_dir.h"

namespace {

constexpr std::size_t PAGE = 512;

// Answers every whole page with "A", as a device acknowledges a page frame.
class PageAcknowledger : public serial::PeerDevice {
 public:
  serial::Bytes receive(serial::BytesView bytes, std::uint32_t) override {
    received_ += bytes.size();
    serial::Bytes out(received_ / PAGE, 'A');
    received_ %= PAGE;
    return out;
  }

 private:
  std::size_t received_ = 0;
};

double threadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void measure(const char* label, const std::string& name, int exchanges) {
  auto port = serial::openPort(name, {115200, 2.0});
  auto* buffered = dynamic_cast<serial::BufferedPort*>(port.get());
  serial::Bytes page(PAGE, '\0');
  for (std::size_t i = 0; i < PAGE; ++i)
    page[i] = static_cast<char>(i * 7);  // 0xFF among them: RFC 2217 doubles it
  std::vector<double> turnaround;
  const std::size_t readsBefore = buffered ? buffered->transportReads() : 0;
  const double cpuBefore = threadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < exchanges; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    port->write(page);
    if (port->read(1) != "A") {
      std::printf("%-22s lost an answer at exchange %d\n", label, i);
      return;
    }
    turnaround.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = threadCpuSeconds() - cpuBefore;
  std::sort(turnaround.begin(), turnaround.end());
  const double reads =
      buffered ? static_cast<double>(buffered->transportReads() - readsBefore) / exchanges : 0.0;
  std::printf(
      "%-22s %8.0f exchanges/s  median %6.3f ms  CPU %6.1f us/exchange  %4.2f reads/exchange\n",
      label, exchanges / seconds, turnaround[turnaround.size() / 2], cpu / exchanges * 1e6, reads);
}

}  // namespace

int main(int argc, char** argv) {
  const int exchanges = argc > 1 ? std::atoi(argv[1]) : 2000;
  serial::PtyDeviceHost host(std::make_shared<PageAcknowledger>());
  testsupport::TestDir dir("net-bench");
  std::printf("%d exchanges of a %zu-byte page and a 1-byte answer\n", exchanges, PAGE);
  measure("pseudo-terminal", host.slavePath(), exchanges);
  for (const auto kind : {testsupport::Ser2net::Kind::raw, testsupport::Ser2net::Kind::rfc2217}) {
    const testsupport::Ser2net server(host.slavePath(), 115200, kind, dir.path());
    if (!server.ok()) {
      std::printf("%s\n", server.why().c_str());
      return 1;
    }
    measure(kind == testsupport::Ser2net::Kind::raw ? "ser2net socket://" : "ser2net rfc2217://",
            server.portName(), exchanges);
  }
  return 0;
}
