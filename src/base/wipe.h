// Overwriting sensitive copies (replaced values, mapping strings, withheld
// output) with zero bytes over their whole reserved capacity before release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::base {

// Zeroes every byte of the string's storage (inline buffer included), then
// clears it. The compiler may not elide the writes.
void wipe(std::string& s);
void wipe(std::vector<std::uint8_t>& v);
void wipe(std::vector<char>& v);
// Wipes every string, then the list's own reserved storage.
void wipe(std::vector<std::string>& list);
// Zeroes raw memory in a way the optimiser keeps.
void secure_zero(void* p, std::size_t n);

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

}  // namespace corvane::base
