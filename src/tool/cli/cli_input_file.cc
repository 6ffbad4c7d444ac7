#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <CLI/CLI.hpp>

#include "tool/base/log.h"
#include "tool/base/utf8.h"
#include "tool/cli/cli_commands.h"

namespace tool {

std::optional<Bytes> readInputFile(const std::string& path) {
  std::ifstream in(utf8Path(path), std::ios::binary);
  if (in) {
    Bytes content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.bad()) return content;
  }
  log::error("Unable to read {}: {}", path, std::strerror(errno));
  return std::nullopt;
}

namespace {

enum class PathKind { none, file, directory };

// What `name` is, as CLI11 tells it: anything that exists and is not a directory is a file.
PathKind pathKind(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(utf8Path(name), error);
  if (error || !std::filesystem::exists(status)) return PathKind::none;
  return std::filesystem::is_directory(status) ? PathKind::directory : PathKind::file;
}

}  // namespace

CLI::Validator existingFile() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        switch (pathKind(name)) {
          case PathKind::none:
            return "File does not exist: " + name;
          case PathKind::directory:
            return "File is actually a directory: " + name;
          case PathKind::file:
            break;
        }
        return {};
      },
      "FILE");
}

CLI::Validator existingDirectory() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        switch (pathKind(name)) {
          case PathKind::none:
            return "Directory does not exist: " + name;
          case PathKind::file:
            return "Directory is actually a file: " + name;
          case PathKind::directory:
            break;
        }
        return {};
      },
      "DIR");
}

std::function<std::optional<ExitCode>()> addInputFile(CLI::App& sub,
                                                      std::shared_ptr<InputFile> input) {
  sub.add_option("file", input->path)->required()->check(existingFile());
  return [input]() -> std::optional<ExitCode> {
    auto content = readInputFile(input->path);
    if (!content) return ExitCode::usage;
    input->content = std::move(*content);
    return std::nullopt;
  };
}

}  // namespace tool
