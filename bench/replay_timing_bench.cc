// How closely a timed replay keeps its capture's timing at the far end of a pseudo-terminal.
//
// For each capture the replay writes to the slave side through LinuxSerialPort, as to a USB
// adapter, while a thread on the master side notes when each line's end arrives. Two errors per
// line, in milliseconds:
//   gap      arrival minus (arrival of the previous line + the timestamp difference): what each
//            wait promises, since the replay keeps no overall schedule;
//   drift    arrival minus (arrival of the first line + the timestamp difference to it): how far
//            the replay has fallen behind the capture, the write times adding up;
//   write    as gap, between the moments the replay handed each line to the port.
// Usage: replay_timing_bench [repetitions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/host/pty.h"
#include "serial/os/linux_serial_port.h"
#include "workflow/serial_replay.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Capture {
  const char* name;
  std::size_t lines;
  std::uint64_t gapMs;
};

struct Stats {
  double median = 0, p99 = 0, max = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  if (v.empty()) return s;
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

double ms(Steady::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The slave port, noting when each write was handed to it: what the replay itself controls,
// apart from the pseudo-terminal's and the reader's latency.
class TimedPort : public serial::SerialPort {
 public:
  explicit TimedPort(serial::SerialPort& port) : port_(port) {}
  std::vector<Steady::time_point> writes;

  zorva::Bytes read(std::size_t n) override { return port_.read(n); }
  std::size_t write(zorva::BytesView data) override {
    writes.push_back(Steady::now());
    return port_.write(data);
  }
  void flush() override { port_.flush(); }
  std::size_t inWaiting() override { return port_.inWaiting(); }
  void resetInputBuffer() override { port_.resetInputBuffer(); }
  void resetOutputBuffer() override { port_.resetOutputBuffer(); }
  void setBaudrate(std::uint32_t baudrate) override { port_.setBaudrate(baudrate); }
  std::uint32_t baudrate() const override { return port_.baudrate(); }
  void setTimeout(double seconds) override { port_.setTimeout(seconds); }
  double timeout() const override { return port_.timeout(); }
  void setRts(bool on) override { port_.setRts(on); }
  void setDtr(bool on) override { port_.setDtr(on); }
  bool rts() const override { return port_.rts(); }
  bool dtr() const override { return port_.dtr(); }

 private:
  serial::SerialPort& port_;
};

// One replay of the capture; appends each line's errors (absolute values, ms).
void runOnce(const Capture& c, std::vector<double>& gap, std::vector<double>& drift,
             std::vector<double>& writeGap) {
  std::string file;
  std::vector<std::uint64_t> stamps;
  for (std::size_t i = 0; i < c.lines; ++i) {
    const std::uint64_t t = 1000 + i * c.gapMs;
    stamps.push_back(t);
    file += std::to_string(t) + " $GPRMC,101500.00,A,4652.123,N,00712.345,E,0.0,41.3,011226,,,A*" +
            std::to_string(i % 100) + "\n";
  }

  serial::PtyMaster master;
  serial::LinuxSerialPort slave(master.slavePath(), {57600, 1.0});
  TimedPort port(slave);
  std::vector<Steady::time_point> arrivals;
  std::thread reader([&] {
    int idle = 0;
    while (arrivals.size() < c.lines && idle < 5) {
      const zorva::Bytes in = master.read(1.0);
      idle = in.empty() ? idle + 1 : 0;
      const auto now = Steady::now();
      for (char ch : in) {
        if (ch == '\n') arrivals.push_back(now);
      }
    }
  });
  std::ofstream echo("/dev/null", std::ios::binary);  // the echo costs what a terminal would not
  workflow::replayFile(port, file, false, echo);
  reader.join();
  if (arrivals.size() != c.lines) {
    std::fprintf(stderr, "%s: %zu of %zu lines arrived\n", c.name, arrivals.size(), c.lines);
    std::exit(1);
  }

  for (std::size_t i = 1; i < c.lines; ++i) {
    const double expectedGap = static_cast<double>(stamps[i] - stamps[i - 1]);
    const double expectedFromFirst = static_cast<double>(stamps[i] - stamps[0]);
    gap.push_back(std::abs(ms(arrivals[i] - arrivals[i - 1]) - expectedGap));
    drift.push_back(std::abs(ms(arrivals[i] - arrivals[0]) - expectedFromFirst));
    writeGap.push_back(std::abs(ms(port.writes[i] - port.writes[i - 1]) - expectedGap));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const Capture captures[] = {
      {"200 lines, 10 ms apart", 200, 10},
      {"20 lines, 500 ms apart", 20, 500},
  };
  std::printf("%-24s %6s %11s %11s %11s %11s %11s %11s %9s\n", "capture", "lines", "gap median",
              "gap p99", "gap max", "drift med", "drift p99", "drift max", "slice");
  for (const Capture& c : captures) {
    std::vector<double> gap, drift, writeGap;
    for (int r = 0; r < repetitions; ++r)
      runOnce(c, gap, drift, writeGap);
    const Stats g = stats(gap), d = stats(drift), w = stats(writeGap);
    std::printf("%-24s %6zu %8.3f ms %8.3f ms %8.3f ms %8.3f ms %8.3f ms %8.3f ms %6.3f ms\n",
                c.name, gap.size(), g.median, g.p99, g.max, d.median, d.p99, d.max,
                static_cast<double>(c.gapMs) / 1000.0);
    std::printf("%-24s %6zu %8.3f ms %8.3f ms %8.3f ms   (gaps between the writes themselves)\n",
                "", writeGap.size(), w.median, w.p99, w.max);
  }
  return 0;
}
