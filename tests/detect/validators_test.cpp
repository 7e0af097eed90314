/*
 * Runs each validator over tables of inputs and expected results. Most tables go through
 * check_all, which calls one predicate per row and names the failing row. The tests for parsing,
 * building name codes and repair compare fuller results. Together the cases fix which input each
 * validator accepts: separators and small letters are allowed, prefixes are stripped, letters
 * above ASCII are rejected, each kind of code has its own lengths, and letters that stand for
 * digits are read as digits. Tests share no state, so their order does not matter.
 */
#include "detect/validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::detect {
namespace {

// One row of a predicate table: name labels a failure, and expected is what the predicate must
// return for input.
struct TextCase {
  const char* name;
  std::string input;
  bool expected;
};

// Takes a plain function pointer, so only validators that take a string_view and return bool fit.
// EXPECT rather than ASSERT lets every failing row of a table be reported, not only the first.
void check_all(bool (*fn)(std::string_view), const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(fn(c.input), c.expected) << c.name << ": \"" << c.input << "\"";
  }
}

// Blanks, hyphens, full stops and white space above ASCII are dropped, including U+00A0, U+202F,
// U+3000 and U+0085. Underscore and slash stay. Only ASCII letters are raised: "è-à" loses its
// hyphen and keeps both accented letters as written.
TEST(CompactUpper, RemovesSeparatorsAndUpperCasesAscii) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"groups with blanks, hyphens, stops", "rss mra-85t.10 a562s", "RSSMRA85T10A562S"},
      {"no-break space removed", "ab\u00A0cd", "ABCD"},
      {"narrow no-break and ideographic space", "a\u202Fb\u3000c", "ABC"},
      {"tab, CR, LF, next line", "a\tb\r\nc\u0085d", "ABCD"},
      {"underscore and slash stay", "a_b/c", "A_B/C"},
      {"accented letter stays as written", "è-à", "èà"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_upper(c.input), c.expected) << c.name;
}

// Some letters map back to the digit they stand for: L gives 0, Q gives 4 and V gives 9. O, small
// letters and non-ASCII digits give no value, so a caller must raise letters to capitals first.
TEST(OmocodiaDigit, DigitsAndLetters) {
  EXPECT_EQ(omocodia_digit(U'7'), 7);
  EXPECT_EQ(omocodia_digit(U'L'), 0);
  EXPECT_EQ(omocodia_digit(U'V'), 9);
  EXPECT_EQ(omocodia_digit(U'Q'), 4);
  EXPECT_EQ(omocodia_digit(U'O'), std::nullopt);
  EXPECT_EQ(omocodia_digit(U'l'), std::nullopt);
  EXPECT_EQ(omocodia_digit(U'\u0663'), std::nullopt);  // ARABIC-INDIC DIGIT THREE
}

// Eleven digits are accepted with one optional IT prefix in either case, a blank after it, and
// blanks, hyphens or full stops between groups. "ITIT…" fails, so the prefix is stripped once
// only. Eleven zeros and a code whose first seven digits are zero are rejected.
TEST(ValidatePiva, Table) {
  check_all(validate_piva, {
                               {"plain valid", "01234567897", true},
                               {"another valid", "12345678903", true},
                               {"prefix IT", "IT01234567897", true},
                               {"prefix it in small letters", "it01234567897", true},
                               {"prefix and blank", "IT 01234567897", true},
                               {"groups with blanks", "012 345 678 97", true},
                               {"groups with hyphens", "0123-4567-897", true},
                               {"groups with full stops", "01.234.567.897", true},
                               {"wrong check digit", "01234567890", false},
                               {"eleven zeros", "00000000000", false},
                               {"first seven zero", "00000001008", false},
                               {"ten digits", "0123456789", false},
                               {"twelve digits", "012345678970", false},
                               {"prefix only stripped once", "ITIT01234567897", false},
                               {"letter inside", "0123456789A", false},
                               {"empty", "", false},
                           });
}

