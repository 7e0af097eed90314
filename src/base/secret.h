// Sensitive bytes (a document's values, mapping strings, folded copies of
// them) held by one owner type: a Secret overwrites its whole storage with
// zero bytes when it is destroyed, cleared, assigned over or moved from, and
// grows by copying into new storage and zeroing the old one, so no copy of
// its bytes goes back to the allocator. It reads like a const std::string.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::base {

class Secret {
 public:
  Secret() noexcept = default;
  Secret(std::string_view bytes) : s_(bytes) {}
  Secret(const char* bytes) : s_(bytes) {}
  Secret(const std::string& bytes) : s_(bytes) {}
  // Takes the string's storage; what the move leaves behind in it (a short
  // string keeps its bytes inline) is zeroed.
  Secret(std::string&& bytes) noexcept;
  Secret(const Secret& other) : s_(other.s_) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // Reading, as from a const std::string.
  const std::string& str() const noexcept { return s_; }
  std::string_view view() const noexcept { return s_; }
  operator const std::string&() const noexcept { return s_; }
  operator std::string_view() const noexcept { return s_; }
  const char* data() const noexcept { return s_.data(); }
  const char* c_str() const noexcept { return s_.c_str(); }
  std::size_t size() const noexcept { return s_.size(); }
  std::size_t capacity() const noexcept { return s_.capacity(); }
  bool empty() const noexcept { return s_.empty(); }
  char operator[](std::size_t i) const noexcept { return s_[i]; }
  std::string::const_iterator begin() const noexcept { return s_.begin(); }
  std::string::const_iterator end() const noexcept { return s_.end(); }
  std::size_t find(std::string_view what, std::size_t from = 0) const noexcept {
    return s_.find(what, from);
  }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return s_.find(c, from); }
  int compare(std::size_t pos, std::size_t n, std::string_view other) const {
    return view().substr(pos, n).compare(other);
  }

  // Writing. Growth never releases a buffer that still holds the bytes.
  // In place, within the size (a read buffer, a byte changed in a copy).
  char* data() noexcept { return s_.data(); }
  void assign(std::string_view bytes);
  void append(std::string_view bytes);
  void push_back(char c);
  Secret& operator+=(std::string_view bytes) {
    append(bytes);
    return *this;
  }
  void reserve(std::size_t n);
  void resize(std::size_t n, char fill = '\0');
  // Zeroes the whole storage and empties the value; the storage is kept.
  void clear() noexcept;

  friend bool operator==(const Secret& a, const Secret& b) noexcept { return a.s_ == b.s_; }
  // Against any text: a literal, a std::string, a view.
  template <class T>
    requires std::is_convertible_v<const T&, std::string_view>
  friend bool operator==(const Secret& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Secret& a, const Secret& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  // Makes room for `n` bytes in all, moving the bytes to new storage and
  // zeroing the old one when the current storage is too small.
  void grow_to(std::size_t n);

  std::string s_;
};

// For test expectations and failure messages: the program itself never
// writes a Secret to a stream or joins one into a plain string.
std::ostream& operator<<(std::ostream& out, const Secret& s);
std::string operator+(const Secret& a, std::string_view b);
std::string operator+(std::string_view a, const Secret& b);

// Equal when the lists hold the same bytes in the same order, whichever of
// the two string types they hold.
bool operator==(const std::vector<Secret>& a, const std::vector<std::string>& b);

// Zeroes every element and the list's own slots (spare ones included), then
// empties it; the storage is kept.
void wipe(std::vector<Secret>& list);

// The same ownership for a structured value that a `wipe(T&)` overload
// overwrites (a JSON tree): wiped when destroyed, assigned over or moved
// from.
template <class T>
class Wiped {
 public:
  Wiped() = default;
  Wiped(T value) : value_(std::move(value)) { wipe(value); }
  Wiped(Wiped&& other) noexcept : value_(std::move(other.value_)) { wipe(other.value_); }
  Wiped& operator=(Wiped&& other) noexcept {
    if (this != &other) {
      wipe(value_);
      value_ = std::move(other.value_);
      wipe(other.value_);
    }
    return *this;
  }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe(value_); }

  T& get() noexcept { return value_; }
  const T& get() const noexcept { return value_; }
  operator const T&() const noexcept { return value_; }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

 private:
  T value_;
};

}  // namespace corvane::base

template <>
struct std::hash<corvane::base::Secret> {
  std::size_t operator()(const corvane::base::Secret& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
