#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/json.h"
#include "base/log.h"
#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "workflow/device_info.h"

namespace cli {

using workflow::DEFAULT_DEVICE_PROPERTIES;
using workflow::DeviceProperty;
using workflow::propertyLine;
using workflow::readDeviceInfo;

namespace json = base::json;
namespace log = base::log;

namespace {

// The document's own field, which a property of that name would clash with.
constexpr const char* DOCUMENT_FORMAT_KEY = "format";

std::string propertyLines(const std::vector<DeviceProperty>& properties) {
  std::string out;
  for (const DeviceProperty& property : properties)
    out += propertyLine(property) + "\n";
  return out;
}

// {"NAME": "value" or null, ...} in the order asked; a name asked twice appears once.
std::string propertiesJson(const std::vector<DeviceProperty>& properties) {
  json::Writer out;
  out.beginObject().key("format").number(json::DOCUMENT_FORMAT);
  std::set<zorva::Bytes> written{DOCUMENT_FORMAT_KEY};
  for (const DeviceProperty& property : properties) {
    if (!written.insert(property.name).second) continue;
    out.key(property.name);
    if (property.value) {
      out.string(*property.value);
    } else {
      out.null();
    }
  }
  out.endObject();
  return out.document();
}

}  // namespace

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
    if (!properties) return ExitCode::failure;
    bool complete = true;
    for (const DeviceProperty& property : *properties)
      complete = complete && property.value.has_value();
    const std::string text = *json ? propertiesJson(*properties) : propertyLines(*properties);
    printOut(text);
    return exitFor(complete);
  };
  return actions;
}

}  // namespace cli