// Small letters and blanks are accepted, and so is a code with letters in its digit places. Days
// 00, 32, 40, 72 and 99 fail, while 41 passes in the woman's code. The check character is computed
// over the characters as written, not their digit values: "…56NH" passes and "…56NS" fails.
TEST(CfCheckOk, Table) {
  check_all(cf_check_ok, {
                             {"valid", "RSSMRA85T10A562S", true},
                             {"valid woman", "BNCLRA80A41H501D", true},
                             {"small letters", "rssmra85t10a562s", true},
                             {"grouped", "RSS MRA 85T10 A562S", true},
                             {"omocodia in last digit", "RSSMRA85T10A56NH", true},
                             {"omocodia in every digit", "RSSMRAURTMLARSNL", true},
                             {"omocodic code with plain check char", "RSSMRA85T10A56NS", false},
                             {"wrong check char", "RSSMRA85T10A562T", false},
                             {"day 00", "RSSMRA85T00A562S", false},
                             {"day 32", "RSSMRA85T32A562S", false},
                             {"day 40", "RSSMRA85T40A562S", false},
                             {"day 72", "RSSMRA85T72A562S", false},
                             {"day 99", "RSSMRA85T99A562S", false},
                             {"month letter F", "RSSMRA85F10A562S", false},
                             {"O at a digit position", "RSSMRA85T1OA562S", false},
                             {"K at a digit position", "RSSMRA85T1KA562S", false},
                             {"digit at a letter position", "RSSMR085T10A562S", false},
                             {"15 characters", "RSSMRA85T10A562", false},
                             {"17 characters", "RSSMRA85T10A562SS", false},
                             {"accented letter", "RSSMRÀ85T10A562S", false},
                         });
}

// Each change keeps the code well formed, so a failure can only come from the check character. The
// digit places move between 3 and 4. The day digits move between 1 and 2, so "10" becomes "20" or
// "11" and stays a valid day. The month letter T becomes A, and every other letter becomes Z, or Y
// if it was Z.
TEST(CfCheckOk, CheckCharacterOverEveryPosition) {
  // Changing any one of the first 15 characters to another allowed one must
  // change the check character: catches a wrong odd or even table entry.
  const std::string code = "RSSMRA85T10A562S";
  for (std::size_t i = 0; i < 15; ++i) {
    std::string other = code;
    // Indexes 6, 7, 12, 13 and 14 are digit places in "RSSMRA85T10A562S": they hold 8, 5, 5, 6 and
    // 2.
    if (i == 6 || i == 7 || i == 12 || i == 13 || i == 14) {
      other[i] = other[i] == '3' ? '4' : '3';
    } else if (i == 9 || i == 10) {
      other[i] = other[i] == '1' ? '2' : '1';
    } else if (i == 8) {
      other[i] = 'A';
    } else {
      other[i] = other[i] == 'Z' ? 'Y' : 'Z';
    }
    EXPECT_FALSE(cf_check_ok(other)) << "position " << i << ": " << other;
  }
}

TEST(ValidateCf, ReadsOcrDigitsAtDigitPositions) {
  check_all(validate_cf, {
                             {"valid", "RSSMRA85T10A562S", true},
                             {"O for 0 at day", "RSSMRA85T1OA562S", true},
                             {"I for 1 at day", "RSSMRA85TI0A562S", true},
                             {"O in small letters", "rssmra85t1oa562s", true},
                             {"O at a letter position is not fixed", "RSSMRA85T10A562O", false},
                             {"wrong check char", "RSSMRA85T10A562T", false},
                         });
  // cf_fix_ocr_digits also drops the hyphen and raises letters, so "rssmra85tio-a562s" comes out
  // as the valid code.
  EXPECT_EQ(cf_fix_ocr_digits("rssmra85tio-a562s"), "RSSMRA85T10A562S");
  // Only the digit places change: indexes 6, 7, 9, 10, 12, 13 and 14 become 0, and the other nine
  // O's stay.
  EXPECT_EQ(cf_fix_ocr_digits("OOOOOOOOOOOOOOOO"), "OOOOOO00O00O000O");
}

// Month letter T reads as 12, and a day field of 41 reads as day 1 of a woman. parse_cf_codes
// rejects a wrong check character and does not apply the OCR reading of O.
TEST(ParseCfCodes, Fields) {
  const auto man = parse_cf_codes("RSSMRA85T10A562S");
  ASSERT_TRUE(man);
  EXPECT_EQ(man->surname_code, "RSS");
  EXPECT_EQ(man->name_code, "MRA");
  EXPECT_EQ(man->place_code, "A562");
  EXPECT_EQ(man->birth_year, 85u);
  EXPECT_EQ(man->birth_month, 12u);
  EXPECT_EQ(man->birth_day, 10u);
  EXPECT_FALSE(man->female);

  const auto woman = parse_cf_codes("BNCLRA80A41H501D");
  ASSERT_TRUE(woman);
  EXPECT_EQ(woman->birth_day, 1u);
  EXPECT_EQ(woman->birth_month, 1u);
  EXPECT_TRUE(woman->female);

  EXPECT_FALSE(parse_cf_codes("RSSMRA85T10A562T"));
  EXPECT_FALSE(parse_cf_codes("RSSMRA85T1OA562S"));  // only validate_cf reads the O
}

