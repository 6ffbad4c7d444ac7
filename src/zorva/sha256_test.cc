/*
 * Compares digests with published values and checks that cutting a message in two does not change
 * its digest. The first test covers the padding and the compression, the second the buffering
 * between calls of update().
 */
#include "zorva/sha256.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zorva {
namespace {

// The examples published with the standard (FIPS 180-4 and its test vectors), around the
// block and padding boundaries: 55 and 56 bytes need one or two final blocks.
TEST(Sha256, PublishedTestVectors) {
  // The third message is 56 bytes long, the shortest whose padding spills into a second block. The
  // million bytes are exactly 15625 blocks, so the padding forms a block of its own.
  const struct {
    Bytes message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size() << " bytes";
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  Bytes message;
  for (int i = 0; i < 300; ++i)
    message += static_cast<char>(i * 7);
  const std::string whole = sha256Hex(message);
  // The cuts lie on and beside the block size and the padding limit; 0 and 300 make one of the two
  // pieces empty.
  for (std::size_t split : {0, 1, 55, 56, 63, 64, 65, 128, 299, 300}) {
    Sha256 sha;
    sha.update(BytesView(message).substr(0, split));
    sha.update(BytesView(message).substr(split));
    std::string hex;
    for (const std::uint8_t b : sha.finish())
      hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, whole) << "split at " << split;
  }
}

}  // namespace
}  // namespace zorva
