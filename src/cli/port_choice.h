#pragma once

// Which port an invocation opens: --port, else the ZORVA_PORT environment variable, else COM1;
// the name "auto" stands for the one USB serial adapter of this computer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "serial/port_list/port_list.h"

namespace cli {

inline constexpr const char* DEFAULT_PORT = "COM1";
inline constexpr const char* PORT_ENVIRONMENT_VARIABLE = "ZORVA_PORT";
inline constexpr const char* AUTO_PORT = "auto";

// The port to open, or the exit status when none can be chosen.
struct ChosenPort {
  std::string name;
  std::optional<ExitCode> failure;
  bool fromEnvironment = false;  // ZORVA_PORT named it, so that an error about it can say so
};

// `option` is --port when given, `environment` the value of ZORVA_PORT when set; `ports` lists the
// serial ports (asked only for "auto"). A port taken from the environment or found by "auto" is
// named in one INFO line; a failure leaves its error line and the hints that say how to choose.
[[nodiscard]] ChosenPort choosePort(const std::optional<std::string>& option,
                                    const std::optional<std::string>& environment,
                                    const std::function<std::vector<serial::PortInfo>()>& ports);

// The INFO line that follows a port that failed to open at `speed` (with the error text
// `error`) when the port refused the rate.
[[nodiscard]] std::optional<std::string> speedHint(std::uint32_t speed, std::string_view error);

}  // namespace cli
