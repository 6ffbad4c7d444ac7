#include "base/input_file.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

namespace base {
namespace {

namespace fs = std::filesystem;
using zorva::Bytes;

// A pipe is read in pieces of this size, kept apart until the end so that nothing is held twice
// while it grows.
constexpr std::size_t PIPE_PIECE = 1 << 20;
// A regular file is read into its place in pieces of this size.
constexpr std::size_t FILE_PIECE = 64 * 1024;

constexpr std::string_view MEANT = "check that it is the file meant";

bool isDevice(const fs::file_status& status) {
  return fs::is_character_file(status) || fs::is_block_file(status) || fs::is_socket(status);
}

// What `in` gives until its end; nothing once it passes `limit` (`tooLarge` then) or fails.
std::optional<Bytes> readPipe(std::istream& in, std::uint64_t limit, bool& tooLarge) {
  std::vector<Bytes> pieces;
  std::uint64_t total = 0;
  for (;;) {
    Bytes piece(PIPE_PIECE, '\0');
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    piece.resize(static_cast<std::size_t>(in.gcount()));
    total += piece.size();
    if (total > limit) {
      tooLarge = true;
      return std::nullopt;
    }
    if (piece.empty()) break;
    pieces.push_back(std::move(piece));
  }
  if (in.bad()) return std::nullopt;
  Bytes content;
  content.reserve(static_cast<std::size_t>(total));
  for (Bytes& piece : pieces) {
    content += piece;
    Bytes().swap(piece);
  }
  return content;
}

// A regular file of `size` bytes (as it was found), sized once: a growing string would hold up to
// twice the file. Nothing when it fails, or grows past `limit` (`tooLarge` then).
std::optional<Bytes> readRegular(std::istream& in, std::uint64_t size, std::uint64_t limit,
                                 bool& tooLarge) {
  Bytes content;
  content.reserve(static_cast<std::size_t>(size));
  std::array<char, FILE_PIECE> piece;
  while (content.size() <= limit && (in.read(piece.data(), piece.size()) || in.gcount() > 0))
    content.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  if (content.size() > limit) {
    tooLarge = true;
    return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

std::string sizeText(std::uint64_t bytes) {
  static constexpr std::pair<unsigned, const char*> UNITS[] = {
      {40, "TiB"}, {30, "GiB"}, {20, "MiB"}};
  for (const auto& [shift, unit] : UNITS) {
    const std::uint64_t one = std::uint64_t{1} << shift;
    if (bytes >= one && bytes % one == 0)
      return fmt::format("{} bytes ({} {})", bytes, bytes >> shift, unit);
  }
  return fmt::format("{} bytes", bytes);
}

std::string pastBound(const InputBound& bound, bool regular) {
  return fmt::format("it {} more than the {} {} may have; {}",
                     regular ? "grew while it was read to" : "is not a regular file and gives",
                     sizeText(bound.limit), bound.what, MEANT);
}

std::optional<std::string> refusedBeforeReading(const fs::path& path, const InputBound& bound) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // /dev/zero would fill memory, a terminal or a serial port would keep the tool waiting: no
  // device holds an input file. A pipe is read, up to the bound.
  if (isDevice(status)) return "it is a device, not a file";
  if (!fs::is_regular_file(status)) return std::nullopt;
  const std::uint64_t size = fs::file_size(path, error);
  if (error || size <= bound.limit) return std::nullopt;
  return fmt::format("it is {}, more than the {} {} may have; {}", sizeText(size),
                     sizeText(bound.limit), bound.what, MEANT);
}

InputRead readBoundedFile(const fs::path& path, const InputBound& bound) {
  InputRead read;
  if (auto refused = refusedBeforeReading(path, bound)) {
    read.reason = std::move(*refused);
    return read;
  }
  const auto failed = [&read]() -> InputRead {
    read.reason = std::strerror(errno);
    read.systemError = true;
    return std::move(read);
  };
  std::error_code error;
  const bool regular = fs::is_regular_file(path, error);
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed();
  bool tooLarge = false;
  try {
    if (regular) {
      const std::uint64_t size = fs::file_size(path, error);
      read.content = readRegular(in, error ? 0 : size, bound.limit, tooLarge);
    } else {
      read.content = readPipe(in, bound.limit, tooLarge);
    }
  } catch (const std::bad_alloc&) {
    read.reason = "not enough memory to hold it";
    return read;
  }
  if (read.content) return read;
  if (tooLarge) {
    read.reason = pastBound(bound, regular);
    return read;
  }
  return failed();
}

}  // namespace base
