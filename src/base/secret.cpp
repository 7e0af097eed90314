#include "base/secret.h"

#include <algorithm>
#include <ostream>

#include "base/wipe.h"

namespace corvane::base {

Secret::Secret(std::string&& bytes) noexcept : s_(std::move(bytes)) { wipe(bytes); }

Secret::Secret(Secret&& other) noexcept : s_(std::move(other.s_)) { wipe(other.s_); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) assign(other.view());
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this == &other) return *this;
  wipe(s_);
  // A move may hand this storage over to `other` (long strings swap their
  // buffers) or copy a short one: zeroing `other` afterwards covers both.
  s_ = std::move(other.s_);
  wipe(other.s_);
  return *this;
}

Secret::~Secret() { wipe(s_); }

void Secret::grow_to(std::size_t n) {
  if (n <= s_.capacity()) return;
  std::string grown;
  grown.reserve(std::max(s_.capacity() * 2, n));
  grown.append(s_);
  wipe(s_);
  s_.swap(grown);
}

void Secret::assign(std::string_view bytes) {
  wipe(s_);
  grow_to(bytes.size());
  s_.append(bytes);
}

void Secret::append(std::string_view bytes) {
  grow_to(s_.size() + bytes.size());
  s_.append(bytes);
}

void Secret::push_back(char c) {
  grow_to(s_.size() + 1);
  s_.push_back(c);
}

void Secret::reserve(std::size_t n) { grow_to(n); }

void Secret::resize(std::size_t n, char fill) {
  grow_to(n);
  if (n < s_.size()) {
    // The cut tail must not stay readable in the storage beyond the size.
    secure_zero(s_.data() + n, s_.size() - n);
  }
  s_.resize(n, fill);
}

void Secret::clear() noexcept { wipe(s_); }

std::ostream& operator<<(std::ostream& out, const Secret& s) { return out << s.view(); }

std::string operator+(const Secret& a, std::string_view b) {
  std::string out(a.view());
  out.append(b);
  return out;
}

std::string operator+(std::string_view a, const Secret& b) {
  std::string out(a);
  out.append(b.view());
  return out;
}

bool operator==(const std::vector<Secret>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Secret& x, const std::string& y) { return x.view() == y; });
}

void wipe(std::vector<Secret>& list) {
  list.clear();
  // The slots of destroyed elements keep only their own wiped storage and
  // bookkeeping; zero them raw like the strings' lists.
  secure_zero(static_cast<void*>(list.data()), list.capacity() * sizeof(Secret));
}

}  // namespace corvane::base
