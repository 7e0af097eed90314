// The buffers that cross the C interface in both directions: the app's
// argument buffers and the library's replies. All are allocated here, with
// their size kept in front of the data, and zeroed before they are freed:
// they carry documents, originals and passphrases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::ffi {

class Buffer {
 public:
  Buffer() = default;
  // Room for `size` bytes (zeroed); throws std::bad_alloc.
  static Buffer allocate(std::size_t size);
  // Takes back a pointer that allocate() handed out (null gives an empty
  // buffer). A pointer from anywhere else is a programming error that stops
  // the process.
  static Buffer adopt(std::uint8_t* data);

  Buffer(Buffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { free(data_); }

  std::span<std::uint8_t> bytes() const { return {data_, size()}; }
  std::size_t size() const;
  bool empty() const { return data_ == nullptr; }
  // Hands the pointer over; whoever holds it gives it back through free().
  std::uint8_t* release();

  // Zeroes and frees a pointer that allocate() handed out; null is allowed.
  static void free(std::uint8_t* data);

 private:
  explicit Buffer(std::uint8_t* data) : data_(data) {}
  std::uint8_t* data_ = nullptr;
};

}  // namespace corvane::ffi
