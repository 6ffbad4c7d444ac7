#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "serial/interrupt.h"
#include "tool/base/log.h"
#include "tool/base/utf8.h"
#include "tool/cli/cli_commands.h"

namespace tool {
namespace {

constexpr std::size_t CHUNK = 1 << 20;

std::string sizeText(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0)
    return fmt::format("{} bytes ({} GiB)", bytes, bytes >> 30);
  return fmt::format("{} bytes", bytes);
}

// Reads what `in` gives, in chunks kept apart until the end so that nothing is held twice while
// it grows; nothing once it passes `limit`.
std::optional<Bytes> readAtMost(std::istream& in, std::uint64_t limit, bool& tooLarge) {
  std::vector<Bytes> chunks;
  std::uint64_t total = 0;
  for (;;) {
    Bytes chunk(CHUNK, '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    total += chunk.size();
    if (total > limit) {
      tooLarge = true;
      return std::nullopt;
    }
    if (chunk.empty()) break;
    chunks.push_back(std::move(chunk));
  }
  if (in.bad()) return std::nullopt;
  Bytes content;
  content.reserve(static_cast<std::size_t>(total));
  for (const Bytes& chunk : chunks)
    content += chunk;
  return content;
}

}  // namespace

std::optional<Bytes> readInputFile(const std::string& path, std::uint64_t limit) {
  namespace fs = std::filesystem;
  const fs::path file = utf8Path(path);
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (fs::is_regular_file(status)) {
    const std::uint64_t size = fs::file_size(file, error);
    if (!error && size > limit) {
      log::error("Unable to read {}: it is {}, more than the {} an input file may have", path,
                 sizeText(size), sizeText(limit));
      return std::nullopt;
    }
  } else if (fs::is_character_file(status) || fs::is_block_file(status) || fs::is_socket(status)) {
    // /dev/zero would fill memory, a terminal or a serial port would keep the tool waiting: no
    // device holds the file a command sends. A pipe is read, up to the limit.
    log::error("Unable to read {}: it is a device, not a file", path);
    return std::nullopt;
  }
  // The system's reason; none after a stop (a pipe that waited for its writer, say), which is no
  // fault of the file: the caller ends as stopped.
  const auto failed = [&path]() -> std::optional<Bytes> {
    if (!serial::interruptionRequested())
      log::error("Unable to read {}: {}", path, std::strerror(errno));
    return std::nullopt;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return failed();
  try {
    if (fs::is_regular_file(status)) {
      // Sized once and read in large chunks: a growing string would hold up to twice the file.
      Bytes content;
      if (const auto size = fs::file_size(file, error); !error) content.reserve(size);
      std::array<char, 64 * 1024> chunk;
      while (content.size() <= limit && (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)) {
        content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
      }
      if (content.size() > limit) {
        log::error("Unable to read {}: it grew past the {} an input file may have", path,
                   sizeText(limit));
        return std::nullopt;
      }
      if (!in.bad()) return content;
    } else {
      bool tooLarge = false;
      auto content = readAtMost(in, limit, tooLarge);
      if (content) return content;
      if (tooLarge) {
        log::error(
            "Unable to read {}: it is not a regular file and gives more than the {} an input "
            "file may have",
            path, sizeText(limit));
        return std::nullopt;
      }
    }
  } catch (const std::bad_alloc&) {
    log::error("Unable to read {}: not enough memory to hold it", path);
    return std::nullopt;
  }
  return failed();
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
