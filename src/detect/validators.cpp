/*
 * Checks whether a candidate string is a well-formed codice fiscale, partita IVA, IBAN or card
 * number by its checksum, and derives codice fiscale parts and three-letter name codes. Most entry
 * points first pass their input through compact_upper, so blanks, hyphens, full stops and case do
 * not matter. Codice fiscale text is then turned into code points by to_chars and judged by
 * cf_chars_ok, which the repair path also calls once for each candidate reading. No state is kept
 * between calls; the only shared data are the constant tables at the top.
 */
#include "detect/validators.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace corvane::detect {
namespace {

// Month letters in order: the index plus one is the month, so 'A' is 1, 'E' (index 4) is 5 and 'T'
// is 12.
constexpr std::string_view kMonthLetters = "ABCDEHLMPRST";
// The index of an omocodia letter is the digit it stands for: 'L' is 0, 'Q' is 4, 'V' is 9.
constexpr std::string_view kOmocodiaLetters = "LMNPQRSTUV";
constexpr std::string_view kVowels = "AEIOU";
// Padding for a name with fewer than three letters; first_three cuts it back to three characters.
constexpr std::string_view kFiller = "XXX";

// Character positions of a codice fiscale that hold digits (or omocodia letters).
constexpr std::array<std::size_t, 7> kCfDigitPositions = {6, 7, 9, 10, 12, 13, 14};

// Published odd-place values of the codice fiscale check character, for A..Z;
// a digit d at an odd place counts as the letter 'A' + d.
constexpr std::array<int, 26> kOddPlace = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                           20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};

struct IbanCountry {
  std::string_view country;
  std::size_t length;
};
// A country missing from this table gets no length check in validate_iban, only the MOD 97 test.
constexpr std::array<IbanCountry, 16> kIbanCountryLengths = {{
    {"IT", 27}, {"SM", 27}, {"VA", 22}, {"FR", 27}, {"MC", 27}, {"DE", 22}, {"ES", 24}, {"PT", 25},
    {"CH", 21}, {"AT", 20}, {"BE", 16}, {"NL", 18}, {"LU", 20}, {"IE", 22}, {"GB", 22}, {"SI", 19},
}};

bool is_upper_ascii(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_digit_ascii(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_cf_digit_position(std::size_t i) {
  for (std::size_t p : kCfDigitPositions) {
    if (p == i) return true;
  }
  return false;
}

// Decodes UTF-8 one character at a time, advancing by the length base::decode_utf8 reports; the
// byte count reserved is an upper bound on the number of characters.
std::u32string to_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto ch = base::decode_utf8(s, i);
    out.push_back(ch.cp);
    i += ch.len;
  }
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) base::append_utf8(out, c);
  return out;
}

// Check of an already compacted code, one character per element: code
// points, or bytes of a code known to be ASCII.
template <typename Char>
bool cf_chars_ok(std::basic_string_view<Char> s) {
  // Length is counted in elements, so with code points an accented letter is one character that
  // fails its class test, rather than several bytes that shift the later positions.
  if (s.size() != 16) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const auto c = static_cast<char32_t>(s[i]);
    bool ok;
    // Digit positions take a digit or an omocodia letter, position 8 takes a month letter, and
    // every other position takes an upper-case ASCII letter.
    if (is_cf_digit_position(i)) {
      ok = omocodia_digit(c).has_value();
    } else if (i == 8) {
      // The c < 0x80 test comes before the narrowing cast; without it U+0145 would be cut to 0x45,
      // 'E', and pass as a month.
      ok = c < 0x80 && kMonthLetters.find(static_cast<char>(c)) != std::string_view::npos;
    } else {
      ok = is_upper_ascii(c);
    }
    if (!ok) return false;
  }
  // Positions 9 and 10 already passed omocodia_digit above, so both dereferences hold a value.
  // Women's days have 40 added, so 45 is day 5, while 32 to 40 are refused.
  const int day = *omocodia_digit(s[9]) * 10 + *omocodia_digit(s[10]);
  if (!((day >= 1 && day <= 31) || (day >= 41 && day <= 71))) return false;
  int sum = 0;
  // The first 15 characters feed the check. Even indexes (the odd places when counting from one)
  // go through kOddPlace, and odd indexes add their plain value: digits 0-9, letters 0-25 from
  // 'A'. An omocodia letter counts as a letter here.
  for (std::size_t i = 0; i < 15; ++i) {
    const auto c = static_cast<char32_t>(s[i]);
    const int value = is_digit_ascii(c) ? static_cast<int>(c - U'0') : static_cast<int>(c - U'A');
    sum += (i % 2 == 0) ? kOddPlace[static_cast<std::size_t>(value)] : value;
  }
  // The check character is 'A' plus the sum modulo 26, so a sum of 27 gives 'B'.
  return s[15] == static_cast<char32_t>(U'A' + sum % 26);
}

