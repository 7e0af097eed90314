// Unicode services on ICU: character properties, case mapping, NFD and the
// UTF-8 / UTF-16 helpers that the detection and engine code share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::base {

// Character properties, each the Unicode property of the same name.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// Nd only (what \d matches).
bool is_decimal_digit(char32_t c);
// Alphabetic or numeric: the "letter or digit" of the detection rules.
bool is_alnum(char32_t c);

// Full lower / upper case mapping of a whole UTF-8 string (final sigma,
// U+0130 becomes "i̇"); no normalisation. Invalid UTF-8 is mapped byte-wise
// as U+FFFD.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Whether the upper-case form of a character above ASCII holds an ASCII
// letter ("ß" gives "SS", "ﬁ" "FI", the dotless i "I", the long s "S"): for
// every other such character to_upper gives only bytes above ASCII, so an
// ASCII word is found in the upper-cased text exactly where it is found in
// the text with its ASCII letters upper-cased.
bool upper_holds_ascii(char32_t c);
// Appends to_lower(s) to `out`; characters that map one to one are lowered
// in place, so the common case builds no temporary.
void append_lower(std::string& out, std::string_view s);
// Full lower case mapping of one character taken alone (no context).
std::string lower_char(char32_t c);
// One code point for one, for comparing texts without regard to case while
// every position stays a position of the original: the simple lower-case
// mapping and then simple case folding ("İ" gives "i", "ς" gives "σ"; "ß"
// stays, since its folding to "ss" is not one for one).
char32_t fold_char(char32_t c);
// Canonical decomposition, and canonical composition after it.
std::string nfd(std::string_view s);
std::string nfc(std::string_view s);
// The full canonical decomposition of one character (itself when it has
// none), as code points.
std::u32string decompose_char(char32_t c);
// General category Mn, Mc or Me.
bool is_combining_mark(char32_t c);
// The canonical combining class (0 for a starter).
int combining_class(char32_t c);

// Whether every byte is below 0x80.
bool is_ascii(std::string_view s);
// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);
// Equal length and equal bytes after mapping A-Z onto a-z.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF
// (exactly the texts that decode_utf8 reads without U+FFFD for an error).
bool is_valid_utf8(std::string_view s);

// One decoded character: its code point and its length in bytes.
struct Utf8Char {
  char32_t cp;
  std::size_t len;
};
// The character starting at a byte above ASCII (decode_utf8's own work).
Utf8Char decode_utf8_multibyte(std::string_view s, std::size_t pos);
// Decodes the character starting at byte `pos` of valid UTF-8 text.
// On an invalid sequence returns U+FFFD with the length of the maximal
// invalid subpart (at least 1). At or beyond the end returns {0, 0}.
// Inline for the ASCII bytes most texts are made of.
inline Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {0, 0};
  const auto b = static_cast<unsigned char>(s[pos]);
  return b < 0x80 ? Utf8Char{b, 1} : decode_utf8_multibyte(s, pos);
}
// The rest of prev_char_start: the byte before `pos` above ASCII, or `pos` at 0 or past the end.
std::size_t prev_char_start_multibyte(std::string_view s, std::size_t pos);
// The start of the character that ends just before `pos` (pos > 0).
inline std::size_t prev_char_start(std::string_view s, std::size_t pos) {
  if (pos > 0 && pos <= s.size() && static_cast<unsigned char>(s[pos - 1]) < 0x80) return pos - 1;
  return prev_char_start_multibyte(s, pos);
}
// Whether `pos` is the start of a character or the end of `s`.
inline bool is_char_boundary(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos == s.size()) return true;
  if (pos > s.size()) return false;
  return (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}
// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
// Number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16_length(std::string_view s);
// UTF-8 to UTF-16; each maximal invalid subpart becomes one U+FFFD, as in
// decode_utf8, so the units of valid text match utf16_length.
std::u16string utf8_to_utf16(std::string_view s);
// UTF-16 to UTF-8; a surrogate that is not half of a high-low pair is written
// as U+FFFD (EF BF BD), so every unit maps to whole characters.
std::string utf16_to_utf8(std::u16string_view s);
// Number of characters of valid UTF-8 text: the bytes that are not
// continuation bytes.
std::size_t char_count(std::string_view s);
// The text without Unicode white space (is_white_space) at either end.
std::string_view trim_white_space(std::string_view s);
// Empty or nothing but Unicode white space.
bool is_blank(std::string_view s);

// What a message may echo of a text the caller gave (an unknown word, an
// extension): at most `max_chars` characters, cut at a character boundary
// and ended with "…" when the text is longer; each maximal invalid subpart
// becomes U+FFFD, so the excerpt is always valid UTF-8.
inline constexpr std::size_t kEchoChars = 40;
std::string echo_excerpt(std::string_view text, std::size_t max_chars = kEchoChars);

// Calls f(offset, run) for every maximal run of valid UTF-8 in `s`, so a
// regular expression is only ever handed valid text; a damaged byte is no
// word character and behaves as the edge of a run for \b.
template <class F>
void for_each_valid_run(std::string_view s, F&& f) {
  if (is_valid_utf8(s)) {
    f(std::size_t{0}, s);
    return;
  }
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const Utf8Char c = decode_utf8(s, pos);
    const bool damaged = c.cp == 0xFFFD && s.substr(pos, c.len) != "\xEF\xBF\xBD";
    pos += c.len;
    if (damaged) {
      const std::size_t bad = pos - c.len;
      if (bad > run) f(run, s.substr(run, bad - run));
      run = pos;
    }
  }
  if (run < s.size()) f(run, s.substr(run));
}

}  // namespace corvane::base
