#pragma once

// What the fw_info command shows of a .fw container: every entry of its address table, the ones
// the reader leaves out among them, with the reason. Nothing here talks to a device.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "zorva/bytes.h"

namespace workflow {

struct ContainerDescription {
  bool readable = false;
  // Readable: a summary line, then one block per address of the table, in table order, each line
  // ending in LF. Otherwise: why the container cannot be read, one line without LF.
  std::string text;
  std::size_t usable = 0;  // readable: the entries the tool would use
};

// Describes the container `raw`. Text fields are shown with NUL bytes stripped from both ends, in
// the log's b'...' form; numbers in decimal, the flash offset and CRCs in hexadecimal too.
[[nodiscard]] ContainerDescription describeContainer(zorva::BytesView raw);

// The same as one JSON document in `text` (field names in the manual page): {"file_size": N,
// "entries": [...]}, text fields with NUL padding stripped, as json::quoted writes them. An
// unreadable container gives the same reason line as describeContainer.
[[nodiscard]] ContainerDescription describeContainerJson(zorva::BytesView raw);

// What an update needs to know of a container before it opens a port.
struct ContainerFit {
  // Why `raw` is no container that can be read at all, in the words of describeContainer.
  std::optional<std::string> problem;
  std::size_t listed = 0;  // readable: the addresses of its table
  std::size_t usable = 0;  // readable: the entries the tool would use
  // Readable: the line that heads each entry left out in describeContainer, in table order
  // ("Entry 1 at address 12: left out, CRC mismatch").
  std::vector<std::string> leftOut;
  // Whether some device could take an entry: the container is readable and one entry is usable.
  [[nodiscard]] bool fitsSomeDevice() const { return !problem && usable > 0; }
};
[[nodiscard]] ContainerFit containerFit(zorva::BytesView raw);

}  // namespace workflow
