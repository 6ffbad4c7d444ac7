// igc_check on many long flights: the built zorva-serial checks FILES flights of FIXES fixes each
// (one a second), written by the simulated device's own flight writer into a scratch folder. The
// tool runs as a child process; its wall time, CPU time and peak resident size come from wait4().
// The same run on ten of the files shows whether memory grows with the number of files. Then the
// picture of one flight: its size and the points it draws.
//
//   igc_check_bench [FILES] [FIXES]     (default 1000 and 3600, an hour each)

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
#include <string>
#include <vector>

#include "sim/device_content.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Figures {
  int status = -1;
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the tool with `args`, its standard output and error into /dev/null.
Figures run(const std::vector<std::string>& args) {
  std::vector<std::string> line = {ZORVA_SERIAL_BINARY, "--no-log-file"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : line)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Figures figures;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
      figures.status = WEXITSTATUS(status);
    }
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return figures;
}

// The vertices of each polyline of `svg`: one "x,y" pair each in its points attribute.
std::vector<std::size_t> polylineVertices(const std::string& svg) {
  std::vector<std::size_t> vertices;
  const std::string attribute = "points=\"";
  for (std::size_t at = svg.find(attribute); at != std::string::npos;
       at = svg.find(attribute, at + 1)) {
    const std::size_t begin = at + attribute.size();
    const std::size_t end = svg.find('"', begin);
    vertices.push_back(
        static_cast<std::size_t>(std::count(svg.begin() + static_cast<std::ptrdiff_t>(begin),
                                            svg.begin() + static_cast<std::ptrdiff_t>(end), ',')));
  }
  return vertices;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t fixes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3600;
  if (files < 10 || fixes == 0 || fixes > sim::MAX_DEMO_FIXES) {
    std::fprintf(stderr, "usage: igc_check_bench [FILES >= 10] [FIXES 1..%zu]\n",
                 sim::MAX_DEMO_FIXES);
    return 2;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("zorva-igc-check-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> paths;
  std::uintmax_t bytes = 0;
  // One flight at a time, so that this program stays small while the tool runs.
  for (std::size_t i = 0; i < files; ++i) {
    const std::string igc = sim::demoFlight(i % sim::MAX_FLIGHTS, fixes).igc;
    char name[32];
    std::snprintf(name, sizeof name, "flight-%05zu.IGC", i);
    paths.push_back((dir / name).string());
    std::ofstream(paths.back(), std::ios::binary) << igc;
    bytes += igc.size();
  }

  std::vector<std::string> args = {"igc_check"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Figures all = run(args);
  const Figures few = run({args.begin(), args.begin() + 11});
  std::printf(
      "igc_check on %zu flights of %zu fixes (%.1f MiB): exit %d, %.3f s wall, %.3f s CPU, "
      "peak %.1f MiB\n",
      files, fixes, static_cast<double>(bytes) / (1 << 20), all.status, all.seconds, all.cpuSeconds,
      all.peakMiB);
  std::printf("igc_check on 10 of them: exit %d, %.3f s wall, peak %.1f MiB\n", few.status,
              few.seconds, few.peakMiB);

  const Figures plot = run({"igc_check", "--plot", paths[0]});
  std::ifstream in(dir / "flight-00000.svg", std::ios::binary);
  const std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string drawn;
  for (const std::size_t n : polylineVertices(svg))
    drawn += (drawn.empty() ? "" : ", ") + std::to_string(n);
  std::printf("picture of one flight of %zu fixes: exit %d, %.1f KiB, points per line: %s\n", fixes,
              plot.status, static_cast<double>(svg.size()) / 1024, drawn.c_str());
  fs::remove_all(dir);
  return all.status == 0 && few.status == 0 && plot.status == 0 ? 0 : 1;
}
