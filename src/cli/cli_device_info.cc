#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/log.h"
#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "cli/job_end.h"
#include "workflow/device_info.h"

namespace cli {

using workflow::DEFAULT_DEVICE_PROPERTIES;
using workflow::DOCUMENT_FORMAT_KEY;
using workflow::propertiesJson;
using workflow::propertyLines;
using workflow::readDeviceInfo;

namespace log = base::log;

CommandActions setupDeviceInfo(CLI::App& sub) {
  auto names = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  sub.add_option("NAME", *names, "Properties to show; DeviceName and PartNumber by default.");
  addJsonFlag(sub, *json, "the properties (null for one the device does not give)");
  CommandActions actions;
  addTimeout(sub, actions);
  actions.prepare = [names, json]() -> std::optional<ExitCode> {
    if (!*json || std::find(names->begin(), names->end(), DOCUMENT_FORMAT_KEY) == names->end())
      return std::nullopt;
    log::error(
        "device_info --json: the name {} is the document's own field; ask for that property "
        "without --json",
        DOCUMENT_FORMAT_KEY);
    return ExitCode::usage;
  };
  actions.run = [names, json](Config& config) {
    std::vector<zorva::Bytes> asked(names->begin(), names->end());
    if (asked.empty())
      asked.assign(std::begin(DEFAULT_DEVICE_PROPERTIES), std::end(DEFAULT_DEVICE_PROPERTIES));
    const auto properties = readDeviceInfo(*config.s, asked);
    // Without the text link there is nothing to show.
    if (properties.ending == base::Ending::failed) return endOwnJob(config, properties);
    const std::string text =
        *json ? propertiesJson(properties.done) : propertyLines(properties.done);
    printOut(text);
    return endOwnJob(config, properties);
  };
  return actions;
}

}  // namespace cli
