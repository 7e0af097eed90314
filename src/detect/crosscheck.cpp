#include "detect/crosscheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "base/regex.h"
#include "base/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::detect {
namespace {

// A capital followed by letters and apostrophes; no word boundary, so a name
// glued to lower-case letters (dell'Acqua) yields the capitalised part.
const base::Regex& name_word_regex() {
  static const base::Regex re = base::Regex::must("\\p{Lu}[\\p{L}'’]+");
  return re;
}

bool is_ascii_name_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
}

// Whether a byte is a capital A to Z or above ASCII: a word can begin only at
// such a byte, and a text is mostly runs of others.
bool may_begin_word(unsigned char c) { return c >= 0x80 || (c >= 'A' && c <= 'Z'); }

// The first byte of [pos, to) that may begin a word, `to` when none. Sixteen
// bytes are judged at once: a byte's top bit marks one above ASCII, and the
// byte plus 0x3F falls below -102 (as a signed byte) exactly from "A" to "Z".
std::size_t next_word_byte(const unsigned char* p, std::size_t pos, std::size_t to) {
#if defined(__SSE2__)
  const __m128i shift = _mm_set1_epi8(0x3F);
  const __m128i bound = _mm_set1_epi8(-102);
  for (; pos + 16 <= to; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const __m128i capital = _mm_cmplt_epi8(_mm_add_epi8(v, shift), bound);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, capital)));
    if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  while (pos < to && !may_begin_word(p[pos])) ++pos;
  return pos;
}

// The characters of two bytes led by 0xC2 to 0xC9 (U+0080 to U+027F: the
// accented Latin letters, the no-break space, the angle quotes) that the
// expression takes for a capital, judged by the expression itself once. A
// word never begins at any other of them, so the scan steps over it instead
// of asking the expression.
constexpr char32_t kTwoByteTableEnd = 0x280;
const std::array<bool, kTwoByteTableEnd>& two_byte_capitals() {
  static const std::array<bool, kTwoByteTableEnd> table = [] {
    std::array<bool, kTwoByteTableEnd> t{};
    const base::Regex capital = base::Regex::must("\\p{Lu}");
    std::string s;
    for (char32_t c = 0x80; c < kTwoByteTableEnd; ++c) {
      s.clear();
      base::append_utf8(s, c);
      const auto m = capital.find_span(s, 0);
      t[c] = m && m->first == 0;
    }
    return t;
  }();
  return table;
}

}  // namespace

// ASCII is read directly (a capital is A to Z, the letters and the
// apostrophe are those of ASCII), and so are the two-byte characters that are
// not capitals; from any other byte above ASCII on, where the expression has
// to judge, the next match is the expression's own.
std::vector<WordSpan> name_words(std::string_view text) { return name_words(text, 0, text.size()); }

std::vector<WordSpan> name_words(std::string_view text, std::size_t from, std::size_t to) {
  std::vector<WordSpan> words;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t pos = from;
  while (pos < to) {
    pos = next_word_byte(bytes, pos, to);
    if (pos == to) break;
    const unsigned char c = at(pos);
    if (c >= 0xC2 && c <= 0xC9 && pos + 1 < text.size() && (at(pos + 1) & 0xC0) == 0x80 &&
        !two_byte_capitals()[((c & 0x1Fu) << 6) | (at(pos + 1) & 0x3Fu)]) {
      pos += 2;
      continue;
    }
    if (c < 0x80) {  // a capital A to Z
      std::size_t end = pos + 1;
      while (end < text.size() && at(end) < 0x80 && is_ascii_name_letter(at(end))) ++end;
      if (end == text.size() || at(end) < 0x80) {
        // The run ends at an ASCII byte outside the class, or at the end.
        if (end > pos + 1) words.push_back({pos, end});
        pos = end;
        continue;
      }
    }
    const auto m = name_word_regex().find_span(text, pos);
    if (!m || m->first >= to) break;
    words.push_back({m->first, m->second});
    pos = m->second;
  }
  return words;
}

