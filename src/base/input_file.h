#pragma once

// Input files read whole into memory, each kind with its own bound, checked before a byte is
// read: a regular file larger than the bound is refused from its size (a sparse file of 1 TiB
// costs nothing), a device (/dev/zero, a terminal) is refused at once, and a pipe, whose size
// nobody knows, is read up to the bound and refused as soon as it goes past it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/bytes.h"

namespace base {

// A kind of input file, for the line that refuses one: what it is ("an obstacle database") and
// the most a reader takes of it, in bytes. Each reader names its bound beside itself.
struct InputBound {
  std::string_view what;
  std::uint64_t limit;
};

struct InputRead {
  std::optional<zorva::Bytes> content;  // the whole file; nothing when it was refused
  // Why there is no content, for "Unable to read <path>: <reason>": "it is a device, not a
  // file", "it is 1099511627776 bytes (1 TiB), more than the ...", or the system's reason.
  std::string reason;
  // The reason is the system's: a stop (a pipe that waited for its writer) may be behind it.
  bool systemError = false;
};

// Reads the file at `path` whole, within `bound`.
[[nodiscard]] InputRead readBoundedFile(const std::filesystem::path& path, const InputBound& bound);

// What is known before reading `path` that refuses it: a device, a regular file larger than
// `bound`. Nothing when it may be read (a pipe then still needs the bound while it is read).
[[nodiscard]] std::optional<std::string> refusedBeforeReading(const std::filesystem::path& path,
                                                              const InputBound& bound);
// The reason for a file whose reading went past `bound`: a pipe (`regular` false) or a regular
// file that grew while it was read.
[[nodiscard]] std::string pastBound(const InputBound& bound, bool regular);

// A byte count as the refusals show it: "1099511627776 bytes (1 TiB)", "1000 bytes".
[[nodiscard]] std::string sizeText(std::uint64_t bytes);

}  // namespace base
