// Throughput, CPU time and peak memory of the transfer commands. The built zorva-serial runs as a
// child process, first against the simulated device on a pseudo-terminal hosted here (the
// child's CPU time and peak resident size come from wait4(), so the device's own work is not
// counted), then on sim://, where its own simulated device serves it (and counts: the peak
// memory of sim:// is the tool's and the device's). Beside them, the pty ping-pong: the same
// number of exchanges of the same sizes over a pseudo-terminal, with a peer that answers each
// request with a ready answer and nothing in between, the most a pseudo-terminal gives here.
// Every command pauses once by protocol, after the switch to the transfer rate (the device's
// UART must follow); a device of no cost at all would still take the ping-pong's time plus that
// pause, which is the baseline sim:// is held against. Each command runs RUNS times and the run
// of median wall time is reported; sim:// and the ping-pong run in turn, and their ratios are
// the medians of the ratios pair by pair.
// Linux carries the peak resident size of a process over exec(), so the tool is started by a
// launcher forked while this program was still small, not from here, where the payload and the
// device's copies of it would count as the tool's.
//
//   transfer_bench [MiB]     (default 8, at most 16)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/binary_communication.h"
#include "protocol/binary_answer.h"
#include "protocol/binary_frame.h"
#include "serial/host/pty.h"
#include "serial/port_table.h"
#include "sim/sim_device.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zorva::Bytes;

struct Figures {
  int status = -1;
  double seconds = 0;     // wall time of the whole command
  double cpuSeconds = 0;  // user + system time of the tool
  double peakMiB = 0;     // the tool's peak resident size
};

Bytes pattern(std::size_t size) {
  Bytes out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Launcher {
  int requests = -1;
  int results = -1;
};

void writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) std::exit(1);
    p += n, size -= static_cast<std::size_t>(n);
  }
}