namespace {

std::string_view word_text(std::string_view text, WordSpan w) {
  return text.substr(w.start, w.end - w.start);
}

void push_crosscheck_finding(std::vector<Finding>& out, std::string_view text, std::size_t start,
                             std::size_t end) {
  out.push_back(make_finding(FindingSource::Validato, std::string(CROSSCHECK_RULE), text, start,
                             end, CROSSCHECK_SCORE, EntityKind::Persona));
}

// A code of three bytes packed in order; a code of any other length (no
// word gives one) packs to kNoCode, which no set holds.
constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;
std::uint32_t pack_code(std::string_view code) {
  if (code.size() != 3) return kNoCode;
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[i]));
  };
  return b(0) | (b(1) << 8) | (b(2) << 16);
}
std::uint64_t pair_key(std::uint32_t surname_code, std::uint32_t name_code) {
  return (static_cast<std::uint64_t>(surname_code) << 32) | name_code;
}

bool is_cf_vowel(unsigned char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

// The codes of a word of ASCII bytes, as cf_surname_code and cf_name_code
// give them, without their decomposition and lists: ASCII has nothing to
// decompose, and its letters are consonants unless A E I O U. Nothing when
// a byte is above ASCII.
std::optional<WordCodes> ascii_word_codes(std::string_view word) {
  // The first four consonants and the first three vowels are all a code reads.
  unsigned char consonants[4];
  unsigned char vowels[3];
  std::size_t nc = 0, nv = 0;
  for (const char ch : word) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::nullopt;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') continue;
    if (is_cf_vowel(c)) {
      if (nv < 3) vowels[nv++] = c;
    } else if (nc < 4) {
      consonants[nc++] = c;
    }
  }
  // Consonants, then vowels, then X, the first three.
  std::uint32_t first_three = 0;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < nc && taken < 3; ++i) first_three |= std::uint32_t{consonants[i]} << (8 * taken++);
  for (std::size_t i = 0; i < nv && taken < 3; ++i) first_three |= std::uint32_t{vowels[i]} << (8 * taken++);
  while (taken < 3) first_three |= std::uint32_t{'X'} << (8 * taken++);
  const std::uint32_t name = nc >= 4 ? consonants[0] | (std::uint32_t{consonants[2]} << 8) |
                                           (std::uint32_t{consonants[3]} << 16)
                                     : first_three;
  return WordCodes{first_three, name};
}

// The bit of a packed code of three capitals A to Z, or none.
std::optional<std::size_t> code_bit(std::uint32_t packed) {
  std::size_t index = 0;
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t c = (packed >> (8 * k)) & 0xFF;
    if (c < 'A' || c > 'Z') return std::nullopt;
    index = index * 26 + (c - 'A');
  }
  if ((packed >> 24) != 0) return std::nullopt;
  return index;
}

}  // namespace

bool blank_gap(std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to || to > text.size() || to - from > 3) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

WordCodes word_codes(std::string_view word) {
  if (std::optional<WordCodes> ascii = ascii_word_codes(word)) return *ascii;
  return {pack_code(cf_surname_code(word)), pack_code(cf_name_code(word))};
}

