// A cryptographic digest of bytes (BLAKE2b with a 256-bit result): the key
// under which a result computed from content is kept, so that two different
// contents never share one, whoever chose them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::base {

using Digest = std::array<std::uint8_t, 32>;

// Fed in pieces; the digest is that of all the pieces joined.
class Blake2b {
 public:
  Blake2b();
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  // The buffered bytes may be content: zeroed when the state goes.
  ~Blake2b();

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the stream; the object is then spent.
  Digest finish();

 private:
  void compress(const std::uint8_t* block, bool last);

  std::uint64_t h_[8];
  std::uint64_t count_[2] = {0, 0};  // bytes fed so far, 128 bits
  std::uint8_t buffer_[128];
  std::size_t buffered_ = 0;
};

Digest blake2b(std::string_view bytes);

}  // namespace corvane::base
