#pragma once

// The --json result of the commands that talk to a device: one object on one line of standard
// output, opened with the fields every such command shares (README, "Output for programs"):
// {"format": 1, "command", "port" (as given), "device" (the device as it named itself in what it
// sent for the command: the flights' A and H records, the properties an update asked, the
// bootloader's identity; null when it sent nothing of the kind),
// "changed", "complete", ...the command's own fields}.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cli/cli.h"
#include "zorva/firmware.h"

namespace workflow {
struct UpdateResult;
}  // namespace workflow

namespace cli {

// What identified the device, as name and value, in the order read.
using DeviceIdentity = std::vector<std::pair<std::string, std::string>>;

// The device as `info` names it; nothing when it holds nothing (the device said nothing of
// itself).
[[nodiscard]] std::optional<DeviceIdentity> identityOf(const zorva::DeviceInfo& info);

// A writer holding the open object and the shared fields; the command adds its own, then
// printResult() ends and prints it.
[[nodiscard]] base::json::Writer resultHead(const Config& config,
                                            const std::optional<DeviceIdentity>& device,
                                            bool changed, bool complete);

// The "entry" member: the firmware entry an update chose, {"number", "platform", "version"}.
void writeEntry(base::json::Writer& out, const workflow::UpdateResult& result);

// Ends the object begun by resultHead() and writes it, one line, to standard output.
void printResult(base::json::Writer& document);

// Writes a finished document to standard output at once.
void printDocument(const std::string& document);

}  // namespace cli