namespace {

bool is_plain_code(std::string_view s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

std::optional<WordCodes> cf_code_halves(std::string_view code) {
  if (is_plain_code(code)) {
    // Sixteen capitals and digits are their own compacted form, checked in
    // place; parse_cf_codes reads the first three and next three characters
    // of a code that checks.
    if (!cf_compact_check_ok(code)) return std::nullopt;
    return WordCodes{pack_code(code.substr(0, 3)), pack_code(code.substr(3, 3))};
  }
  const std::optional<CfCodes> c = parse_cf_codes(code);
  if (!c) return std::nullopt;
  return WordCodes{pack_code(c->surname_code), pack_code(c->name_code)};
}

bool pair_matches_cf(std::string_view text, std::span<const CfCodes> codes, WordSpan first,
                     WordSpan second) {
  if (!blank_gap(text, first.end, second.start)) return false;
  const std::string_view a = word_text(text, first);
  const std::string_view b = word_text(text, second);
  for (const CfCodes& c : codes) {
    if (cf_codes_match(c, a, b) || cf_codes_match(c, b, a)) return true;
  }
  return false;
}

void CfNameCheck::CodeBits::add(std::uint32_t packed) {
  if (const std::optional<std::size_t> bit = code_bit(packed)) bits_[*bit / 64] |= std::uint64_t{1} << (*bit % 64);
}

bool CfNameCheck::CodeBits::has(std::uint32_t packed) const {
  const std::optional<std::size_t> bit = code_bit(packed);
  return bit && (bits_[*bit / 64] >> (*bit % 64) & 1) != 0;
}

CfNameCheck::CfNameCheck(std::span<const Finding* const> strong_cf) {
  // Only the surname and name codes take part in the match, so a code written
  // many times (a roster, a spreadsheet) is looked up once, and each word's
  // codes are built once instead of once per code of the text.
  for (const Finding* f : strong_cf) {
    if (f == nullptr) continue;
    if (const std::optional<WordCodes> c = cf_code_halves(f->text)) {
      // A word's codes are three letters each: codes of another length
      // never match one.
      const std::uint32_t surname = c->surname_code;
      const std::uint32_t name = c->name_code;
      // A word's codes are three capitals A to Z (X filling in): codes of
      // other bytes never match one.
      if (!code_bit(surname) || !code_bit(name)) continue;
      wanted_.push_back(pair_key(surname, name));
      surname_codes_.add(surname);
      name_codes_.add(name);
    }
  }
  std::sort(wanted_.begin(), wanted_.end());
  wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
}

void CfNameCheck::persons(std::string_view text, std::size_t from, std::size_t to,
                          std::vector<Finding>& pairs, std::vector<Finding>& triples) const {
  if (wanted_.empty()) return;
  // The two halves alone rule out almost every pair before the pairs are searched.
  auto matches = [this](const WordCodes& name, const WordCodes& surname) {
    return surname_codes_.has(surname.surname_code) && name_codes_.has(name.name_code) &&
           std::binary_search(wanted_.begin(), wanted_.end(),
                              pair_key(surname.surname_code, name.name_code));
  };

  const std::vector<WordSpan> words = name_words(text, from, to);
  const std::size_t n = words.size();

  // gap[i]: words i and i+1 are joined by a blank gap. Only such words can be
  // part of a name, so only their codes are built.
  std::vector<char> gap(n, 0);
  for (std::size_t i = 0; i + 1 < n; ++i) gap[i] = blank_gap(text, words[i].end, words[i + 1].start);
  std::vector<WordCodes> codes(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (gap[i] || (i > 0 && gap[i - 1])) codes[i] = word_codes(word_text(text, words[i]));
  }

  // pair[i]: words i and i+1 match as a name in one order or the other.
  std::vector<char> pair(n, 0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    pair[i] = gap[i] && (matches(codes[i], codes[i + 1]) || matches(codes[i + 1], codes[i]));
    if (pair[i]) push_crosscheck_finding(pairs, text, words[i].start, words[i + 1].end);
  }

  std::string joined;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (!gap[i] || !gap[i + 1]) continue;
    // A pair already reported covers these words; the triple would only repeat it.
    if (pair[i] || pair[i + 1]) continue;
    const WordCodes& w1 = codes[i];
    const WordCodes& w3 = codes[i + 2];
    // A single word of the triple must give its half of some code before the
    // joined words are worth building codes for.
    const bool w3_surname = surname_codes_.has(w3.surname_code);
    const bool w3_name = name_codes_.has(w3.name_code);
    const bool w1_surname = surname_codes_.has(w1.surname_code);
    const bool w1_name = name_codes_.has(w1.name_code);
    if (!w3_surname && !w3_name && !w1_surname && !w1_name) continue;
    // The codes come from letters only, so the words are joined without a gap.
    joined.assign(word_text(text, words[i])).append(word_text(text, words[i + 1]));
    const WordCodes a = word_codes(joined);
    joined.assign(word_text(text, words[i + 1])).append(word_text(text, words[i + 2]));
    const WordCodes b = word_codes(joined);
    if ((w3_surname && matches(a, w3)) || (w3_name && matches(w3, a)) ||
        (w1_surname && matches(b, w1)) || (w1_name && matches(w1, b))) {
      push_crosscheck_finding(triples, text, words[i].start, words[i + 2].end);
    }
  }
}

std::vector<Finding> crosscheck_cf_names(std::string_view text,
                                         std::span<const Finding* const> strong_cf) {
  std::vector<Finding> out;
  std::vector<Finding> triples;
  CfNameCheck(strong_cf).persons(text, 0, text.size(), out, triples);
  out.insert(out.end(), std::make_move_iterator(triples.begin()), std::make_move_iterator(triples.end()));
  return out;
}

}  // namespace corvane::detect
