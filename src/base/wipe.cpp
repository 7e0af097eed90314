#include "base/wipe.h"

#include <algorithm>

#include <string.h>  // explicit_bzero

namespace corvane::base {

void secure_zero(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  // explicit_bzero is documented never to be optimised away, even when the
  // memory is not read again before it is released.
  explicit_bzero(p, n);
}

void wipe(std::string& s) {
  // Growing to the capacity never reallocates, and makes the whole buffer
  // (the inline one of a short string too) addressable as characters.
  s.resize(s.capacity());
  secure_zero(s.data(), s.size());
  s.clear();
}

void wipe(std::vector<std::string>& list) {
  for (std::string& s : list) wipe(s);
  list.clear();
  // Slots beyond the size may still hold the inline buffers of strings that
  // were removed earlier; no object lives in them now, so zero them raw.
  secure_zero(static_cast<void*>(list.data()), list.capacity() * sizeof(std::string));
}

void append_wiping(std::string& out, std::string_view bytes) {
  if (out.size() + bytes.size() > out.capacity()) {
    std::string grown;
    grown.reserve(std::max(out.capacity() * 2, out.size() + bytes.size()));
    grown.append(out);
    wipe(out);
    out.swap(grown);
  }
  out.append(bytes);
}

}  // namespace corvane::base