// The woman's day field 45 reads as day 5, which shows that 40 is taken off.
TEST(ParseCfCodes, WomanDayFortyFive) {
  const auto woman = parse_cf_codes("BNCLRA80A45H501Q");
  ASSERT_TRUE(woman);
  EXPECT_EQ(woman->birth_day, 5u);
  EXPECT_TRUE(woman->female);
}

// Letters in digit places are decoded before the fields are read: "UR" in the year field gives the
// same 85 as the plain form.
TEST(ParseCfCodes, OmocodicCodeReadsLikeItsPlainForm) {
  const auto plain = parse_cf_codes("RSSMRA85T10A562S");
  const auto omocodic = parse_cf_codes("RSSMRAURTMLARSNL");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(omocodic);
  EXPECT_EQ(omocodic->birth_year, plain->birth_year);
  EXPECT_EQ(omocodic->birth_day, plain->birth_day);
  EXPECT_EQ(omocodic->place_code, plain->place_code);
}

// Codes take the consonants first, then the vowels, and pad with X up to three letters. An empty
// text gives "XXX". Apostrophes and blanks are skipped, and precomposed and decomposed accents
// both reduce to the plain vowel. For a name with four or more consonants the name code takes the
// first, third and fourth: "Gianfranco" has G N F R N C, which gives GFR, and "D'Angelo" gives
// DGL.
TEST(CfCodeBuilders, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string surname_code;
    std::string name_code;
  };
  const std::vector<Case> cases = {
      {"three consonants", "Rossi", "RSS", "RSS"},
      {"small letters", "rossi", "RSS", "RSS"},
      {"capitals", "ROSSI", "RSS", "RSS"},
      {"short surname", "Fo", "FOX", "FOX"},
      {"apostrophe", "D'Angelo", "DNG", "DGL"},
      {"blank inside", "De Luca", "DLC", "DLC"},
      {"written together", "DELUCA", "DLC", "DLC"},
      {"four consonants", "Gianfranco", "GNF", "GFR"},
      {"two consonants", "Laura", "LRA", "LRA"},
      {"precomposed accent", "Nicolò", "NCL", "NCL"},
      {"decomposed accent", "Nicolo\u0300", "NCL", "NCL"},
      {"accent plain", "Nicolo", "NCL", "NCL"},
      {"only vowels", "Ea", "EAX", "EAX"},
      {"empty", "", "XXX", "XXX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf_surname_code(c.text), c.surname_code) << c.name;
    EXPECT_EQ(cf_name_code(c.text), c.name_code) << c.name;
  }
}

// The first name is matched against the name code and the surname against the surname code,
// without regard to case. Swapping the two fails.
TEST(CfCodesMatch, OrderOfNameAndSurnameMatters) {
  const auto codes = parse_cf_codes("RSSMRA85T10A562S");
  ASSERT_TRUE(codes);
  EXPECT_TRUE(cf_codes_match(*codes, "Mario", "Rossi"));
  EXPECT_TRUE(cf_codes_match(*codes, "MARIO", "rossi"));
  EXPECT_FALSE(cf_codes_match(*codes, "Rossi", "Mario"));
  EXPECT_FALSE(cf_codes_match(*codes, "Marco", "Rossi"));
}

// repair_cf_ocr returns a code that passes the check, or nullopt. It handles several misreadings:
// H read as two characters, one extra character inserted, a letter in a digit place (S for 5; L, J
// or T for 1), and a digit in a letter place (5 for S). Inputs of 15 and 19 characters, and a
// wrong check character with no such misreading, give nullopt.
TEST(RepairCfOcr, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"valid code unchanged", "RSSMRA85T10A562S", "RSSMRA85T10A562S"},
      {"H read as II", "BNCLRA80A41II501D", "BNCLRA80A41H501D"},
      {"H read as LI", "BNCLRA80A41LI501D", "BNCLRA80A41H501D"},
      {"0 read as O at a digit position", "RSSMRA85T1OA562S", "RSSMRA85T10A562S"},
      {"one inserted character", "RSSMRA85T10XA562S", "RSSMRA85T10A562S"},
      {"1 read as L", "RSSMRA85TL0A562S", "RSSMRA85T10A562S"},
      {"1 read as J", "RSSMRA85TJ0A562S", "RSSMRA85T10A562S"},
      {"1 read as T", "RSSMRA85TT0A562S", "RSSMRA85T10A562S"},
      {"5 read as S at a digit position", "RSSMRA8ST10A562S", "RSSMRA85T10A562S"},
      {"letter read as digit at a letter position", "RSSMRA85T10A5625", "RSSMRA85T10A562S"},
      {"blanks and small letters", "rssmra 85t10 a562s", "RSSMRA85T10A562S"},
      {"15 characters", "RSSMRA85T10A562", std::nullopt},
      {"19 characters", "RSSMRA85T10A562SXYZ", std::nullopt},
      {"unrepairable", "RSSMRA85T10A562T", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_cf_ocr(c.input), c.expected) << c.name << ": " << c.input;
  }
}

