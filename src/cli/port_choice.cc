/*
 * Decides which port a command uses and explains a refusal to the user. choosePort() takes the
 * option, then the environment variable, then the default, and turns to automaticPort() when the
 * name asks for a search. A result with an exit code means that no port was chosen and that the
 * reason has already been logged.
 */
#include "cli/port_choice.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <iterator>

#include "base/log.h"
#include "cli/port_hints.h"
#include "protocol/binary_frame.h"

namespace cli {

using protocol::BINARY_BAUD_RATES;

namespace log = base::log;

namespace {

// `asked` says where "auto" came from: "--port auto" or "ZORVA_PORT=auto".
ChosenPort automaticPort(const std::vector<serial::PortInfo>& ports, const std::string& asked) {
  // Only USB adapters are candidates, but the listing further down shows every port, so that the
  // user can see one the search passed over.
  std::vector<serial::PortInfo> adapters;
  std::copy_if(ports.begin(), ports.end(), std::back_inserter(adapters),
               [](const serial::PortInfo& port) { return port.usb; });
  // With two adapters nothing is picked, since a guess could send commands to the wrong device.
  if (adapters.size() == 1) {
    const serial::PortInfo& adapter = adapters.front();
    log::info("Using {}, the one USB serial adapter found", describePort(adapter));
    return {adapter.device, std::nullopt, false};
  }
  if (adapters.empty()) {
    log::error("{}: no USB serial adapter found", asked);
  } else {
    log::error("{}: {} USB serial adapters found, choose one", asked, adapters.size());
  }
  if (ports.empty()) {
    log::info("No serial port found");
  } else {
    log::info("Serial ports found:");
    for (const serial::PortInfo& port : ports)
      log::info("  {}", describePort(port));
  }
  // A by-id name stays the same whichever ttyUSBn the adapter gets: the name to put in a script.
  const auto named = std::find_if(adapters.begin(), adapters.end(),
                                  [](const serial::PortInfo& port) { return !port.byId.empty(); });
  if (named != adapters.end()) {
    log::info("Give the port with --port or {}, e.g. --port {}", PORT_ENVIRONMENT_VARIABLE,
              named->byId);
  } else if (!adapters.empty()) {
    log::info("Give the port with --port or {}, e.g. --port {}", PORT_ENVIRONMENT_VARIABLE,
              adapters.front().device);
  } else {
    log::info("Plug the adapter in, or give the port with --port or {} (like {})",
              PORT_ENVIRONMENT_VARIABLE, serial::portNameExample());
  }
  // The last value is a placeholder: choosePort() sets where the name came from.
  return {"", ExitCode::port, false};
}

}  // namespace

std::optional<std::string> speedHint(std::uint32_t speed, std::string_view error) {
  // Every --speed is a rate of the table (the command line refuses others): only the port can
  // have refused it.
  if (error.find("baud rate") == std::string_view::npos) return std::nullopt;
  return fmt::format(
      "The port refused --speed {}; the usual rates are {} bit/s, and the device starts at {}, "
      "the default",
      speed, fmt::join(BINARY_BAUD_RATES, ", "), serial::DEFAULT_BAUDRATE);
}

ChosenPort choosePort(const std::optional<std::string>& option,
                      const std::optional<std::string>& environment,
                      const std::function<std::vector<serial::PortInfo>()>& ports) {
  std::string name = DEFAULT_PORT;
  if (option) {
    name = *option;
  } else if (environment) {
    // An empty variable is reported as a usage error instead of falling back to the default, which
    // could open a port the user did not mean.
    if (environment->empty()) {
      log::error("{} is set but empty: set it to a port such as {}, or unset it",
                 PORT_ENVIRONMENT_VARIABLE, serial::portNameExample());
      return {"", ExitCode::usage, true};
    }
    name = *environment;
    // For the automatic choice this line is left out, as automaticPort() names the adapter it
    // found.
    if (name != AUTO_PORT) log::info("Using port {} from {}", name, PORT_ENVIRONMENT_VARIABLE);
  }
  // When both are given the option wins, and the environment is not named as the source.
  const bool fromEnvironment = !option && environment;
  if (name == AUTO_PORT) {
    // `ports` is called only here, so a port given by name costs no search of the system. The text
    // passed along repeats what the user set, so that an error starts with either the option or
    // the variable.
    ChosenPort chosen = automaticPort(
        ports(), fromEnvironment ? fmt::format("{}={}", PORT_ENVIRONMENT_VARIABLE, AUTO_PORT)
                                 : fmt::format("--port {}", AUTO_PORT));
    chosen.fromEnvironment = fromEnvironment;
    return chosen;
  }
  return {name, std::nullopt, fromEnvironment};
}

}  // namespace cli
