/*
 * Checks the 32-byte BLAKE2b digest against known values at lengths around the 128-byte block,
 * both from one call and when fed in pieces.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::base {
namespace {

// Lowercase hex, high nibble first; for example 0x3a becomes "3a".
std::string hex(const Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Repeats all 256 byte values the given number of times; 3 gives 768 bytes.
std::string bytes_0_to_255(int times) {
  std::string s;
  for (int t = 0; t < times; ++t) {
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  }
  return s;
}

// Expected digests from Python's hashlib.blake2b(data, digest_size=32).
TEST(Blake2bTest, KnownDigestsAroundTheBlockEdges) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {"abc", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {std::string(128, 'x'), "164ffb7089bae6f5a62fb0795e751dc9e88eac92e1a5b2fafe93a25abf2d9c3b"},
      {std::string(129, 'x'), "03b0758fa71d249c846c2304a2b9996e6ae66ffa7e5528f9e612e089a360fc8d"},
      {std::string(256, 'x'), "cb9d468022b930d52da4d9b0226ef9c997e0acc119eeb08afefb8219bc53972b"},
      {bytes_0_to_255(3), "b8007121274217790e2923e0ad7027986e5a99d5531ef6ae7d294140fc81615d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(blake2b(c.data)), c.digest) << c.data.size() << " bytes";
    // Fed in uneven pieces, the digest is the same.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{128}, std::size_t{200}}) {
      Blake2b b;
      for (std::size_t at = 0; at < c.data.size(); at += piece) b.update(std::string_view(c.data).substr(at, piece));
      EXPECT_EQ(hex(b.finish()), c.digest) << c.data.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace corvane::base