// A listed country must have its exact length: a German code of 23 characters fails even with a
// valid remainder. Unlisted countries pass at 15 and 18 characters when the remainder is right,
// while 14 and 35 characters fail. The first two characters must be letters and the next two
// digits.
TEST(ValidateIban, Table) {
  check_all(validate_iban,
            {
                {"Italy", "IT60X0542811101000000123456", true},
                {"Italy in groups", "IT60 X054 2811 1010 0000 0123 456", true},
                {"Italy in small letters", "it60x0542811101000000123456", true},
                {"Italy, other bank", "IT51X0300203280000400162854", true},
                {"San Marino", "SM19X0854009803000030174419", true},
                {"Germany", "DE89370400440532013000", true},
                {"France", "FR1420041010050500013M02606", true},
                {"United Kingdom", "GB29NWBK60161331926819", true},
                {"Austria", "AT611904300234573201", true},
                {"Belgium, 16", "BE68539007547034", true},
                {"unlisted country, 15, valid remainder", "NO9386011117947", true},
                {"unlisted country, 18, valid remainder", "XK4605121200123456", true},
                {"unlisted country, wrong remainder", "NO9486011117947", false},
                {"Italy with a character dropped", "IT60X054281110100000012345", false},
                {"Germany 23 long with valid remainder", "DE543704004405320130001", false},
                {"wrong check digits", "IT61X0542811101000000123456", false},
                {"swapped characters", "IT60X0542811101000000123465", false},
                {"14 characters", "NO938601111794", false},
                {"35 characters", "XK46051212001234560000000000000000X", false},
                {"underscore inside", "IT60X05428111010000_0123456", false},
                {"letter at position 2", "ITA0X0542811101000000123456", false},
                {"digit at position 0", "1T60X0542811101000000123456", false},
                {"accented letter", "IT60X05428111010000000123À56", false},
                {"empty", "", false},
            });
}

// Only the first two characters are read, so "SI56..." gives 19. Small letters and unlisted
// countries give nullopt, and so does a single character.
TEST(IbanCountryLength, ListedAndUnlisted) {
  EXPECT_EQ(iban_country_length("IT"), 27u);
  EXPECT_EQ(iban_country_length("SI56..."), 19u);
  EXPECT_EQ(iban_country_length("BE"), 16u);
  EXPECT_EQ(iban_country_length("NO"), std::nullopt);
  EXPECT_EQ(iban_country_length("it"), std::nullopt);
  EXPECT_EQ(iban_country_length("I"), std::nullopt);
}

// Accepts 13 to 19 digits, with blanks or hyphens between groups, when the Luhn sum is right. Any
// other character, even an accented one at the end, fails, and so does "----", which has no digit.
TEST(ValidateCardLuhn, Table) {
  check_all(validate_card_luhn, {
                                    {"16 digits", "4532015112830366", true},
                                    {"groups of four with blanks", "4532 0151 1283 0366", true},
                                    {"groups of four with hyphens", "4532-0151-1283-0366", true},
                                    {"13 digits", "4111111111119", true},
                                    {"19 digits", "4111111111111111110", true},
                                    {"other valid", "5412345678901232", true},
                                    {"wrong sum", "4532015112830367", false},
                                    {"letter at the end", "4532 0151 1283 0366a", false},
                                    {"letter at the start", "x4532015112830366", false},
                                    {"letter in the middle", "45320151L12830366", false},
                                    {"accented letter", "4532015112830366é", false},
                                    {"12 digits", "411111111117", false},
                                    {"20 digits", "41111111111111111115", false},
                                    {"no digit", "----", false},
                                    {"empty", "", false},
                                });
}

}  // namespace
}  // namespace corvane::detect
