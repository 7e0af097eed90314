/*
 * Computes an unkeyed BLAKE2b digest of 32 bytes. `Blake2b` holds the chaining words h_, a
 * two-word byte count and a one-block buffer. `update` compresses blocks only once later input
 * proves they are not the last, and `finish` pads and compresses the remaining block with the
 * last-block flag. `blake2b` runs this once over a whole string.
 */
#include "base/digest.h"

#include <algorithm>
#include <cstring>

#include "base/wipe.h"

namespace corvane::base {

namespace {

// The BLAKE2b initial values, which are also mixed into the upper half of each compression's
// working state.
constexpr std::uint64_t kIv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                  0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                  0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// The message word order of each of the twelve rounds (the last two repeat
// the first two).
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

constexpr std::size_t kOutBytes = 32;

inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads eight bytes little-endian: byte 0 becomes the lowest byte.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 63);
}

}  // namespace

Blake2b::Blake2b() {
  std::memcpy(h_, kIv, sizeof(h_));
  // No key; the digest length in the parameter block.
  h_[0] ^= 0x01010000ULL ^ kOutBytes;
}

Blake2b::~Blake2b() { secure_zero(buffer_, sizeof(buffer_)); }

void Blake2b::compress(const std::uint8_t* block, bool last) {
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  // The 128-bit byte count enters v[12] and v[13], and the last block is marked by inverting
  // v[14].
  v[12] ^= count_[0];
  v[13] ^= count_[1];
  if (last) v[14] = ~v[14];
  // Each of the twelve rounds mixes the four columns of v and then its four diagonals.
  for (const auto& s : kSigma) {
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  // Folds both halves of the working state back into the chaining words.
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  secure_zero(m, sizeof(m));
}

void Blake2b::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto count = [this](std::size_t n) {
    count_[0] += n;
    // Carries into the high word when the low word wraps past 2^64.
    if (count_[0] < n) ++count_[1];
  };
  // The last block is compressed only at the end, with its flag.
  while (size > 0) {
    // A full buffer is compressed only when more input arrives, so it is never the final block.
    if (buffered_ == sizeof(buffer_)) {
      count(sizeof(buffer_));
      compress(buffer_, false);
      buffered_ = 0;
    }
    // The strict ">" keeps a final whole block back: 256 bytes on an empty state compress 128
    // directly, then buffer the other 128 for `finish`.
    if (buffered_ == 0 && size > sizeof(buffer_)) {
      count(sizeof(buffer_));
      compress(p, false);
      p += sizeof(buffer_);
      size -= sizeof(buffer_);
      continue;
    }
    const std::size_t n = std::min(size, sizeof(buffer_) - buffered_);
    std::memcpy(buffer_ + buffered_, p, n);
    buffered_ += n;
    p += n;
    size -= n;
  }
}

Digest Blake2b::finish() {
  count_[0] += buffered_;
  if (count_[0] < buffered_) ++count_[1];
  // Zero-pads the final block. An empty message compresses one all-zero block with a count of 0.
  std::memset(buffer_ + buffered_, 0, sizeof(buffer_) - buffered_);
  compress(buffer_, true);
  Digest out;
  // Emits h_[0..3] little-endian, which is the 32-byte prefix of the state.
  for (std::size_t i = 0; i < kOutBytes; ++i) out[i] = static_cast<std::uint8_t>(h_[i / 8] >> (8 * (i % 8)));
  return out;
}

Digest blake2b(std::string_view bytes) {
  Blake2b b;
  b.update(bytes);
  return b.finish();
}

}  // namespace corvane::base
