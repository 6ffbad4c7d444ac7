/*
 * Builds a command's JSON result in stages on one writer. resultHead() returns it with the object
 * still open, the command adds its members, and printResult() closes the object, so the command
 * must not close it itself.
 */
#include "cli/cli_result.h"

#include "cli/cli_support.h"
#include "workflow/firmware_update.h"

namespace cli {

using workflow::UpdateResult;

namespace json = base::json;

std::optional<DeviceIdentity> identityOf(const zorva::DeviceInfo& info) {
  if (info.empty()) return std::nullopt;
  return DeviceIdentity(info.begin(), info.end());
}

json::Writer resultHead(const Config& config, const std::optional<DeviceIdentity>& device,
                        bool changed, bool complete) {
  json::Writer out;
  out.beginObject();
  out.key("format").number(json::DOCUMENT_FORMAT);
  out.key("command").string(config.command);
  out.key("port").string(config.portGiven);
  out.key("device");
  // The "device" member is present either way; without an identity it is null, not an empty
  // object.
  if (device) {
    out.beginObject();
    // The members follow the order of the identity's pairs, which a vector keeps.
    for (const auto& [name, value] : *device)
      out.key(name).string(value);
    out.endObject();
  } else {
    out.null();
  }
  out.key("changed").boolean(changed);
  out.key("complete").boolean(complete);
  return out;
}

void writeEntry(json::Writer& out, const UpdateResult& result) {
  out.key("entry").beginObject();
  out.key("number").number(std::uint64_t{result.entryNumber});
  out.key("platform").string(result.platform);
  out.key("version").string(result.version);
  out.endObject();
}

void printResult(json::Writer& document) {
  document.endObject();
  printDocument(document.document());
}

void printDocument(const std::string& document) {
  printOut(document);
}

}  // namespace cli
