/*
 * Assembles a command's JSON result in one writer, which goes from resultHead() through the
 * command to printResult(). Nothing reaches standard output before the outer object is closed.
 */
#include "tool/cli/cli_result.h"

#include <cstdio>

namespace tool {

json::Writer resultHead(const Config& config, const std::optional<DeviceIdentity>& device,
                        bool changed, bool complete) {
  json::Writer out;
  out.beginObject();
  out.key("format").number(RESULT_FORMAT);
  out.key("command").string(config.command);
  out.key("port").string(config.portGiven);
  out.key("device");
  if (device) {
    out.beginObject();
    for (const auto& [name, value] : *device)
      out.key(name).string(value);
    out.endObject();
  } else {
    // The key stays in the document with a null value, so readers find the same shared fields with
    // or without an identity.
    out.null();
  }
  out.key("changed").boolean(changed);
  out.key("complete").boolean(complete);
  return out;
}

void printResult(json::Writer& document) {
  document.endObject();
  printDocument(document.document());
}

void printDocument(const std::string& document) {
  std::fwrite(document.data(), 1, document.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tool
