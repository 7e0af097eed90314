// Checksum validators: decide whether a candidate found by shape is a real
// codice fiscale, partita IVA, IBAN or payment-card number, and the codice
// fiscale helpers around them (parse into parts, surname and name codes,
// repair of codes mangled by OCR). Every function is pure and never fails
// other than by answering no.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::detect {

// The one shape a pattern rule stores as its validator: text in, verdict out.
using Validator = bool (*)(std::string_view text);

// Removes White_Space characters, hyphen-minus and full stops, then turns
// a-z into A-Z; every other character (accented letters too) stays.
std::string compact_upper(std::string_view text);

// The characters of the canonical decomposition (NFD) of the text.
std::u32string nfd_chars(std::string_view text);

// An ASCII digit gives its value, an omocodia letter (L M N P Q R S T U V)
// the digit it stands for; anything else nothing.
std::optional<int> omocodia_digit(char32_t c);

// Partita IVA: 11 digits (optional IT prefix, separators ignored), first
// seven not all zero, check digit correct.
bool validate_piva(std::string_view text);

// Codice fiscale as written: 16 characters of the right classes, a possible
// day, and the published check character.
bool cf_check_ok(std::string_view text);
// The same check of a code already compacted and upper-cased, one ASCII
// byte per character (what cf_check_ok reads after compact_upper).
bool cf_compact_check_ok(std::string_view code);

// compact_upper, then O read as 0 and I read as 1 at the seven digit positions.
std::string cf_fix_ocr_digits(std::string_view text);

// cf_check_ok of the text, or else of cf_fix_ocr_digits of the text.
bool validate_cf(std::string_view text);

// The parts of one valid codice fiscale.
struct CfCodes {
  std::string surname_code;  // positions 0-2
  std::string name_code;     // positions 3-5
  std::string place_code;    // position 11 as written, 12-14 as digits
  std::uint32_t birth_year = 0;   // 0-99
  std::uint32_t birth_month = 0;  // 1-12
  std::uint32_t birth_day = 0;    // 1-31 (40 taken off for women)
  bool female = false;
};

// The parts of a code that cf_check_ok accepts; nothing otherwise.
std::optional<CfCodes> parse_cf_codes(std::string_view text);

// Vowels (the letters of "AEIOU") and consonants (every other letter), each
// in text order.
struct ConsonantsVowels {
  std::u32string consonants;
  std::u32string vowels;
};
ConsonantsVowels split_consonants_vowels(std::u32string_view chars);

// The three-letter codes of a written surname and name (case, accents,
// apostrophes and blanks ignored): "Fo" gives FOX, "Gianfranco" GFR.
std::string cf_surname_code(std::string_view surname);
std::string cf_name_code(std::string_view name);

// Whether the surname and name texts give the surname and name codes of the
// parsed code (in that order of arguments: name, then surname).
bool cf_codes_match(const CfCodes& codes, std::string_view name, std::string_view surname);

// A valid 16-character code that a fixed set of OCR confusions explains
// (H read as II, digits read as letters and back, one inserted character),
// or nothing.
std::optional<std::string> repair_cf_ocr(std::string_view text);

// IBAN: 15-34 letters and digits (separators ignored), country length when
// the country is known, ISO 7064 MOD 97-10 remainder 1.
bool validate_iban(std::string_view text);

// Total IBAN length for the country that begins the text, when listed.
std::optional<std::size_t> iban_country_length(std::string_view country);

// Payment card: 13-19 ASCII digits, no letter anywhere, Luhn sum correct.
bool validate_card_luhn(std::string_view text);

}  // namespace corvane::detect
