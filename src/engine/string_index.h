// Numbering distinct byte strings (the values of a document, their folded
// forms) that the caller keeps in its own storage: one flat table of slots
// probed in a row, where a node-based hash map made one allocation per
// string and read scattered memory at each look-up. The table holds only
// numbers and hashes, zeroed when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"

namespace corvane::engine {

class StringIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  // Room for `expected` strings before the table grows.
  explicit StringIndex(std::size_t expected = 0) { rehash(slots_for(expected)); }

  std::size_t size() const { return size_; }

  // The number of the string equal to `key`, or kAbsent; `key_of(n)` gives
  // string n (a std::string_view).
  template <class KeyOf>
  std::uint32_t find(std::string_view key, const KeyOf& key_of) const {
    const std::uint32_t h = hash(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.number == kAbsent) return kAbsent;
      if (slot.hash == h && key_of(slot.number) == key) return slot.number;
    }
  }

  // find, or numbers `key` size() and tells that it is fresh: the caller
  // then stores it, so that key_of gives it from now on.
  template <class KeyOf>
  std::pair<std::uint32_t, bool> insert(std::string_view key, const KeyOf& key_of) {
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
    const std::uint32_t h = hash(key);
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.number == kAbsent) break;
      if (slot.hash == h && key_of(slot.number) == key) return {slot.number, false};
    }
    slots_[i] = Slot{h, static_cast<std::uint32_t>(size_)};
    return {static_cast<std::uint32_t>(size_++), true};
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = kAbsent;
  };

  static std::uint32_t hash(std::string_view key) {
    const std::size_t h = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  // A power of two that keeps `n` strings under three quarters full.
  static std::size_t slots_for(std::size_t n) {
    std::size_t slots = 16;
    while (slots * 3 < n * 4 + 4) slots *= 2;
    return slots;
  }
  void rehash(std::size_t slots) {
    base::Wiped<std::vector<Slot>> old(std::move(slots_));
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    for (const Slot& slot : old) {
      if (slot.number == kAbsent) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].number != kAbsent) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  base::Wiped<std::vector<Slot>> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace corvane::engine
