/*
 * Loads an obstacle database into memory and uploads it over the serial port. The path and rate
 * come from the parser, prepare stores the content in the same shared object, and run sends it.
 */
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tool/cli_commands.h"
#include "tool/log.h"
#include "tool/obstacle_upload.h"

namespace tool {
namespace {

struct Options {
  std::string file;
  std::uint32_t binaryBaudrate = DEFAULT_BAUDRATE;
  Bytes content;
};

// The whole file, or nothing with the reason in `error`.
std::optional<Bytes> readWholeFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  Bytes content;
  std::error_code ec;
  // The size only saves reallocations: when it cannot be told, or the file changes meanwhile, the
  // loop below still decides how much is read.
  if (const auto size = std::filesystem::file_size(path, ec); !ec) content.reserve(size);
  char chunk[65536];
  // The last, short read fails the stream but still delivers bytes, hence the gcount test. A file
  // of 70000 bytes gives 65536, then 4464 from a failed read, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  return content;
}

}  // namespace

CommandActions setupUploadObstacleDatabase(CLI::App& sub) {
  auto options = std::make_shared<Options>();
  sub.add_option("file", options->file)->required()->check(CLI::ExistingFile);
  sub.add_option("--binary_baudrate", options->binaryBaudrate);
  CommandActions actions;
  actions.prepare = [options]() -> std::optional<ExitCode> {
    std::string error;
    auto content = readWholeFile(options->file, error);
    if (!content) {
      log::error("Unable to read {}: {}", options->file, error);
      return ExitCode::usage;
    }
    options->content = std::move(*content);
    return std::nullopt;
  };
  actions.run = [options](Config& config) {
    return exitFor(uploadObstacleDatabase(*config.s, options->content, options->binaryBaudrate));
  };
  return actions;
}

}  // namespace tool