// The name reduced to its ASCII letters, upper-cased, after decomposition.
ConsonantsVowels name_letters(std::string_view text) {
  // After NFD an accented letter is its base letter followed by a combining mark, and only the
  // base letter passes, so 'È' gives 'E'; apostrophes and blanks are dropped.
  std::u32string letters;
  for (char32_t c : nfd_chars(text)) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (is_upper_ascii(c)) letters.push_back(c);
  }
  return split_consonants_vowels(letters);
}

// Consonants, then vowels, then XXX, cut to three: "Fo" gives FOXXX and so FOX, "Rossi" gives RSS.
// The char casts hold because name_letters passes only A-Z.
std::string first_three(const ConsonantsVowels& cv) {
  std::string out;
  for (char32_t c : cv.consonants) out.push_back(static_cast<char>(c));
  for (char32_t c : cv.vowels) out.push_back(static_cast<char>(c));
  out += kFiller;
  out.resize(3);
  return out;
}

// Scans left to right without overlap, so with pair II the text "III" becomes "HI"; each
// replacement shortens the string by one character.
std::u32string replace_pair(std::u32string_view s, std::u32string_view pair) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 2) == pair) {
      out.push_back(U'H');
      i += 2;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

// Step a of the repair: letters and digits swapped by position class.
void map_ocr_confusions(std::u32string& s) {
  // Runs on a 16-character candidate, so the index is the final position. At digit positions,
  // letters shaped like digits become digits; elsewhere, digits become letters. J, L, T, Q and S
  // are left for try_ambiguous_readings, since all but J are also omocodia letters.
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t& c = s[i];
    if (is_cf_digit_position(i)) {
      switch (c) {
        case U'B': c = U'8'; break;
        case U'D': c = U'0'; break;
        case U'G': c = U'6'; break;
        case U'I': c = U'1'; break;
        case U'O': c = U'0'; break;
        case U'Z': c = U'2'; break;
        default: break;
      }
    } else {
      switch (c) {
        case U'0': c = U'O'; break;
        case U'1': c = U'I'; break;
        case U'2': c = U'Z'; break;
        case U'5': c = U'S'; break;
        case U'6': c = U'G'; break;
        case U'8': c = U'B'; break;
        default: break;
      }
    }
  }
}

// Steps b and c of the repair: tries every reading of the ambiguous letters.
std::optional<std::string> try_ambiguous_readings(std::u32string s) {
  // There are at most seven entries, one per digit position; the caller passes exactly 16
  // characters, so every s[p] exists.
  std::array<std::pair<std::size_t, char32_t>, 7> ambiguous{};
  std::size_t n = 0;
  for (std::size_t p : kCfDigitPositions) {
    switch (s[p]) {
      case U'J':
      case U'L':
      case U'T': ambiguous[n++] = {p, U'1'}; break;
      case U'Q': ambiguous[n++] = {p, U'0'}; break;
      case U'S': ambiguous[n++] = {p, U'5'}; break;
      default: break;
    }
  }
  const std::u32string letters = s;
  // Bit b of k picks the digit for the b-th ambiguous position, so k = 0 tries every letter as
  // read first, and at most 128 readings are checked. The first reading that passes is returned.
  for (unsigned k = 0; k < (1u << n); ++k) {
    for (std::size_t b = 0; b < n; ++b) {
      const auto [pos, digit] = ambiguous[b];
      s[pos] = (k >> b) & 1u ? digit : letters[pos];
    }
    if (cf_chars_ok(std::u32string_view(s))) return to_utf8(s);
  }
  return std::nullopt;
}

}  // namespace

// ASCII bytes skip decoding: blanks, tab through carriage return, '-' and '.' are dropped, and a-z
// are raised. Other characters are decoded only to test base::is_white_space; everything else is
// copied byte for byte with no case change, so 'é' stays lower-case.
std::string compact_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // ASCII, the common case: no decoding
      const bool white = byte == ' ' || (byte >= '\t' && byte <= '\r');
      if (!white && byte != '-' && byte != '.') {
        out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A')
                                                 : static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    const auto ch = base::decode_utf8(text, i);
    if (base::is_white_space(ch.cp)) {
      i += ch.len;
      continue;
    }
    // Bytes kept as they stood, invalid sequences included.
    out.append(text.substr(i, ch.len));
    i += ch.len;
  }
  return out;
}

