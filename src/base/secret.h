// Sensitive bytes (a document's values, mapping strings, folded copies of
// them) held by one owner type: a Secret overwrites its whole storage with
// zero bytes when it is destroyed, cleared, assigned over or moved from, and
// grows by copying into new storage and zeroing the old one, so no copy of
// its bytes goes back to the allocator. It reads like a const std::string.
// Wiped<T> gives the same ownership to other values: a structured one (a
// JSON tree), and a list of plain values (pixels, samples, key bytes).
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/wipe.h"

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
// from. A list of plain values has a form of its own, below.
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

// A list of plain values that show a document's content (a page's pixels,
// a model's input samples, key bytes): its whole storage is zeroed when it is
// destroyed, cleared, assigned over or moved from, a cut tail is zeroed, and
// it grows by copying into new storage and zeroing the old one, so no copy of
// its values goes back to the allocator. It reads and writes in place like a
// std::vector, and a sized one starts filled with zeros. A copy is a Wiped
// list of its own.
template <class T>
  requires std::is_trivially_destructible_v<T>
class Wiped<std::vector<T>> {
 public:
  using value_type = T;

  Wiped() noexcept = default;
  explicit Wiped(std::size_t n, const T& fill = T{}) : v_(n, fill) {}
  // As for std::vector, braces hold the values: {n} is one value, not n.
  Wiped(std::initializer_list<T> values) : v_(values) {}
  // A moved std::vector hands over its storage whole: nothing stays behind.
  Wiped(std::vector<T>&& values) noexcept : v_(std::move(values)) {}
  Wiped(Wiped&& other) noexcept : v_(std::move(other.v_)) {}
  Wiped& operator=(Wiped&& other) noexcept {
    if (this != &other) {
      wipe(v_);
      v_ = std::move(other.v_);
      wipe(other.v_);
    }
    return *this;
  }
  Wiped(const Wiped& other) : v_(other.v_) {}
  Wiped& operator=(const Wiped& other) {
    if (this != &other) {
      wipe(v_);
      grow_to(other.size());
      v_.insert(v_.end(), other.v_.begin(), other.v_.end());
    }
    return *this;
  }
  ~Wiped() { wipe(v_); }

  T* data() noexcept { return v_.data(); }
  const T* data() const noexcept { return v_.data(); }
  std::size_t size() const noexcept { return v_.size(); }
  std::size_t capacity() const noexcept { return v_.capacity(); }
  bool empty() const noexcept { return v_.empty(); }
  T& operator[](std::size_t i) noexcept { return v_[i]; }
  const T& operator[](std::size_t i) const noexcept { return v_[i]; }
  T* begin() noexcept { return v_.data(); }
  T* end() noexcept { return v_.data() + v_.size(); }
  const T* begin() const noexcept { return v_.data(); }
  const T* end() const noexcept { return v_.data() + v_.size(); }
  T& front() noexcept { return v_.front(); }
  T& back() noexcept { return v_.back(); }
  const T& front() const noexcept { return v_.front(); }
  const T& back() const noexcept { return v_.back(); }
  const std::vector<T>& get() const noexcept { return v_; }
  operator const std::vector<T>&() const noexcept { return v_; }
  friend bool operator==(const Wiped& a, const Wiped& b) noexcept { return a.v_ == b.v_; }

  // Growth never releases storage that still holds the values.
  void assign(std::size_t n, const T& value) {
    wipe(v_);
    grow_to(n);
    v_.assign(n, value);
  }
  void reserve(std::size_t n) { grow_to(n); }
  void resize(std::size_t n, const T& fill = T{}) {
    const std::size_t old = v_.size();
    grow_to(n);
    v_.resize(n, fill);
    // The cut tail must not stay readable in the storage beyond the size.
    if (n < old) secure_zero(static_cast<void*>(v_.data() + n), (old - n) * sizeof(T));
  }
  void push_back(const T& value) { emplace_back(value); }
  // Puts the values before `at`, a position in this list.
  void insert(const T* at, std::initializer_list<T> values) {
    const auto index = static_cast<std::ptrdiff_t>(at - data());
    grow_to(v_.size() + values.size());
    v_.insert(v_.begin() + index, values);
  }
  void insert(const T* at, std::span<const T> values) {
    const auto index = static_cast<std::ptrdiff_t>(at - data());
    grow_to(v_.size() + values.size());
    v_.insert(v_.begin() + index, values.begin(), values.end());
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (v_.size() == v_.capacity()) {
      // Made first: the arguments may refer into the storage about to go.
      T value(std::forward<Args>(args)...);
      grow_to(v_.size() + 1);
      return v_.emplace_back(std::move(value));
    }
    return v_.emplace_back(std::forward<Args>(args)...);
  }
  // Zeroes the whole storage and empties the list; the storage is kept.
  void clear() noexcept { wipe(v_); }

 private:
  // Makes room for `n` values in all, moving them to new storage and zeroing
  // the old one when the current storage is too small.
  void grow_to(std::size_t n) {
    if (n <= v_.capacity()) return;
    std::vector<T> grown;
    grown.reserve(std::max(v_.capacity() * 2, n));
    grown.insert(grown.end(), v_.begin(), v_.end());
    wipe(v_);
    v_.swap(grown);
  }

  std::vector<T> v_;
};

}  // namespace corvane::base

template <>
struct std::hash<corvane::base::Secret> {
  std::size_t operator()(const corvane::base::Secret& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
