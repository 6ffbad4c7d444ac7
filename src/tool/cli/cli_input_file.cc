#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <CLI/CLI.hpp>

#include "tool/base/log.h"
#include "tool/base/utf8.h"
#include "tool/cli/cli_commands.h"

namespace tool {

std::optional<Bytes> readInputFile(const std::string& path) {
  const std::filesystem::path file = utf8Path(path);
  std::ifstream in(file, std::ios::binary);
  if (in) {
    // Sized once and read in large chunks: a growing string would hold up to twice the file.
    Bytes content;
    std::error_code error;
    if (const auto size = std::filesystem::file_size(file, error); !error) content.reserve(size);
    std::array<char, 64 * 1024> chunk;
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
      content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (!in.bad()) return content;
  }
  log::error("Unable to read {}: {}", path, std::strerror(errno));
  return std::nullopt;
}

namespace {

// Whether `name` is a directory; nothing when it does not exist. Anything else that exists counts
// as a file, as for CLI11.
std::optional<bool> isDirectory(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(utf8Path(name), error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  return std::filesystem::is_directory(status);
}

// A check that `name` exists and is a directory (`directory`) or not, in CLI11's words.
CLI::Validator existing(bool directory) {
  return CLI::Validator(
      [directory](std::string& name) -> std::string {
        const std::string what = directory ? "Directory" : "File";
        const std::optional<bool> found = isDirectory(name);
        if (!found) return what + " does not exist: " + name;
        if (*found != directory)
          return what + " is actually a " + (directory ? "file" : "directory") + ": " + name;
        return {};
      },
      directory ? "DIR" : "FILE");
}

}  // namespace

CLI::Validator existingFile() {
  return existing(false);
}

CLI::Validator existingDirectory() {
  return existing(true);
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
