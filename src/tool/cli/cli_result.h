#pragma once

// The --json result of the commands that talk to a device: one object on one line of standard
// output, opened with the fields every such command shares (README, "Output for programs"):
// {"format": 1, "command", "port" (as given), "device" (what identified the device, or null),
// "changed", "complete", ...the command's own fields}.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool/base/json.h"
#include "tool/cli/cli.h"

namespace tool {

// The version of the documents' shape; a field added keeps it, a field changed or removed
// raises it.
inline constexpr std::uint64_t RESULT_FORMAT = 1;

// What identified the device, as name and value, in the order read.
using DeviceIdentity = std::vector<std::pair<std::string, std::string>>;

// A writer holding the open object and the shared fields; the command adds its own, then
// printResult() ends and prints it.
[[nodiscard]] json::Writer resultHead(const Config& config,
                                      const std::optional<DeviceIdentity>& device, bool changed,
                                      bool complete);

// Ends the object begun by resultHead() and writes it, one line, to standard output.
void printResult(json::Writer& document);

// Writes a finished document to standard output at once.
void printDocument(const std::string& document);

}  // namespace tool
