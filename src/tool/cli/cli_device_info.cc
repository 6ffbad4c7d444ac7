/*
 * Prints device properties on standard output, one line each, for the names given on the command
 * line or for a default set when none is given.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"
#include "tool/workflow/device_info.h"

namespace tool {

CommandActions setupDeviceInfo(CLI::App& sub) {
  auto names = std::make_shared<std::vector<std::string>>();
  sub.add_option("NAME", *names, "Properties to show; DeviceName and PartNumber by default.");
  CommandActions actions;
  actions.run = [names](Config& config) {
    std::vector<zorva::Bytes> asked(names->begin(), names->end());
    if (asked.empty())
      asked.assign(std::begin(DEFAULT_DEVICE_PROPERTIES), std::end(DEFAULT_DEVICE_PROPERTIES));
    const auto properties = device_info(*config.s, asked);
    if (!properties) return ExitCode::failure;
    // A property without a value still gets its line and does not end the loop; it only clears the
    // flag that exitFor() turns into the exit status once all lines are out.
    bool complete = true;
    for (const DeviceProperty& property : *properties) {
      const std::string line = propertyLine(property) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      complete = complete && property.value.has_value();
    }
    std::fflush(stdout);
    return exitFor(complete);
  };
  return actions;
}

}  // namespace tool
