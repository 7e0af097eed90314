/*
 * Tests the Unicode helpers against expected values: character properties, full and
 * single-character case mapping, simple folding, NFD and NFC, UTF-8 decoding and validation,
 * character boundaries, UTF-16 conversion, trimming and message excerpts. Table-driven suites pair
 * a struct of inputs and expected results with a PrintTo, so a failure names its row, and
 * mismatched strings are printed as hex bytes. Two exhaustive loops walk every scalar value: one
 * compares append_lower with to_lower, the other compares upper_holds_ascii with what to_upper
 * actually produces. A randomized loop checks is_valid_utf8 against a definition based on
 * decoding.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace corvane::base {
namespace {

// Prints each byte as two uppercase hex digits, separated by spaces; for example, the two UTF-8
// bytes of è give "C3 A8".
std::string hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

struct PropertyCase {
  const char* name;
  char32_t c;
  bool white_space, alphabetic, uppercase, lowercase, numeric, decimal;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class UnicodeProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(UnicodeProperties, MatchTheUnicodeDatabase) {
  const PropertyCase& p = GetParam();
  EXPECT_EQ(is_white_space(p.c), p.white_space) << "White_Space";
  EXPECT_EQ(is_alphabetic(p.c), p.alphabetic) << "Alphabetic";
  EXPECT_EQ(is_uppercase(p.c), p.uppercase) << "Uppercase";
  EXPECT_EQ(is_lowercase(p.c), p.lowercase) << "Lowercase";
  EXPECT_EQ(is_numeric(p.c), p.numeric) << "Nd/Nl/No";
  EXPECT_EQ(is_decimal_digit(p.c), p.decimal) << "Nd";
  // is_alnum must equal alphabetic-or-numeric, so the Roman numeral (both) and superscript two
  // (numeric only) both count.
  EXPECT_EQ(is_alnum(p.c), p.alphabetic || p.numeric) << "letter or digit";
}

// Each row gives the expected answer of every predicate for one code point. The combining mark,
// the Mongolian vowel separator and the euro sign are expected to have none of these properties.
const PropertyCase kProperties[] = {
    // name                  c          ws     alpha  upper  lower  num    dec
    {"AsciiUpper", U'A', false, true, true, false, false, false},
    {"AccentedLower", U'è', false, true, false, true, false, false},
    {"CombiningGrave", U'\u0300', false, false, false, false, false, false},
    {"AsciiDigit", U'7', false, false, false, false, true, true},
    {"ArabicIndicDigit", U'\u0663', false, false, false, false, true, true},
    {"SuperscriptTwo", U'²', false, false, false, false, true, false},
    {"RomanNumeralOne", U'\u2160', false, true, true, false, true, false},
    {"NoBreakSpace", U'\u00A0', true, false, false, false, false, false},
    {"NextLine", U'\u0085', true, false, false, false, false, false},
    {"MongolianVowelSeparator", U'\u180E', false, false, false, false, false, false},
    {"IdeographicSpace", U'\u3000', true, false, false, false, false, false},
    {"VerticalTab", U'\v', true, false, false, false, false, false},
    {"OrdinalIndicator", U'ª', false, true, false, true, false, false},
    {"Euro", U'€', false, false, false, false, false, false},
    {"CjkIdeograph", U'\u4E2D', false, true, false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Base, UnicodeProperties, ::testing::ValuesIn(kProperties),
                         [](const ::testing::TestParamInfo<PropertyCase>& i) { return std::string(i.param.name); });

struct CaseMapping {
  const char* name;
  std::string in, lower, upper;
};

void PrintTo(const CaseMapping& c, std::ostream* os) { *os << c.name; }

class UnicodeCaseMapping : public ::testing::TestWithParam<CaseMapping> {};

TEST_P(UnicodeCaseMapping, FullMappingOfWholeString) {
  const CaseMapping& c = GetParam();
  EXPECT_EQ(to_lower(c.in), c.lower) << hex(to_lower(c.in)) << " vs " << hex(c.lower);
  EXPECT_EQ(to_upper(c.in), c.upper) << hex(to_upper(c.in)) << " vs " << hex(c.upper);
}

const CaseMapping kCaseMappings[] = {
    {"Ascii", "Mario ROSSI", "mario rossi", "MARIO ROSSI"},
    {"ItalianAccents", "NICOLÒ Città", "nicolò città", "NICOLÒ CITTÀ"},
    {"FinalSigma", "ΟΔΟΣ ΟΔΟΣ.", "οδος οδος.", "ΟΔΟΣ ΟΔΟΣ."},
    {"SigmaInsideWord", "ΣΑΣ", "σας", "ΣΑΣ"},
    {"DottedCapitalI", "\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},
    {"SharpSUpper", "straße", "straße", "STRASSE"},
    {"LigatureUpper", "\uFB01ne", "\uFB01ne", "FINE"},
    {"DecomposedKeptAsIs", "E\u0300", "e\u0300", "E\u0300"},
    {"InvalidBytesBecomeReplacement", "A\xFF" "B", "a\uFFFD" "b", "A\uFFFD" "B"},
    {"Empty", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Base, UnicodeCaseMapping, ::testing::ValuesIn(kCaseMappings),
                         [](const ::testing::TestParamInfo<CaseMapping>& i) { return std::string(i.param.name); });

TEST_P(UnicodeCaseMapping, AppendLowerEqualsToLower) {
  const CaseMapping& c = GetParam();
  // The prefix checks that append_lower adds to out and leaves existing text untouched.
  std::string out = "kept ";
  append_lower(out, c.in);
  EXPECT_EQ(out, "kept " + to_lower(c.in));
}

TEST(Unicode, AppendLowerEqualsToLowerOnEveryCharacter) {
  // Alone, between letters and before a capital sigma (whose mapping reads
  // its neighbours): the in-place lowering must agree with ICU's everywhere.
  std::string out;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogate code points are skipped because they are not characters and cannot be encoded on
    // their own.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    append_utf8(ch, c);
    for (const std::string& s : {ch, "A" + ch + "b", ch + "\u03A3"}) {
      out.clear();
      append_lower(out, s);
      // ASSERT stops at the first failing code point, so one bug does not flood the output with
      // over a million failures.
      ASSERT_EQ(out, to_lower(s)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(Unicode, UpperHoldsAsciiNamesEveryCharacterWhoseUpperCaseHasAscii) {
  // Alone and between ASCII letters (ICU's root upper-casing reads no
  // context, but a neighbour must not change that).
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    append_utf8(ch, c);
    // The ASCII letters around c make its uppercase mapping sit between one-byte 'A' and 'B', so
    // trimming one byte from each end leaves exactly c's output; for sharp s that output is "SS",
    // which contains ASCII.
    const std::string up = to_upper("a" + ch + "b");
    const std::string_view inner = std::string_view(up).substr(1, up.size() - 2);
    const bool ascii = std::any_of(inner.begin(), inner.end(),
                                   [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    ASSERT_EQ(ascii, upper_holds_ascii(c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Unicode, LowerCharHasNoContext) {
  EXPECT_EQ(lower_char(U'Σ'), "σ") << "a single capital sigma has no word end to become final";
  EXPECT_EQ(lower_char(U'\u0130'), "i\u0307");
  EXPECT_EQ(lower_char(U'A'), "a");
  EXPECT_EQ(lower_char(U'ß'), "ß");
  EXPECT_EQ(lower_char(U'È'), "è");
  EXPECT_EQ(lower_char(U'7'), "7");
  EXPECT_EQ(lower_char(0xD800), "\uFFFD") << "a lone surrogate is no character";
}

TEST(Unicode, FoldCharIsOneForOne) {
  // Unlike lower_char, folding gives exactly one code point, so characters whose full folding has
  // several code points, such as sharp s, stay as they are.
  EXPECT_EQ(fold_char(U'\u0130'), U'i') << "İstanbul matches istanbul";
  EXPECT_EQ(fold_char(U'I'), U'i');
  EXPECT_EQ(fold_char(U'È'), U'è');
  EXPECT_EQ(fold_char(U'ς'), U'σ') << "final and medial sigma compare equal";
  EXPECT_EQ(fold_char(U'ß'), U'ß') << "no one-for-one folding";
  EXPECT_EQ(fold_char(U'\u1E9E'), U'ß') << "capital sharp s";
  EXPECT_EQ(fold_char(U'\U00010400'), U'\U00010428') << "outside the BMP, in its own plane";
  EXPECT_EQ(fold_char(U'7'), U'7');
}

TEST(Unicode, Nfd) {
  EXPECT_EQ(nfd("Nicolò"), "Nicolo\u0300");
  EXPECT_EQ(nfd("Nicolo\u0300"), "Nicolo\u0300");
  // Dot below must come before circumflex because canonical ordering sorts marks by combining
  // class, whatever the order of the input.
  EXPECT_EQ(nfd("\u1EC7"), "e\u0323\u0302") << "marks in canonical order";
  EXPECT_EQ(nfd("\uFB01"), "\uFB01") << "compatibility forms stay";
  EXPECT_EQ(nfd("plain"), "plain");
}

TEST(Unicode, NfcAndOneCharacterDecomposition) {
  EXPECT_EQ(nfc("Nicolo\u0300"), "Nicol\u00F2");
  EXPECT_EQ(nfc("e\u0302\u0323"), "\u1EC7") << "marks reordered, then composed";
  EXPECT_EQ(nfc("plain"), "plain");
  EXPECT_EQ(decompose_char(U'\u1EC7'), U"e\u0323\u0302");
  // U+212B first maps to U+00C5, which is decomposed again, so the result holds only base letter
  // and mark.
  EXPECT_EQ(decompose_char(U'\u212B'), U"A\u030A") << "a singleton, fully";
  EXPECT_EQ(decompose_char(U'\uAC01'), U"\u1100\u1161\u11A8") << "Hangul";
  EXPECT_EQ(decompose_char(U'x'), U"x");
  EXPECT_EQ(decompose_char(U'\uFB01'), U"\uFB01");
  EXPECT_TRUE(is_combining_mark(U'\u0301'));
  EXPECT_FALSE(is_combining_mark(U'e'));
  EXPECT_EQ(combining_class(U'\u0323'), 220);
  EXPECT_EQ(combining_class(U'e'), 0);
}

TEST(Unicode, AsciiCase) {
  // Only A to Z change; the accented capital and the non-ASCII bytes stay as they are.
  EXPECT_EQ(ascii_lower("ÀBC dÈ"), "Àbc dÈ");
  EXPECT_TRUE(equals_ignore_ascii_case("Persona", "PERSONA"));
  EXPECT_FALSE(equals_ignore_ascii_case("città", "CITTÀ")) << "only A-Z fold";
  EXPECT_FALSE(equals_ignore_ascii_case("cf", "cf "));
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  // The pairs list, in order, the code point decode_utf8 returns and the number of bytes it
  // consumes.
  std::vector<std::pair<char32_t, std::size_t>> decoded;  // cp, len in order
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, MaximalSubparts) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << hex(c.bytes);
  std::vector<std::pair<char32_t, std::size_t>> got;
  for (std::size_t i = 0; i < c.bytes.size();) {
    Utf8Char d = decode_utf8(c.bytes, i);
    // A length of 0 would loop forever, so the test stops at once instead.
    ASSERT_GE(d.len, 1u);
    got.emplace_back(d.cp, d.len);
    i += d.len;
  }
  EXPECT_EQ(got, c.decoded) << hex(c.bytes);
}

// Invalid input decodes as maximal subparts: a lead byte that can never start a valid sequence, or
// one followed by an out-of-range second byte (overlong, surrogate, above U+10FFFF), gives one
// U+FFFD per byte, while a valid prefix that is cut short gives a single U+FFFD covering its
// bytes.
const Utf8Case kUtf8[] = {
    {"Ascii", "ab", true, {{U'a', 1}, {U'b', 1}}},
    {"TwoThreeFour", "è€😀", true, {{U'è', 2}, {U'€', 3}, {U'😀', 4}}},
    {"ReplacementCharacterWritten", "\uFFFD", true, {{0xFFFD, 3}}},
    {"OverlongSlash", "\xC0\xAF", false, {{0xFFFD, 1}, {0xFFFD, 1}}},
    {"OverlongThreeByte", "\xE0\x80\x80", false, {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
    {"Surrogate", "\xED\xA0\x80", false, {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
    {"AboveMax", "\xF4\x90\x80\x80", false, {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
    {"TruncatedThenAscii", "\xE2\x82" "a", false, {{0xFFFD, 2}, {U'a', 1}}},
    {"TruncatedAtEnd", "a\xF0\x9F\x98", false, {{U'a', 1}, {0xFFFD, 3}}},
    {"LoneContinuation", "\x80", false, {{0xFFFD, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Base, Utf8Decoding, ::testing::ValuesIn(kUtf8),
                         [](const ::testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

// The simplest statement of validity: every character decodes, and the only
// U+FFFD met is one written out in the text.
bool valid_by_decoding(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    // A U+FFFD counts as valid only when its three bytes are the encoded replacement character
    // itself; a lone 0xC2, for example, also decodes to U+FFFD but over one byte, so it is
    // invalid.
    if (c.cp == 0xFFFD && s.substr(i, c.len) != "\uFFFD") return false;
    i += c.len;
  }
  return true;
}

// The validator skips ASCII eight bytes at a time: random texts of ASCII runs
// of every length and of whole, cut and damaged sequences put each sequence
// at each offset from the eight-byte steps, and every cut at the end.
TEST(Utf8, ValidationAgreesWithDecoding) {
  // ASCII runs of 1, 7 and 8 bytes shift the later pieces to every offset from the eight-byte
  // steps, and the cut and damaged sequences put invalid bytes at string ends and in the middle of
  // runs.
  const std::array<std::string_view, 20> pieces = {
      "a",        "abcdefg",  "abcdefgh", "\xC3\xA8", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\uFFFD",   "\xC2",     "\xE0\xA0", "\xF4\x8F", "\x80",         "\xBF",
      "\xC0\xAF", "\xE0\x80", "\xED\xA0", "\xED\x9F\xBF", "\xF0\x8F", "\xF4\x90",
      "\xF5",     "\xFF"};
  // A fixed seed makes every run produce the same 20000 strings, so a failure can be reproduced
  // from its hex output.
  std::mt19937 rng(20261216);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string s;
    // Counts run from 0 to 11 pieces, so the empty string is also tested.
    const int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(is_valid_utf8(s), valid_by_decoding(s)) << hex(s);
  }
}

TEST(Utf8, Boundaries) {
  const std::string s = "aè😀";  // 0:a 1-2:è 3-6:😀
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_TRUE(is_char_boundary(s, 3));
  EXPECT_FALSE(is_char_boundary(s, 5));
  // The end offset 7 equals the size and counts as a boundary; 8 lies past the end and does not.
  EXPECT_TRUE(is_char_boundary(s, 7));
  EXPECT_FALSE(is_char_boundary(s, 8));
  EXPECT_EQ(prev_char_start(s, 7), 3u);
  EXPECT_EQ(prev_char_start(s, 3), 1u);
  EXPECT_EQ(prev_char_start(s, 1), 0u);
  // From offset 3 the scan steps back over one continuation byte; with no lead byte before it,
  // that byte is taken as a character of its own.
  EXPECT_EQ(prev_char_start("a\x80\x80", 3), 2u) << "stray continuation bytes stand alone";
}

// What a message echoes of a caller's word: whole up to the limit, else a
// prefix of whole characters and "…", always valid UTF-8.
TEST(Utf8, EchoExcerpt) {
  const std::string forty(40, 'x');
  std::string accents;
  for (int i = 0; i < 41; ++i) accents += "è";
  const struct {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"empty", "", 40, ""},
      {"short_unchanged", "html", 40, "html"},
      {"exactly_the_limit", forty, 40, forty},
      {"one_over", forty + "y", 40, forty + "…"},
      {"five_thousand", std::string(5000, 'z'), 40, std::string(40, 'z') + "…"},
      {"characters_not_bytes", accents, 40, accents.substr(0, 80) + "…"},
      {"cut_before_a_supplementary_character", "ab😀c", 2, "ab…"},
      {"supplementary_kept_whole", "ab😀c", 3, "ab😀…"},
      {"invalid_bytes_replaced", "a\xff\xc3", 40, "a\uFFFD\uFFFD"},
      {"zero_limit", "a", 0, "…"},
  };
  for (const auto& c : cases) {
    const std::string got = echo_excerpt(c.text, c.max);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(got)) << c.name;
  }
  // Without a limit argument, echo_excerpt falls back to kEchoChars.
  EXPECT_EQ(echo_excerpt(std::string(100, 'q')), std::string(kEchoChars, 'q') + "…");
}

TEST(Utf8, AppendAndUtf16Length) {
  std::string s;
  for (char32_t c : {U'a', U'è', U'€', U'😀'}) append_utf8(s, c);
  EXPECT_EQ(s, "aè€😀");
  // The four characters take 1 + 1 + 1 + 2 UTF-16 units, because the emoji lies outside the BMP
  // and needs a surrogate pair.
  EXPECT_EQ(utf16_length(s), 5u) << "a supplementary character takes two units";
  std::string bad;
  append_utf8(bad, 0xDC00);
  // A lone low surrogate and a value above U+10FFFF are not scalar values, so append_utf8 writes
  // U+FFFD for each.
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, "\uFFFD\uFFFD");
  EXPECT_EQ(utf16_length(""), 0u);
}

// UTF-16 both ways. A lone surrogate of either half, wherever it stands,
// becomes one U+FFFD, and a high surrogate pairs only with a low one.
TEST(Utf16, Conversions) {
  struct Row {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  const Row rows[] = {
      {"empty", u"", ""},
      {"ascii_accent_euro", u"aè€", "aè€"},
      {"pair", u"a\U0001F600b", "a😀b"},
      {"lone_high_before_letter", std::u16string{0xD83D, u'a'}, "\uFFFDa"},
      {"lone_low", std::u16string{u'a', 0xDE00}, "a\uFFFD"},
      {"high_at_end", std::u16string{0xD83D}, "\uFFFD"},
      {"two_highs_then_low", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\uFFFD😀"},
      {"bom_kept", u"\uFEFFx", "\uFEFFx"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(utf16_to_utf8(row.utf16), row.utf8) << row.name;
  }
  for (const Row& row : rows) {
    // Rows whose UTF-8 holds U+FFFD came from lone surrogates, so converting them back cannot
    // reproduce the original UTF-16.
    if (row.utf8.find("\uFFFD") != std::string::npos) continue;
    EXPECT_EQ(utf8_to_utf16(row.utf8), row.utf16) << row.name;
    EXPECT_EQ(utf8_to_utf16(row.utf8).size(), utf16_length(row.utf8)) << row.name;
  }
  // The truncated E2 82 prefix and the lone 0xFF each give one U+FFFD, while the b between them
  // survives.
  EXPECT_EQ(utf8_to_utf16("a\xE2\x82" "b\xFF"), u"a\uFFFDb\uFFFD")
      << "one replacement per maximal invalid subpart";
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, BothEnds) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim_white_space(c.text), c.trimmed) << hex(c.text);
}

// Trimming follows the White_Space property, so zero-width space stays. Damaged bytes at the ends
// are not white space and block trimming.
const TrimCase kTrim[] = {
    {"AsciiBothEnds", " \t\nMario Rossi \r\n", "Mario Rossi"},
    {"InnerSpaceKept", "a  b", "a  b"},
    {"NoBreakAndEmSpace", "\u00A0Roma\u2003", "Roma"},
    {"ZeroWidthSpaceIsNotWhiteSpace", "\u200BRoma\u200B", "\u200BRoma\u200B"},
    {"OnlyWhiteSpace", " \u00A0\u3000 ", ""},
    {"Empty", "", ""},
    {"DamagedBytesAtTheEndsStay", "\xE2 a \x80", "\xE2 a \x80"},
};

INSTANTIATE_TEST_SUITE_P(Base, TrimWhiteSpace, ::testing::ValuesIn(kTrim),
                         [](const ::testing::TestParamInfo<TrimCase>& i) { return std::string(i.param.name); });

TEST_P(TrimWhiteSpace, BlankExactlyWhenNothingIsLeft) {
  const TrimCase& c = GetParam();
  // is_blank must agree with trimming for every row, including damaged bytes, which make the text
  // non-blank.
  EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << hex(c.text);
}

TEST(Utf8, CharCount) {
  EXPECT_EQ(char_count(""), 0u);
  // The four characters take 1, 2, 3 and 4 bytes, but each counts once.
  EXPECT_EQ(char_count("aè€😀"), 4u) << "one per character, whatever its length";
}

}  // namespace
}  // namespace corvane::base