bool readAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n, size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Serves requests "log path, argument..." (NUL-separated, after a length) until its input closes:
// runs zorva-serial with the arguments, standard error to the log, and answers with the figures.
[[noreturn]] void serve(int requests, int results) {
  for (;;) {
    std::uint32_t length = 0;
    if (!readAll(requests, &length, sizeof length)) std::_Exit(0);
    std::string packed(length, '\0');
    if (!readAll(requests, packed.data(), length)) std::_Exit(1);
    std::vector<std::string> args;
    for (std::size_t start = 0;;) {
      const std::size_t end = packed.find('\0', start);
      args.push_back(packed.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const std::string log = args.front();
    args.front() = ZORVA_SERIAL_BINARY;
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      f.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      f.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    }
    posix_spawn_file_actions_destroy(&actions);
    writeAll(results, &f, sizeof f);
  }
}

Launcher startLauncher() {
  int requests[2];
  int results[2];
  if (::pipe(requests) != 0 || ::pipe(results) != 0) std::exit(1);
  if (::fork() == 0) {
    ::close(requests[1]);
    ::close(results[0]);
    serve(requests[0], results[1]);
  }
  ::close(requests[0]);
  ::close(results[1]);
  return {requests[1], results[0]};
}

constexpr int RUNS = 5;

// Runs zorva-serial with `args` through the launcher, its standard error going to `log`.
Figures runToolOnce(const Launcher& launcher, const std::vector<std::string>& args,
                    const fs::path& log) {
  std::string packed = log.string();
  for (const auto& a : args)
    packed += '\0' + a;
  const auto length = static_cast<std::uint32_t>(packed.size());
  writeAll(launcher.requests, &length, sizeof length);
  writeAll(launcher.requests, packed.data(), packed.size());
  Figures f;
  if (!readAll(launcher.results, &f, sizeof f)) std::exit(1);
  return f;
}

// The run of median wall time of RUNS runs (the first that fails, if one does).
Figures runTool(const Launcher& launcher, const std::vector<std::string>& args,
                const fs::path& log) {
  std::vector<Figures> runs;
  for (int i = 0; i < RUNS; ++i) {
    runs.push_back(runToolOnce(launcher, args, log));
    if (runs.back().status != 0) return runs.back();
  }
  std::sort(runs.begin(), runs.end(),
            [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
  return runs[RUNS / 2];
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::uint16_t PAGE = 512;

// Answers every `request` bytes it receives with `answer`, doing nothing else.
class PingPongPeer : public serial::PeerDevice {
 public:
  PingPongPeer(std::size_t request, Bytes answer) : request_(request), answer_(std::move(answer)) {}
  Bytes receive(zorva::BytesView bytes, std::uint32_t) override {
    received_ += bytes.size();
    Bytes out;
    for (; received_ >= request_; received_ -= request_)
      out += answer_;
    return out;
  }

 private:
  std::size_t request_;
  Bytes answer_;
  std::size_t received_ = 0;
};

// Seconds for `exchanges` exchanges of `request` and `answer` over a pseudo-terminal, at the
// rate the transfers use.
double pingPongOnce(const Bytes& request, const Bytes& answer, std::size_t exchanges) {
  serial::PtyDeviceHost host(std::make_shared<PingPongPeer>(request.size(), answer));
  auto port = serial::openPort(host.slavePath(), {921600, 2.0});
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < exchanges; ++i) {
    port->write(request);
    std::size_t got = 0;
    while (got < answer.size()) {
      const std::size_t n = port->read(answer.size() - got).size();
      if (n == 0) std::exit(1);  // a lost answer: the figures would mean nothing
      got += n;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* name, std::size_t bytes, const Figures& f, bool intact, bool toolAlone) {
  const double wireSeconds = static_cast<double>(bytes) * 10.0 / 921600.0;  // 8N1: 10 bits/byte
  const double payloadMiB = static_cast<double>(bytes) / (1 << 20);
  std::printf("%s\n", name);
  std::printf("  exit status                 %d, data %s\n", f.status,
              intact ? "identical" : "DIFFERENT");
  std::printf("  payload                     %.1f MiB\n", payloadMiB);
  std::printf("  wall time                   %.2f s\n", f.seconds);
  std::printf("  throughput                  %.2f MB/s\n",
              static_cast<double>(bytes) / 1e6 / f.seconds);
  const char* who = toolAlone ? "tool" : "tool + device";
  std::printf("  %-27s %.2f s  (wire time at 921600 bit/s: %.0f s)\n",
              (std::string(who) + " CPU time").c_str(), f.cpuSeconds, wireSeconds);
  std::printf("  %-27s %.1f MiB  (target at most %.1f MiB)\n",
              (std::string(who) + " peak resident").c_str(), f.peakMiB, 2 * payloadMiB + 8);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// sim:// and the pty ping-pong of `pages` exchanges of `request` and `answer`, in turn RUNS
// times, so that a drift of the machine's speed touches both alike: the sim:// run of median
// wall time, the median ping-pong, and the medians of the ratios pair by pair.
struct AgainstPingPong {
  Figures sim;
  double pingPongSeconds = 0;
  double ratio = 0;     // against the ping-pong and the pause after the rate change
  double rawRatio = 0;  // against the ping-pong alone
};

AgainstPingPong runAgainstPingPong(const Launcher& launcher, const std::vector<std::string>& args,
                                   const fs::path& log, const Bytes& request, const Bytes& answer,
                                   std::size_t pages) {
  std::vector<Figures> sims;
  std::vector<double> pingPongs, ratios, rawRatios;
  for (int i = 0; i < RUNS; ++i) {
    sims.push_back(runToolOnce(launcher, args, log));
    if (sims.back().status != 0) return {sims.back()};
    pingPongs.push_back(pingPongOnce(request, answer, pages));
    ratios.push_back((pingPongs.back() + device_link::BinaryCommunication::RATE_CHANGE_PAUSE) /
                     sims.back().seconds);
    rawRatios.push_back(pingPongs.back() / sims.back().seconds);
  }
  std::sort(sims.begin(), sims.end(),
            [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
  return {sims[RUNS / 2], median(pingPongs), median(ratios), median(rawRatios)};
}

void compare(std::size_t bytes, const Bytes& request, const Bytes& answer, std::size_t pages,
             const AgainstPingPong& r) {
  const double seconds = r.pingPongSeconds;
  std::printf(
      "  pty ping-pong               %.2f MB/s  (%zu exchanges of %zu and %zu bytes, %.2f s)\n",
      static_cast<double>(bytes) / 1e6 / seconds, pages, request.size(), answer.size(), seconds);
  std::printf(
      "  baseline                    %.2f s  (the ping-pong and the %.1f s pause after the "
      "rate change)\n",
      seconds + device_link::BinaryCommunication::RATE_CHANGE_PAUSE,
      device_link::BinaryCommunication::RATE_CHANGE_PAUSE);
  std::printf(
      "  sim:// against it           %.2f  (against the ping-pong alone: %.2f; medians of "
      "%d pairs of runs)\n",
      r.ratio, r.rawRatio, RUNS);
}

}  // namespace

int main(int argc, char** argv) {
  const Launcher launcher = startLauncher();
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const std::size_t size = mib << 20;
  const std::size_t pages = size / PAGE;
  if (mib == 0 || pages > sim::MAX_FLASH_PAGES) {
    std::fprintf(stderr, "transfer_bench: MiB from 1 to %zu\n", sim::MAX_FLASH_PAGES * PAGE >> 20);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zorva-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes payload = pattern(size);
  const fs::path upload = dir / "obstacles.db";
  std::ofstream(upload, std::ios::binary) << payload;
  const fs::path flash = dir / "flash.bin";
  const std::vector<std::string> rate = {"--binary_baudrate", "921600"};
  bool ok = true;
  // A page each way, as the transfers exchange them (sequence numbers do not change the sizes).
  const Bytes page(PAGE, '\x55');
  const Bytes uploadRequest =
      protocol::wireForm(protocol::createFrameObstacleUpload(4667, 0, PAGE, page));
  const Bytes flashRequest = protocol::wireForm(protocol::createFrameFlashDownload(4667, 0, PAGE));
  const Bytes ack = protocol::wireForm(protocol::createAnswerAck(4667));
  const Bytes pageAck = protocol::wireForm(protocol::createAnswerAck(4667, page));

  {
    auto device = std::make_shared<sim::SimDevice>();
    serial::PtyDeviceHost host(device);
    std::vector<std::string> args = {"--port", host.slavePath(), "upload_obstacle_database",
                                     upload.string()};
    args.insert(args.end(), rate.begin(), rate.end());
    const Figures f = runTool(launcher, args, dir / "upload.log");
    const bool intact = device->lastObstacleDatabase() == payload;
    report("upload_obstacle_database, device on a pseudo-terminal here", size, f, intact, true);
    ok = ok && f.status == 0 && intact;
  }
  {
    std::vector<std::string> args = {"--port", "sim://", "upload_obstacle_database",
                                     upload.string()};
    args.insert(args.end(), rate.begin(), rate.end());
    const AgainstPingPong r =
        runAgainstPingPong(launcher, args, dir / "upload-sim.log", uploadRequest, ack, pages);
    // The device acknowledges the commit only for a whole file.
    report("upload_obstacle_database, sim://", size, r.sim, r.sim.status == 0, false);
    if (r.sim.status == 0) compare(size, uploadRequest, ack, pages, r);
    ok = ok && r.sim.status == 0;
  }
  {
    sim::DeviceConfig config;
    config.content.flashImage = payload;
    auto device = std::make_shared<sim::SimDevice>(config);
    serial::PtyDeviceHost host(device);
    std::vector<std::string> args = {"--port", host.slavePath(), "flash_download", flash.string()};
    args.insert(args.end(), rate.begin(), rate.end());
    const Figures f = runTool(launcher, args, dir / "flash.log");
    const bool intact = slurp(flash) == payload;
    report("flash_download, device on a pseudo-terminal here", size, f, intact, true);
    ok = ok && f.status == 0 && intact;
  }
  {
    std::vector<std::string> args = {"--port", "sim://flash=" + std::to_string(pages),
                                     "flash_download", flash.string()};
    args.insert(args.end(), rate.begin(), rate.end());
    const AgainstPingPong r =
        runAgainstPingPong(launcher, args, dir / "flash-sim.log", flashRequest, pageAck, pages);
    const bool intact = slurp(flash) == sim::demoFlashImage(pages, PAGE);
    report("flash_download, sim://", size, r.sim, intact, false);
    if (r.sim.status == 0) compare(size, flashRequest, pageAck, pages, r);
    ok = ok && r.sim.status == 0 && intact;
  }
  fs::remove_all(dir);
  ::close(launcher.requests);
  ::wait(nullptr);
  return ok ? 0 : 1;
}
