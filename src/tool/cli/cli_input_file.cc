#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"
#include "tool/base/log.h"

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

std::function<std::optional<ExitCode>()> addInputFile(CLI::App& sub,
                                                      std::shared_ptr<InputFile> input) {
  sub.add_option("file", input->path)->required()->check(CLI::ExistingFile);
  return [input]() -> std::optional<ExitCode> {
    auto content = readInputFile(input->path);
    if (!content) return ExitCode::usage;
    input->content = std::move(*content);
    return std::nullopt;
  };
}

}  // namespace tool