std::u32string nfd_chars(std::string_view text) { return to_chars(base::nfd(text)); }

// The c < 0x80 guard keeps the char cast from mapping a wider code point onto an ASCII letter
// through its low byte.
std::optional<int> omocodia_digit(char32_t c) {
  if (is_digit_ascii(c)) return static_cast<int>(c - U'0');
  if (c < 0x80) {
    const auto at = kOmocodiaLetters.find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<int>(at);
  }
  return std::nullopt;
}

bool validate_piva(std::string_view text) {
  std::string s = compact_upper(text);
  // The IT prefix is stripped only at the front and after compaction, so a lower-case or spaced
  // prefix is removed too.
  if (s.size() >= 2 && s.compare(0, 2, "IT") == 0) s.erase(0, 2);
  if (s.size() != 11) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Seven leading zeros are refused even when the check digit agrees.
  if (s.compare(0, 7, "0000000") == 0) return false;
  int sum = 0;
  // Digits at odd indexes are doubled and reduced by 9 when above 9. For 1234567890 the sum is 47,
  // so the check digit is (10 - 7) % 10 = 3 and 12345678903 passes.
  for (std::size_t i = 0; i < 10; ++i) {
    int d = s[i] - '0';
    if (i % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return (10 - sum % 10) % 10 == s[10] - '0';
}

bool cf_check_ok(std::string_view text) {
  const std::u32string chars = to_chars(compact_upper(text));
  return cf_chars_ok(std::u32string_view(chars));
}

bool cf_compact_check_ok(std::string_view code) {
  // A byte of 0x80 or more belongs to a multi-byte character; refusing it first keeps one byte
  // equal to one character for cf_chars_ok.
  const bool ascii = std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii && cf_chars_ok(code);
}

std::string cf_fix_ocr_digits(std::string_view text) {
  std::u32string s = to_chars(compact_upper(text));
  // Positions ascend, so the loop stops at the first one past the end; a short text is changed
  // only as far as it reaches, and its length stays the same.
  for (std::size_t p : kCfDigitPositions) {
    if (p >= s.size()) break;
    if (s[p] == U'O') s[p] = U'0';
    if (s[p] == U'I') s[p] = U'1';
  }
  return to_utf8(s);
}

bool validate_cf(std::string_view text) {
  return cf_check_ok(text) || cf_check_ok(cf_fix_ocr_digits(text));
}

std::optional<CfCodes> parse_cf_codes(std::string_view text) {
  // Once this check passes, the compacted text is exactly 16 ASCII bytes, so s[i] is character i.
  if (!cf_check_ok(text)) return std::nullopt;
  // Accepted codes are 16 ASCII bytes.
  const std::string s = compact_upper(text);
  const auto digit = [&](std::size_t i) {
    return omocodia_digit(static_cast<unsigned char>(s[i]));
  };
  for (std::size_t p : kCfDigitPositions) {
    if (!digit(p)) return std::nullopt;
  }
  const auto month = kMonthLetters.find(s[8]);
  if (month == std::string_view::npos) return std::nullopt;
  CfCodes codes;
  codes.surname_code = s.substr(0, 3);
  codes.name_code = s.substr(3, 3);
  // The letter at position 11 is kept and positions 12 to 14 become digits, so F2R5 gives F255,
  // because R stands for 5.
  codes.place_code = s.substr(11, 1);
  for (std::size_t p = 12; p <= 14; ++p) {
    codes.place_code.push_back(static_cast<char>('0' + *digit(p)));
  }
  codes.birth_year = static_cast<std::uint32_t>(*digit(6) * 10 + *digit(7));
  codes.birth_month = static_cast<std::uint32_t>(month + 1);
  const auto day = static_cast<std::uint32_t>(*digit(9) * 10 + *digit(10));
  // Women's days carry 40 extra: 45 means female, day 5. Only two year digits are kept, with no
  // century.
  codes.female = day > 40;
  codes.birth_day = day > 40 ? day - 40 : day;
  return codes;
}

ConsonantsVowels split_consonants_vowels(std::u32string_view chars) {
  ConsonantsVowels cv;
  for (char32_t c : chars) {
    // Only upper-case ASCII vowels count as vowels. A lower-case or accented vowel that
    // base::is_alphabetic accepts lands among the consonants, and non-letters are dropped.
    const bool vowel = c < 0x80 && kVowels.find(static_cast<char>(c)) != std::string_view::npos;
    if (vowel) {
      cv.vowels.push_back(c);
    } else if (base::is_alphabetic(c)) {
      cv.consonants.push_back(c);
    }
  }
  return cv;
}

std::string cf_surname_code(std::string_view surname) { return first_three(name_letters(surname)); }

std::string cf_name_code(std::string_view name) {
  const ConsonantsVowels cv = name_letters(name);
  // Four or more consonants give the first, third and fourth: Gianfranco has G N F R N C and gives
  // GFR. With fewer, first_three applies, so Luca gives LCU.
  if (cv.consonants.size() >= 4) {
    return {static_cast<char>(cv.consonants[0]), static_cast<char>(cv.consonants[2]),
            static_cast<char>(cv.consonants[3])};
  }
  return first_three(cv);
}

bool cf_codes_match(const CfCodes& codes, std::string_view name, std::string_view surname) {
  // Both codes must match, and the surname is checked against surname_code even though the name
  // comes first among the arguments.
  return cf_surname_code(surname) == codes.surname_code && cf_name_code(name) == codes.name_code;
}

std::optional<std::string> repair_cf_ocr(std::string_view text) {
  const std::u32string s = to_chars(compact_upper(text));
  if (s.size() < 15 || s.size() > 18) return std::nullopt;

  static constexpr std::array<std::u32string_view, 5> kPairs = {U"II", U"I1", U"1I", U"LI", U"IL"};
  std::vector<std::u32string> first;
  first.push_back(s);
  // The first list holds the text itself and, for each pair present, one copy with every
  // occurrence of that pair turned into H.
  for (auto pair : kPairs) {
    if (s.find(pair) != std::u32string::npos) first.push_back(replace_pair(s, pair));
  }

  // The candidates of the second list are tried as they are produced, so the
  // search stops at the first valid one.
  const auto try_candidate = [](std::u32string c) {
    // The candidate is taken by value, so each attempt maps confusions on its own copy.
    map_ocr_confusions(c);
    return try_ambiguous_readings(std::move(c));
  };
  // Only 16- and 17-character candidates are tried; an 18-character text reaches them through pair
  // replacement, for example two separate II pairs take it to 16. A 17-character candidate is
  // tried with each single position dropped, left to right, and the first valid reading wins.
  for (const auto& c : first) {
    if (c.size() == 16) {
      if (auto r = try_candidate(c)) return r;
    } else if (c.size() == 17) {
      for (std::size_t drop = 0; drop < 17; ++drop) {
        std::u32string shorter = c;
        shorter.erase(drop, 1);
        if (auto r = try_candidate(std::move(shorter))) return r;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> iban_country_length(std::string_view country) {
  // Compares the first two bytes exactly, so the caller must pass upper case; fewer than two bytes
  // give nothing.
  const std::string_view code = country.substr(0, 2);
  if (code.size() < 2) return std::nullopt;
  for (const auto& row : kIbanCountryLengths) {
    if (row.country == code) return row.length;
  }
  return std::nullopt;
}

bool validate_iban(std::string_view text) {
  const std::string s = compact_upper(text);
  if (s.size() < 15 || s.size() > 34) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  if (!(s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z')) return false;
  if (!(s[2] >= '0' && s[2] <= '9' && s[3] >= '0' && s[3] <= '9')) return false;
  // An unlisted country skips the length test.
  if (const auto len = iban_country_length(s); len && *len != s.size()) return false;
  int rem = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Reading from index 4 and wrapping around moves the first four characters to the end. Letters
    // count as two digits, 'A' = 10 through 'Z' = 35, so 'I' adds 18 and 'T' adds 29 with rem
    // scaled by 100. Since rem stays below 97, nothing overflows.
    const char c = s[(k + 4) % s.size()];
    if (c >= '0' && c <= '9') {
      rem = (rem * 10 + (c - '0')) % 97;
    } else {
      rem = (rem * 100 + (c - 'A' + 10)) % 97;
    }
  }
  return rem == 1;
}

bool validate_card_luhn(std::string_view text) {
  std::string digits;
  // Decodes UTF-8 so that a letter beyond ASCII is also refused; ASCII digits are collected, and
  // everything else, blanks and dashes included, is skipped.
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = base::decode_utf8(text, i);
    if (ch.cp >= U'0' && ch.cp <= U'9') {
      digits.push_back(static_cast<char>(ch.cp));
    } else if (base::is_alphabetic(ch.cp)) {
      return false;
    }
    i += ch.len;
  }
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  bool twice = false;
  // Starting from the rightmost digit, every second digit is doubled and reduced by 9 when above
  // 9: 4111111111111111 sums to 30 and passes.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

}  // namespace corvane::detect
