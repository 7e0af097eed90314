// A set of positions as bits, for telling quickly whether spans of a text
// meet: no text is kept, only where things are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::base {

// A set of positions 0..n as bits, with one bit more per word of them
// that says whether that word has any: a test of a long range reads one
// bit per 4096 positions past its first and last words.
class PositionBits {
 public:
  explicit PositionBits(std::uint64_t n)
      : words_(static_cast<std::size_t>(n / 64 + 1), 0), summary_(words_.size() / 64 + 1, 0) {}

  bool test(std::uint64_t i) const { return (words_[i / 64] >> (i % 64) & 1) != 0; }
  void set(std::uint64_t i) {
    words_[i / 64] |= std::uint64_t{1} << (i % 64);
    summary_[i / 4096] |= std::uint64_t{1} << (i / 64 % 64);
  }
  // Sets [from, to), to > from.
  void set_range(std::uint64_t from, std::uint64_t to) {
    const std::size_t first = static_cast<std::size_t>(from / 64);
    const std::size_t last = static_cast<std::size_t>((to - 1) / 64);
    for (std::size_t w = first; w <= last; ++w) {
      std::uint64_t bits = ~std::uint64_t{0};
      if (w == first) bits &= ~std::uint64_t{0} << (from % 64);
      if (w == last) bits &= ~std::uint64_t{0} >> (63 - (to - 1) % 64);
      words_[w] |= bits;
      summary_[w / 64] |= std::uint64_t{1} << (w % 64);
    }
  }
  // Whether some position of [from, to) is set; false when to <= from.
  bool any(std::uint64_t from, std::uint64_t to) const {
    if (to <= from) return false;
    const std::size_t first = static_cast<std::size_t>(from / 64);
    const std::size_t last = static_cast<std::size_t>((to - 1) / 64);
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    if (first == last) return (words_[first] & head & tail) != 0;
    if ((words_[first] & head) != 0 || (words_[last] & tail) != 0) return true;
    return any_word(first + 1, last);
  }

 private:
  // Whether some word of [from, to) has a position set, by the summary.
  bool any_word(std::size_t from, std::size_t to) const {
    if (to <= from) return false;
    const std::size_t first = from / 64;
    const std::size_t last = (to - 1) / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    if (first == last) return (summary_[first] & head & tail) != 0;
    if ((summary_[first] & head) != 0 || (summary_[last] & tail) != 0) return true;
    for (std::size_t w = first + 1; w < last; ++w) {
      if (summary_[w] != 0) return true;
    }
    return false;
  }

  std::vector<std::uint64_t> words_;
  std::vector<std::uint64_t> summary_;
};

}  // namespace corvane::base
