#pragma once

// What the fw_info command shows of a .fw container: every entry of its address table, the ones
// the reader leaves out among them, with the reason. Nothing here talks to a device.

#include <optional>
#include <string>

#include "zorva/bytes.h"

namespace tool {

struct ContainerDescription {
  bool readable = false;
  // Readable: a summary line, then one block per address of the table, in table order, each line
  // ending in LF. Otherwise: why the container cannot be read, one line without LF.
  std::string text;
};

// Describes the container `raw`. Text fields are shown with NUL bytes stripped from both ends, in
// the log's b'...' form; numbers in decimal, the flash offset and CRCs in hexadecimal too.
[[nodiscard]] ContainerDescription describeContainer(zorva::BytesView raw);

// The same as one JSON document in `text` (field names in the manual page): {"file_size": N,
// "entries": [...]}, text fields with NUL padding stripped, as json::quoted writes them. An
// unreadable container gives the same reason line as describeContainer.
[[nodiscard]] ContainerDescription describeContainerJson(zorva::BytesView raw);

// Why `raw` is no container that can be read at all, in the words of describeContainer; nothing
// when it can be read (even when it holds no usable entry).
[[nodiscard]] std::optional<std::string> containerProblem(zorva::BytesView raw);

}  // namespace tool
