// zorva-sim: the simulated device on real lines, for other programs than the tool's own sim://.
// Each device gets a new pseudo-terminal (or a TCP port); the program prints how to reach each,
// one a line, and serves them until SIGINT, SIGTERM or SIGHUP, then closes them and exits 0.
// With --store, each device keeps what it was sent as files (device_store.h).

#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_recording.h"
#include "serial/port_table.h"
#include "sim/play_port.h"
#include "sim/recording_device.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "sim_app/device_server.h"
#include "sim_app/device_store.h"

namespace {

// Exit statuses, as the tool's: an unexpected error, a usage error or an unreadable input file,
// a line that cannot be had.
constexpr int FAILURE = 1;
constexpr int USAGE = 2;
constexpr int PORT = 3;

constexpr std::string_view PLAY = "play=";

// Unit `unit` (from 1) of the device that the options `name` (with or without "sim://") ask for;
// a simulated one keeps what it holds in store/<unit> when `store` names a folder.
sim_app::ServedDevice makeDevice(std::string_view name, std::size_t unit,
                                 const std::string& store) {
  const std::string scheme = std::string(serial::SIM_SCHEME);
  if (name.starts_with(scheme)) name.remove_prefix(scheme.size());
  if (name.starts_with(PLAY)) {
    auto device = std::make_shared<sim::RecordingDevice>(
        sim::readRecordingFile(std::string(name.substr(PLAY.size()))));
    return {device, [device] { return device->baudrate(); }};
  }
  sim::DeviceConfig config = sim::parseSimulatorOptions(name);
  config.content = sim::unitContent(std::move(config.content), unit);
  // It serves for as long as it runs: a record of every byte would grow without end.
  config.traffic = sim::Traffic::forgotten;
  if (!store.empty()) {
    config.keeper =
        std::make_shared<sim_app::DeviceStore>(std::filesystem::path(store) / std::to_string(unit));
  }
  auto device = std::make_shared<sim::SimDevice>(std::move(config));
  return {device, [device] { return device->baudrate(); }};
}

sigset_t stopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stops, signal);
  return stops;
}

// What the command line asks for.
struct Options {
  std::vector<std::string> devices;
  std::size_t count = 0;
  int tcp = -1;
  bool pace = false;
  std::string store;
};

void addOptions(CLI::App& app, Options& options) {
  app.set_version_flag("--version", ZORVA_SERIAL_VERSION);
  app.add_option("DEVICE", options.devices,
                 "one device per argument: the options of a sim:// port (\"nack=3,noise=4\", "
                 "\"play=FILE\"; \"help\" lists them), with or without sim://; none: the default "
                 "device");
  app.add_option("--count", options.count,
                 "serves N devices of the one DEVICE, each with its own serial "
                 "number, flights and line")
      ->check(CLI::Range(1, 256));
  app.add_option("--tcp", options.tcp,
                 "serves on TCP ports of 127.0.0.1 from PORT on, raw bytes as socket://, instead "
                 "of pseudo-terminals (0: free ports)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--pace", options.pace,
               "sends the answers at the device's rate, ten bits a byte, as a UART does");
  app.add_option("--store", options.store,
                 "each device keeps what it was sent in DIR/N (N its number from 1): "
                 "obstacles.db, firmware.fw (committed uploads), flash.bin and flash.iv (what the "
                 "bootloader wrote), each written whole once the device has it; not for play=")
      ->type_name("DIR");
}

// The exit status when the options ask for no device (the list of a device's options) or for
// devices that cannot be served so; none when they can, with one DEVICE for each to serve.
std::optional<int> settleDevices(Options& options) {
  std::vector<std::string>& devices = options.devices;
  if (devices.size() == 1 && (devices[0] == serial::HELP_ADDRESS || devices[0] == "sim://help")) {
    std::fputs(sim::simulatorOptionsHelp().c_str(), stdout);  // play=FILE among them
    return 0;
  }
  if (options.count > 0 && devices.size() > 1) {
    std::fprintf(stderr, "zorva-sim: --count serves copies of one DEVICE, not of %zu\n",
                 devices.size());
    return USAGE;
  }
  const int tcp = options.tcp;
  if (tcp > 0 &&
      tcp + static_cast<int>(std::max<std::size_t>(options.count, devices.size())) - 1 > 65535) {
    std::fprintf(stderr, "zorva-sim: --tcp %d: the devices' ports would go past 65535\n", tcp);
    return USAGE;
  }
  if (devices.empty()) devices.push_back("");
  if (options.count > devices.size()) devices.resize(options.count, devices[0]);
  return std::nullopt;
}

// The stop signals, from now on, wait for the main thread, which waits for them; the servers'
// threads inherit the mask. A shell starts background jobs with SIGINT ignored: take it back.
sigset_t holdStopSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t stops = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return stops;
}

using Servers = std::vector<std::unique_ptr<sim_app::DeviceServer>>;

// Every device on its line, or the exit status of why they cannot all be served.
std::optional<int> startServers(const Options& options, Servers& servers) {
  const int tcp = options.tcp;
  try {
    std::vector<sim_app::ServedDevice> made;
    for (std::size_t i = 0; i < options.devices.size(); ++i)
      made.push_back(makeDevice(options.devices[i], i + 1, options.store));
    for (std::size_t i = 0; i < made.size(); ++i) {
      auto line = tcp < 0 ? sim_app::newPseudoTerminal()
                  : tcp == 0
                      ? sim_app::listenOnTcp(0)
                      : sim_app::listenOnTcp(static_cast<std::uint16_t>(tcp + static_cast<int>(i)));
      servers.push_back(std::make_unique<sim_app::DeviceServer>(
          std::move(line), std::move(made[i]),
          options.pace ? sim_app::Pace::uart : sim_app::Pace::none));
    }
  } catch (const serial::PortInputError& e) {
    std::fprintf(stderr, "zorva-sim: %s\n", e.what());
    return USAGE;
  } catch (const serial::SerialError& e) {
    // An option the device does not know is a usage error; a line that cannot be had is not.
    const std::string why = e.what();
    const bool usage = why.find("simulator option") != std::string::npos;
    std::fprintf(stderr, "zorva-sim: %s\n", why.c_str());
    return usage ? USAGE : PORT;
  } catch (const std::filesystem::filesystem_error& e) {
    std::fprintf(stderr, "zorva-sim: --store: %s: %s\n", e.path1().string().c_str(),
                 e.code().message().c_str());
    return FAILURE;
  } catch (const std::bad_alloc&) {
    // A recording within its bound that takes more memory than there is, parsed.
    std::fprintf(stderr, "zorva-sim: out of memory while the devices were made\n");
    return FAILURE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorva-sim: %s\n", e.what());
    return FAILURE;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Serves the simulated ZORVA device on new pseudo-terminals (or TCP ports), one device each, "
      "and prints how to reach each one, one a line, the first device first; stops on SIGINT or "
      "SIGTERM.",
      "zorva-sim");
  Options options;
  addOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : USAGE;
  }
  if (const std::optional<int> status = settleDevices(options)) return *status;

  const sigset_t stops = holdStopSignals();
  Servers servers;
  if (const std::optional<int> status = startServers(options, servers)) return *status;
  for (const auto& server : servers)
    std::printf("%s\n", server->name().c_str());
  std::fflush(stdout);

  int signal = 0;
  while (::sigwait(&stops, &signal) != 0) {
  }
  for (const auto& server : servers)
    server->stop();
  servers.clear();
  return 0;
}
