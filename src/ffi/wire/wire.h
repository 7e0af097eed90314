// The byte encoding between the desktop app and the engine library: values
// written one after another with no alignment, padding or names. Numbers are
// in host byte order; lengths and counts are unsigned 32-bit numbers that the
// reading side takes as signed, so each stays below 2^31. This header is
// shared by the library and the app's client and needs only the standard
// library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace corvane::ffi::wire {

static_assert(std::endian::native == std::endian::little,
              "the engine library and the app agree on host byte order, little-endian here");

// The largest length or count either side writes.
inline constexpr std::size_t kMaxLength = 0x7FFFFFFF;

// The first byte of every reply.
enum class Tag : std::uint8_t {
  Ok = 0,        // the encoded result follows
  Error = 1,     // the function's own error value follows
  Abnormal = 3,  // a String with the message of a failure inside the library
};

// The result of a function that answers nothing.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

// Writes values into a buffer of known size, or, built without one, only
// counts the bytes they need: a call is encoded twice, once to measure and
// once into a buffer of exactly that size, so nothing is copied or regrown.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::span<std::uint8_t> out) : out_(out.data()), capacity_(out.size()) {}

  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_u8(std::uint8_t v) { put_raw(&v, 1); }
  void put_u32(std::uint32_t v) { put_raw(&v, 4); }
  void put_f32(float v) { put_raw(&v, 4); }
  void put_u64(std::uint64_t v) { put_raw(&v, 8); }
  // A length or a count; one of 2^31 or more fails the writer.
  void put_length(std::size_t n) {
    if (n > kMaxLength) {
      failed_ = true;
      return;
    }
    put_u32(static_cast<std::uint32_t>(n));
  }
  // A length, then the bytes.
  void put_bytes(std::string_view bytes) {
    put_length(bytes.size());
    if (!failed_) put_raw(bytes.data(), bytes.size());
  }
  void put_raw(const void* data, std::size_t n) {
    if (failed_) return;
    if (out_ != nullptr) {
      if (n > capacity_ - size_) {
        failed_ = true;  // more than was measured
        return;
      }
      if (n > 0) std::memcpy(out_ + size_, data, n);
    }
    size_ += n;
  }

  // Bytes written (or counted) so far.
  std::size_t size() const { return size_; }
  // A length or count did not fit, or more was written than measured.
  bool failed() const { return failed_; }

 private:
  std::uint8_t* out_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool failed_ = false;
};

// Reads values with every count and length checked against the bytes that
// remain, so no caller allocates on a count the input has not paid for. The
// first failure is kept, with the byte offset where it happened, as an
// Italian phrase the caller puts after its own prefix.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  bool get_bool(bool& v) {
    std::uint8_t b = 0;
    if (!get_raw(&b, 1)) return false;
    v = b != 0;
    return true;
  }
  bool get_u8(std::uint8_t& v) { return get_raw(&v, 1); }
  bool get_u32(std::uint32_t& v) { return get_raw(&v, 4); }
  bool get_f32(float& v) { return get_raw(&v, 4); }
  bool get_u64(std::uint64_t& v) { return get_raw(&v, 8); }

  // A length, then a view of that many bytes of the input.
  bool get_bytes(std::string_view& out) {
    const std::size_t at = pos_;
    std::size_t n = 0;
    if (!get_length(n)) return false;
    if (n > remaining()) {
      return fail("lunghezza " + std::to_string(n) + " oltre la fine dei dati al byte " +
                  std::to_string(at));
    }
    out = std::string_view(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return true;
  }

  // A count of elements that take at least `min_size` bytes each: refused
  // when the remaining bytes cannot hold that many.
  bool get_count(std::size_t& n, std::size_t min_size) {
    const std::size_t at = pos_;
    if (!get_length(n)) return false;
    if (min_size > 0 && n > remaining() / min_size) {
      return fail("numero di elementi " + std::to_string(n) + " impossibile per i " +
                  std::to_string(remaining()) + " byte rimasti al byte " + std::to_string(at));
    }
    return true;
  }

  // Records a failure (the first one stays) and returns false.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  // Fails unless every byte was read.
  bool finish() {
    if (!error_.empty()) return false;
    if (pos_ != in_.size()) {
      return fail(std::to_string(in_.size() - pos_) + " byte in eccesso dopo il byte " +
                  std::to_string(pos_));
    }
    return true;
  }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  const std::string& error() const { return error_; }

 private:
  bool get_raw(void* out, std::size_t n) {
    if (!error_.empty()) return false;
    if (n > remaining()) return fail("dati troncati al byte " + std::to_string(pos_));
    std::memcpy(out, in_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // Written unsigned, read as signed 32-bit: 2^31 and above is negative.
  bool get_length(std::size_t& n) {
    const std::size_t at = pos_;
    std::uint32_t raw = 0;
    if (!get_u32(raw)) return false;
    if (raw > kMaxLength) return fail("lunghezza negativa al byte " + std::to_string(at));
    n = raw;
    return true;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace corvane::ffi::wire
