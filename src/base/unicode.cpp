/*
 * Unicode text handling over UTF-8 strings: character classes, case mapping, normalization,
 * decoding, validation and UTF-16 conversion. ASCII input takes hand-written fast paths, while
 * other text goes to ICU through to_icu and from_icu, which convert to and from ICU's UTF-16
 * strings. Decoding yields U+FFFD with the length of the bytes read before the sequence broke, and
 * the forward and backward walkers, trimming, counting and converters step by that length. A
 * failed normalizer lookup or normalization ends the process through fatal.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/check.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::base {

namespace {

// U+FFFD, the replacement character, stands for ill-formed bytes and for values that cannot be
// encoded.
constexpr char32_t kReplacement = 0xFFFD;

// ICU decodes ill-formed UTF-8 into U+FFFD per maximal subpart, the same
// policy as decode_utf8.
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// toUTF8String appends, so starting from an empty string leaves only u's text.
std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Continuation bytes have the pattern 10xxxxxx; for example 0xA9 & 0xC0 is 0x80.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_white_space(char32_t c) {
  // ASCII without a table look-up: its white space is exactly tab to
  // carriage return and the space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  // Above ASCII, ICU's White_Space property decides, so U+00A0 no-break space counts as white
  // space.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

// Accepts all three number categories, so a Roman numeral or superscript two is numeric here,
// while is_decimal_digit below accepts only decimal digits.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_decimal_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_alnum(char32_t c) {
  // ASCII without a table look-up: its letters and digits are exactly its
  // Alphabetic and numeric characters.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return is_alphabetic(c) || is_numeric(c);
}

std::string to_lower(std::string_view s) {
  // ASCII never needs ICU, because byte-wise lowering gives the same result as the root-locale
  // mapping.
  if (is_ascii(s)) return ascii_lower(s);
  icu::UnicodeString u = to_icu(s);
  // The root locale applies no Turkish special casing, so 'I' always lowers to 'i'.
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

void append_lower(std::string& out, std::string_view s) {
  // mark is where this call's output starts, so the fallback below can drop the partial work and
  // keep the caller's earlier contents.
  const std::size_t mark = out.size();
  for (std::size_t pos = 0; pos < s.size();) {
    // A run of ASCII bytes is lowered as a block: found eight bytes at a
    // time, appended at once, then lowered in place by a loop the compiler
    // runs on many bytes together.
    std::size_t run = pos;
    // A word with no top bit set is eight ASCII bytes. For "ABCdef" followed by the two bytes of
    // U+00E9, the one word holds 0xC3 and breaks; the byte loop stops at 6, and "abcdef" is
    // appended.
    while (run + 8 <= s.size()) {
      std::uint64_t eight;
      std::memcpy(&eight, s.data() + run, 8);
      if ((eight & 0x8080808080808080ull) != 0) break;
      run += 8;
    }
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > pos) {
      const std::size_t at = out.size();
      out.append(s.data() + pos, run - pos);
      char* lowered = out.data() + at;
      for (std::size_t i = 0; i < run - pos; ++i) {
        const char c = lowered[i];
        // Adding 'a' - 'A' (32) maps 'A' (65) to 'a' (97); every other byte gets 0.
        lowered[i] = static_cast<char>(c + ((c >= 'A' && c <= 'Z') ? ('a' - 'A') : 0));
      }
      pos = run;
      // Without this break, decode_utf8 would be asked to read at s.size().
      if (pos == s.size()) break;
    }
    const Utf8Char c = decode_utf8(s, pos);
    // U+0130 lowers to two characters and capital sigma depends on what
    // follows it; a damaged byte is left to ICU's own reading. Those take
    // the whole-string mapping.
    if (c.cp == 0x130 || c.cp == 0x3A3 || (c.cp == kReplacement && s.substr(pos, c.len) != "\xEF\xBF\xBD")) {
      // Restoring the size drops only what this call appended before the whole string is lowered
      // at once.
      out.resize(mark);
      out += to_lower(s);
      return;
    }
    // u_tolower is ICU's simple mapping: one code point in, one out.
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.cp))));
    pos += c.len;
  }
}

// True for a fixed list of non-ASCII code points, such as U+00DF, which upper-cases to "SS"; the
// ranges are inclusive.
bool upper_holds_ascii(char32_t c) {
  return c == 0xDF || c == 0x131 || c == 0x149 || c == 0x17F || c == 0x1F0 ||
         (c >= 0x1E96 && c <= 0x1E9A) || (c >= 0xFB00 && c <= 0xFB06);
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = to_icu(s);
  // The full root-locale mapping can lengthen text: U+00DF becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string lower_char(char32_t c) {
  if (c < 0x80) {
    char a = static_cast<char>(c);
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return std::string(1, a);
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  // U16_APPEND writes one unit below U+10000 and a surrogate pair above that; it flags a value
  // above U+10FFFF, which is replaced by U+FFFD.
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  if (error) {
    src[0] = static_cast<UChar>(kReplacement);
    src_len = 1;
  }
  // A full lower-case mapping yields at most three characters.
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  // An empty locale string selects ICU's root locale. If the mapping fails, the unmapped character
  // is returned instead.
  int32_t n = u_strToLower(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status)) return from_icu(icu::UnicodeString(src, src_len));
  return from_icu(icu::UnicodeString(dest, n));
}

char32_t fold_char(char32_t c) {
  // Both steps are simple mappings, so exactly one code point comes back, unlike the string
  // functions above.
  return static_cast<char32_t>(u_foldCase(u_tolower(static_cast<UChar32>(c)), U_FOLD_CASE_DEFAULT));
}

namespace {

// ICU owns these shared instances, so the reference stays valid and is never deleted here.
const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) {
    // ICU's data is linked in; without it nothing of the product works.
    fatal(std::string("tabelle Unicode non disponibili: ") + u_errorName(status));
  }
  return *n;
}

std::string normalize(std::string_view s, bool compose) {
  // NFC and NFD leave ASCII unchanged, so it is copied without ICU.
  if (is_ascii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = normalizer(compose).normalize(to_icu(s), status);
  if (U_FAILURE(status)) {
    fatal(std::string("normalizzazione Unicode fallita: ") + u_errorName(status));
  }
  return from_icu(out);
}

}  // namespace

std::u32string decompose_char(char32_t c) {
  icu::UnicodeString d;
  // No character below U+00C0 has a canonical decomposition, so ICU is skipped for them. A
  // character without one maps to itself; U+00E9 gives U+0065 U+0301.
  if (c < 0xC0 || !normalizer(false).getDecomposition(static_cast<UChar32>(c), d)) {
    return std::u32string(1, c);
  }
  std::u32string out;
  // moveIndex32 steps over surrogate pairs, so each code point is pushed once.
  for (int32_t i = 0; i < d.length(); i = d.moveIndex32(i, 1)) {
    out.push_back(static_cast<char32_t>(d.char32At(i)));
  }
  return out;
}

bool is_combining_mark(char32_t c) {
  // The mask covers the three mark categories: nonspacing, spacing and enclosing.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

int combining_class(char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)); }

std::string nfc(std::string_view s) { return normalize(s, true); }

std::string nfd(std::string_view s) { return normalize(s, false); }

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Utf8Char decode_utf8_multibyte(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need;
  char32_t cp;
  // Bounds of the second byte (Unicode table 3-7): they exclude overlong
  // forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes below 0xC2 (continuation bytes and the overlong leads 0xC0 and 0xC1) and above 0xF4
  // fall to the last branch and give U+FFFD of length 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // For example, after E0 the second byte must lie in A0..BF, so E0 80 80, an overlong NUL,
    // fails at its second byte.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A truncated sequence: the bytes read so far count as one ill-formed unit.
    if (pos + len >= s.size()) return {kReplacement, len};
    const auto b = static_cast<unsigned char>(s[pos + len]);
    const unsigned char l = k == 0 ? lo : 0x80;
    const unsigned char h = k == 0 ? hi : 0xBF;
    // The offending byte is not consumed and starts the next decode; E2 82 41 gives U+FFFD of
    // length 2, then 'A'.
    if (b < l || b > h) return {kReplacement, len};
    // For E2 82 AC: cp starts at 0x2, becomes 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len};
}

std::size_t prev_char_start_multibyte(std::string_view s, std::size_t pos) {
  if (pos == 0) return 0;
  // A position past the end is treated as the end.
  if (pos > s.size()) pos = s.size();
  std::size_t back = pos - 1;
  // Walk back over at most three continuation bytes to a lead byte whose
  // sequence ends exactly at pos; otherwise the byte before pos stands alone.
  std::size_t k = 0;
  // back > 0 stops at the start of the string, so s[0] is always left to be tried as a lead.
  while (back > 0 && k < 3 && is_continuation(static_cast<unsigned char>(s[back]))) {
    --back;
    ++k;
  }
  if (back < pos - 1) {
    Utf8Char c = decode_utf8(s, back);
    // For "a" followed by 0x80 with pos 2, back reaches 0 and decoding 'a' gives length 1, which
    // does not reach 2, so 1 is returned.
    if (back + c.len == pos) return back;
  }
  return pos - 1;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF cannot be encoded, so they are written as U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For U+00E9: 0xC0 | 0x3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// The first byte above ASCII in p[i, n), or n. Sixteen bytes are judged at
// once (their top bits), then eight, then one.
std::size_t next_non_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    // movemask gathers each byte's top bit into one 16-bit mask; its lowest set bit is the first
    // non-ASCII byte.
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
  }
#endif
  // Only on little-endian machines is the lowest set bit in the word the earliest byte in memory.
  // Dividing by 8 turns a bit index into a byte index: bit 23 is byte 2.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ULL;
      if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
    }
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  // Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
  // with the second-byte bounds of decode_utf8; a U+FFFD written out in the
  // text is valid. Whole documents pass through here, so ASCII is skipped
  // many bytes at a time, straight to the first byte above it.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (;;) {
    i = next_non_ascii(p, i, n);
    if (i >= n) return true;
    const unsigned c = p[i];
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (n - i < len) return false;
    // Only the second byte uses the tighter bounds; later bytes need the plain continuation range.
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++n;
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8(s, i);
    // Code points from U+10000 need a surrogate pair; an ill-formed unit counts as one U+FFFD.
    n += c.cp >= 0x10000 ? 2 : 1;
    i += c.len;
  }
  return n;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Char c = decode_utf8(s, i);
    if (c.cp >= 0x10000) {
      // For U+1F600: v = 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 =
      // 0xDE00.
      const char32_t v = c.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.cp));
    }
    i += c.len;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // This inverts the split in utf8_to_utf16: D83D DE00 gives back U+1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

// Counts bytes that are not continuations: an ill-formed unit of length 2 counts once, and a lone
// continuation byte is not counted.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

std::string echo_excerpt(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) {
    // The ellipsis is added only when characters remain: with max_chars 3, "abcd" gives "abc…",
    // while "abc" comes back whole. Ill-formed bytes are re-encoded as U+FFFD.
    if (chars == max_chars) return out + "\u2026";
    const Utf8Char c = decode_utf8(text, pos);
    append_utf8(out, c.cp);
    pos += c.len;
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const Utf8Char c = decode_utf8(s, 0);
    if (!is_white_space(c.cp)) break;
    s.remove_prefix(c.len);
  }
  while (!s.empty()) {
    // prev_char_start may return a start whose sequence does not end at the end of s; such a tail,
    // or a non-space one, stops the trim.
    const std::size_t back = prev_char_start(s, s.size());
    const Utf8Char c = decode_utf8(s, back);
    if (back + c.len != s.size() || !is_white_space(c.cp)) break;
    s.remove_suffix(c.len);
  }
  return s;
}

// Empty text counts as blank.
bool is_blank(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Char c = decode_utf8(s, pos);
    if (!is_white_space(c.cp)) return false;
    pos += c.len;
  }
  return true;
}

}  // namespace corvane::base
