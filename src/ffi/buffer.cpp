/*
 * Implements the buffers as one zeroed calloc block: a 16-byte header with a check word and the
 * size, then the data. Only the data pointer crosses the C interface. allocate writes the header,
 * and adopt, size and free find it again through header_of, which stops the process when the check
 * word is missing. free zeroes header and data together before releasing the block.
 */
#include "ffi/buffer.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/check.h"
#include "base/wipe.h"

namespace corvane::ffi {

namespace {

// In front of the data; 16 bytes, so the data keeps malloc's alignment.
struct Header {
  std::uint64_t magic;
  std::uint64_t size;
};
static_assert(sizeof(Header) == 16);

constexpr std::uint64_t kMagic = 0x636f7276616e6562ull;  // "corvaneb"

Header* header_of(std::uint8_t* data) {
  Header* h = reinterpret_cast<Header*>(data - sizeof(Header));
  if (h->magic != kMagic) base::fatal("corvane_ffi: un buffer non allocato dalla libreria è stato restituito");
  return h;
}

}  // namespace

Buffer Buffer::allocate(std::size_t size) {
  // Guards the addition below: a size within 16 bytes of SIZE_MAX would wrap the total to a tiny
  // block.
  if (size > SIZE_MAX - sizeof(Header)) throw std::bad_alloc();
  void* block = std::calloc(1, sizeof(Header) + size);
  if (block == nullptr) throw std::bad_alloc();
  auto* h = static_cast<Header*>(block);
  h->magic = kMagic;
  h->size = size;
  return Buffer(static_cast<std::uint8_t*>(block) + sizeof(Header));
}

Buffer Buffer::adopt(std::uint8_t* data) {
  if (data != nullptr) header_of(data);
  return Buffer(data);
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    // Zeroes and frees what this buffer held before taking the other's pointer; the self check
    // keeps a self-move from freeing its own data.
    free(data_);
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

std::size_t Buffer::size() const {
  return data_ == nullptr ? 0 : static_cast<std::size_t>(header_of(data_)->size);
}

std::uint8_t* Buffer::release() {
  std::uint8_t* data = data_;
  data_ = nullptr;
  return data;
}

void Buffer::free(std::uint8_t* data) {
  if (data == nullptr) return;
  Header* h = header_of(data);
  base::secure_zero(h, sizeof(Header) + static_cast<std::size_t>(h->size));
  std::free(h);
}

}  // namespace corvane::ffi
