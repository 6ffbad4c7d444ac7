/*
 * Lists the computer's serial ports on standard output, as one described line per port or as a
 * JSON array. The command only enumerates ports and ignores its Config, so it asks for no port to
 * be opened.
 */
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "base/json.h"
#include "base/log.h"
#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "cli/port_hints.h"
#include "serial/port_list/port_list.h"

namespace cli {

namespace json = base::json;
namespace log = base::log;

namespace {

// The key is written in either case, so every port object has the same members and a reader meets
// null instead of an empty string.
void stringOrNull(json::Writer& out, std::string_view key, const std::string& value) {
  out.key(key);
  if (value.empty()) {
    out.null();
  } else {
    out.string(value);
  }
}

// Writes four lower-case hex digits as a string, padded with zeros: 0x403 becomes "0403". Only an
// absent value gives null; a present 0 is written as "0000".
void hexOrNull(json::Writer& out, std::string_view key, std::optional<std::uint16_t> value) {
  out.key(key);
  if (value) {
    out.string(fmt::format("{:04x}", *value));
  } else {
    out.null();
  }
}

}  // namespace

std::string portsJson(const std::vector<serial::PortInfo>& ports) {
  json::Writer out;
  out.beginArray();
  for (const serial::PortInfo& port : ports) {
    out.beginObject();
    out.key("device").string(port.device);
    stringOrNull(out, "by_id", port.byId);
    stringOrNull(out, "driver", port.driver);
    out.key("usb").boolean(port.usb);
    hexOrNull(out, "vendor_id", port.vendorId);
    hexOrNull(out, "product_id", port.productId);
    stringOrNull(out, "manufacturer", port.manufacturer);
    stringOrNull(out, "product", port.product);
    stringOrNull(out, "serial_number", port.serialNumber);
    out.endObject();
  }
  out.endArray();
  return out.document();
}

CommandActions setupListPorts(CLI::App& sub) {
  auto json = std::make_shared<bool>(false);
  addJsonFlag(sub, *json, "the ports (an array, empty when there is none)");
  CommandActions actions;
  actions.opensPort = false;
  actions.run = [json](Config&) {
    const auto ports = serial::listPorts();
    if (ports.empty()) {
      // Not an error: a computer without serial ports is a fact, and the line says it.
      log::info("No serial port found");
    }
    // Without ports this stays empty in text mode, while the JSON form is still a complete, empty
    // array.
    std::string text;
    if (*json) {
      text = portsJson(ports);
    } else {
      for (const auto& port : ports)
        text += describePort(port) + "\n";
    }
    printOut(text);
    return ExitCode::success;
  };
  return actions;
}

}  // namespace cli
