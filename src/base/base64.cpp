/*
 * Encodes bytes as padded standard Base64 and decodes such text strictly. `validate` checks the
 * whole text before anything is written and returns the number of symbols in its last group.
 * `base64_decode_to` then turns each earlier group of four symbols into three bytes and handles
 * the short last group separately. `base64_decode` sizes a string at three bytes per four symbols,
 * decodes into it and trims it to the returned length.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/wipe.h"

namespace corvane::base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Maps each alphabet byte to its 6-bit value (for example 'a' to 26) and every other byte, '='
// included, to kInvalid, so padding is only accepted where `validate` checks for it.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t sym(std::string_view s, std::size_t i) { return kTable[static_cast<unsigned char>(s[i])]; }

Error invalid_symbol(std::size_t offset, char c) {
  return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
              std::to_string(offset) + ".");
}

// Checks the text without producing anything, so that a refused text leaves
// no partly decoded copy behind. Returns the number of symbols in the final
// group (0 for an empty text).
Result<std::size_t> validate(std::string_view in) {
  const std::size_t n = in.size();
  const std::size_t rem = n % 4;
  // A lone trailing byte outside the alphabet (a line feed, say) is named as such.
  if (rem == 1 && in[n - 1] != kPad && sym(in, n - 1) == kInvalid) {
    return invalid_symbol(n - 1, in[n - 1]);
  }
  // Every group but the last holds four symbols and no padding.
  std::size_t body = n - rem;
  // When the length is a multiple of four, the last four bytes form the final group, so they are
  // taken out of the body: n = 8 gives body 4 and a final group at offsets 4..7, while n = 6 gives
  // body 4 and a final group at offsets 4..5.
  if (rem == 0 && body >= 4) body -= 4;
  for (std::size_t i = 0; i < body; ++i) {
    if (sym(in, i) == kInvalid) return invalid_symbol(i, in[i]);
  }
  // The last, possibly short or padded, group.
  std::size_t symbols = 0, pads = 0, first_pad = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const std::size_t i = body + k;
    if (in[i] == kPad) {
      // A group needs two symbols to give one byte, so padding in either of its first two places
      // is refused.
      if (k < 2) return invalid_symbol(i, in[i]);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    // A symbol after padding is reported at the offset of the first '='.
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    if (sym(in, i) == kInvalid) return invalid_symbol(i, in[i]);
    ++symbols;
  }
  // For "QUJDR", body 4 plus one symbol gives "Invalid input length: 5".
  if (n != 0 && symbols < 2) return fail("Invalid input length: " + std::to_string(body + symbols));
  // Unpadded text fails here: "QQ" has two symbols and no padding, and 2 % 4 != 0.
  if ((symbols + pads) % 4 != 0) return fail("Invalid padding");
  if (symbols > 0) {
    std::uint32_t bits = 0;
    // Symbol k fills bits 31-6k down to 26-6k. Two symbols carry one byte, so the mask 0x00FFFFFF
    // must find zeros: for "QR==", 'R' is 17 and its low bit lands inside the mask, giving
    // "Invalid last symbol 82, offset 1.". With four symbols, bytes is 3, the mask is 0xFF and no
    // bit can fall in it.
    for (std::size_t k = 0; k < symbols; ++k) bits |= std::uint32_t{sym(in, body + k)} << (26 - 6 * k);
    const std::size_t bytes = symbols * 6 / 8;
    const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
    if ((bits & unused) != 0) {
      const std::size_t last = body + symbols - 1;
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[last])) +
                  ", offset " + std::to_string(last) + ".");
    }
  }
  return symbols;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const std::size_t left = bytes.size() - i;
  // One leftover byte gives two symbols and "==", two give three and "=": "M" (77) becomes "TQ==".
  if (left > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 0x3F] : kPad);
    out.push_back(kPad);
  }
  return out;
}

Result<std::size_t> base64_decode_to(std::string_view text, char* out) {
  Result<std::size_t> checked = validate(text);
  if (!checked) return std::move(checked).take_error();
  const std::size_t last_symbols = *checked;
  // Every group but the last holds four symbols (validated above); the last
  // one holds last_symbols of them, followed by padding or the end.
  const std::size_t groups = text.empty() ? 0 : (text.size() - 1) / 4;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out;
  std::uint32_t v = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    v = std::uint32_t{kTable[in[0]]} << 18 | std::uint32_t{kTable[in[1]]} << 12 |
        std::uint32_t{kTable[in[2]]} << 6 | kTable[in[3]];
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  if (last_symbols > 0) {
    v = 0;
    // The whole final group is read into v before any of its bytes are written, which keeps
    // in-place decoding sound for this group too.
    for (std::size_t k = 0; k < last_symbols; ++k) v |= std::uint32_t{kTable[in[k]]} << (18 - 6 * k);
    // Two symbols give 1 byte, three give 2 and four give 3.
    const std::size_t bytes = last_symbols - 1;
    for (std::size_t k = 0; k < bytes; ++k) o[k] = static_cast<char>(v >> (16 - 8 * k));
    o += bytes;
  }
  // Clears the last decoded bits held in v.
  secure_zero(&v, sizeof v);
  return static_cast<std::size_t>(o - out);
}

Result<std::string> base64_decode(std::string_view text) {
  // "TQ==" allocates 3 bytes here and is trimmed to 1.
  std::string out(text.size() / 4 * 3, '\0');
  Result<std::size_t> n = base64_decode_to(text, out.data());
  if (!n) return std::move(n).take_error();
  out.resize(*n);
  return out;
}

}  // namespace corvane::base
