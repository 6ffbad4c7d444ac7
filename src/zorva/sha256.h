#pragma once

// SHA-256 (FIPS 180-4), for the digests of the files the tool writes: a program reading the
// --json result compares them with its own.

#include <array>
#include <cstdint>
#include <string>

#include "zorva/bytes.h"

namespace zorva {

class Sha256 {
 public:
  static constexpr std::size_t DIGEST_SIZE = 32;
  using Digest = std::array<std::uint8_t, DIGEST_SIZE>;

  Sha256();
  // Adds `data` to the message; may be called any number of times before finish().
  void update(BytesView data);
  // The digest of everything given to update(). The object is spent afterwards.
  [[nodiscard]] Digest finish();

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes given so far
};

// The digest of `data` as 64 lower-case hex digits.
[[nodiscard]] std::string sha256Hex(BytesView data);

}  // namespace zorva
