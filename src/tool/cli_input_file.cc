/*
 * Loads a whole file as raw bytes, without line-end translation; an empty file gives empty
 * content, one that cannot be opened gives nothing.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tool/cli_commands.h"
#include "tool/log.h"

namespace tool {

std::optional<Bytes> readInputFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    Bytes content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.bad()) return content;
  }
  log::error("Unable to read {}: {}", path, std::strerror(errno));
  return std::nullopt;
}

}  // namespace tool
