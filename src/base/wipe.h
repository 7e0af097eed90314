// Overwriting sensitive copies (replaced values, mapping strings, withheld
// output) with zero bytes over their whole reserved capacity before release.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::base {

// Zeroes every byte of the string's storage (inline buffer included), then
// clears it. The compiler may not elide the writes.
void wipe(std::string& s);
// Wipes every string, then the list's own reserved storage.
void wipe(std::vector<std::string>& list);
// Zeroes raw memory in a way the optimiser keeps.
void secure_zero(void* p, std::size_t n);

// Empties a list of plain values (bytes, pixels, samples, character boxes)
// and zeroes its whole storage, the spare capacity included; the storage is
// kept.
template <class T>
  requires std::is_trivially_destructible_v<T>
void wipe(std::vector<T>& v) {
  v.clear();
  secure_zero(static_cast<void*>(v.data()), v.capacity() * sizeof(T));
}

// Lists of such lists (a page's lines of characters): every inner list is
// wiped, then the outer one emptied.
template <class T>
  requires std::is_trivially_destructible_v<T>
void wipe(std::vector<std::vector<T>>& lists) {
  for (std::vector<T>& list : lists) wipe(list);
  lists.clear();
}

// Wipes the referenced string when the scope ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { wipe(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

// Appends bytes to a string that holds sensitive text; when it must grow, the
// old buffer is zeroed instead of being handed back to the allocator as is.
void append_wiping(std::string& out, std::string_view bytes);

// Runs a clean-up when the scope ends, on every path (failures and
// exceptions included).
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

}  // namespace corvane::base
