/*
 * Table-driven checks of the plain-text decoder and the text handler's writer. decode_text turns
 * raw file bytes into UTF-8 text plus a tag for the encoding it detected. TextHandler is then
 * built from that text, a format string and the tag, and its const write_output gives the file
 * bytes with replacements applied. A round-trip table chains both steps and reads the written
 * bytes back through output_texts.
 */
#include "io/text/text.h"
#include "output_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::io {
namespace {

using document::Replacement;

// Bytes shown as hex so a failure says which byte differs.
std::string hex(std::string_view s) {
  // Each byte is split into its high and low four bits, and each half is looked up in this table;
  // the two bytes of è come out as "C3 A8", and an empty input gives an empty string.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    // Going through unsigned char keeps bytes from 0x80 up in the range 128 to 255; a plain char
    // may be signed, and shifting a negative value could index outside the sixteen digits.
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// UTF-8 form of U+FFFD, the replacement character the decoder writes in place of bytes it cannot
// read.
const std::string kFffd = "\xEF\xBF\xBD";
// UTF-8 byte-order mark: the decoder drops it and reports Utf8Bom, and the writer puts it in front
// of the output for every tag except Utf8.
const std::string kBom = "\xEF\xBB\xBF";

// One decoding row: input bytes, expected UTF-8 text and expected tag. The lambda closing the
// instantiation turns name into the test name, and PrintTo prints only the name, so a failure does
// not dump raw bytes.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
  TextEncoding encoding;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Worked row few_zero_high_bytes_stay_windows1252: the ten bytes are not valid UTF-8, since E8 is
// followed by 01, and only the last of the five byte pairs has a zero high byte. Each byte
// therefore goes through Windows-1252: every E8 becomes C3 A8 and the rest is kept, giving
// fourteen bytes.
TEST_P(DecodeTest, TextAndTag) {
  const DecodeCase& c = GetParam();
  const DecodedText d = decode_text(c.bytes);
  EXPECT_EQ(hex(d.text), hex(c.text));
  EXPECT_EQ(static_cast<int>(d.encoding), static_cast<int>(c.encoding));
}

// The rows show the detection order. A UTF-8 mark settles the encoding: bad bytes after it become
// U+FFFD and are never read as Windows-1252. FF FE and FE FF select UTF-16, where lone surrogates
// and an odd last byte become U+FFFD. Input that is valid UTF-8 stays Utf8, NULs included. Without
// a mark, UTF-16 is recognised only from enough zero high bytes and well-formed surrogates;
// anything else is Windows-1252.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeTest,
    testing::Values(
        DecodeCase{"empty_is_utf8", "", "", TextEncoding::Utf8},
        DecodeCase{"ascii", "Anna Verdi", "Anna Verdi", TextEncoding::Utf8},
        DecodeCase{"valid_utf8_kept", "perch\xC3\xA8 \xF0\x9F\x98\x80",
                   "perch\xC3\xA8 \xF0\x9F\x98\x80", TextEncoding::Utf8},
        DecodeCase{"literal_fffd_is_valid_utf8", "a" + kFffd, "a" + kFffd, TextEncoding::Utf8},
        DecodeCase{"bom_only", kBom, "", TextEncoding::Utf8Bom},
        DecodeCase{"bom_text", kBom + "ciao", "ciao", TextEncoding::Utf8Bom},
        DecodeCase{"bom_with_bad_byte_not_windows1252",
                   kBom + "a\xE8"
                          "b",
                   "a" + kFffd + "b", TextEncoding::Utf8Bom},
        DecodeCase{"bom_truncated_sequence_one_fffd", kBom + "a\xE2\x82z", "a" + kFffd + "z",
                   TextEncoding::Utf8Bom},
        DecodeCase{"bom_bad_second_byte_each_byte", kBom + "\xF0\x80\x80", kFffd + kFffd + kFffd,
                   TextEncoding::Utf8Bom},
        DecodeCase{"bom_surrogate_encoded", kBom + "\xED\xA0\x80", kFffd + kFffd + kFffd,
                   TextEncoding::Utf8Bom},
        DecodeCase{"utf16le_mark_only", "\xFF\xFE", "", TextEncoding::Utf16Le},
        DecodeCase{"utf16le_text",
                   std::string("\xFF\xFE"
                               "c\0i\0\xE8\0",
                               8),
                   "ci\xC3\xA8", TextEncoding::Utf16Le},
        DecodeCase{"utf16be_text", std::string("\xFE\xFF\0c\0i\0\xE8", 8), "ci\xC3\xA8",
                   TextEncoding::Utf16Be},
        DecodeCase{"utf16le_surrogate_pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6),
                   "\xF0\x9F\x98\x80", TextEncoding::Utf16Le},
        DecodeCase{"utf16be_surrogate_pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6),
                   "\xF0\x9F\x98\x80", TextEncoding::Utf16Be},
        DecodeCase{"utf16_lone_lead_then_letter",
                   std::string("\xFF\xFE\x3D\xD8"
                               "a\0",
                               6),
                   kFffd + "a", TextEncoding::Utf16Le},
        DecodeCase{"utf16_lone_trail",
                   std::string("\xFF\xFE\x00\xDE"
                               "a\0",
                               6),
                   kFffd + "a", TextEncoding::Utf16Le},
        DecodeCase{"utf16_lead_at_end", "\xFF\xFE\x3D\xD8", kFffd, TextEncoding::Utf16Le},
        DecodeCase{"utf16_odd_final_byte",
                   std::string("\xFF\xFE"
                               "a\0b",
                               5),
                   "a" + kFffd, TextEncoding::Utf16Le},
        DecodeCase{"utf16_lead_and_odd_byte_one_fffd", "\xFF\xFE\x3D\xD8\x41", kFffd,
                   TextEncoding::Utf16Le},
        DecodeCase{"utf16_second_mark_stays", "\xFF\xFE\xFF\xFE", "\xEF\xBB\xBF",
                   TextEncoding::Utf16Le},
        DecodeCase{"windows1252_e_grave", "perch\xE8", "perch\xC3\xA8", TextEncoding::Windows1252},
        DecodeCase{"windows1252_euro_and_y_diaeresis", "\x80\x9F", "\xE2\x82\xAC\xC5\xB8",
                   TextEncoding::Windows1252},
        DecodeCase{"windows1252_undefined_bytes_are_c1", "\x81\x8D\x8F\x90\x9D",
                   "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", TextEncoding::Windows1252},
        DecodeCase{"windows1252_quotes_and_dash", "\x93x\x94\x96",
                   "\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x93", TextEncoding::Windows1252},
        DecodeCase{"single_ff_is_windows1252", "\xFF", "\xC3\xBF", TextEncoding::Windows1252},
        DecodeCase{"partial_bom_is_windows1252", "\xEF\xBB", "\xC3\xAF\xC2\xBB",
                   TextEncoding::Windows1252},
        DecodeCase{"nul_bytes_kept_as_utf8", std::string("a\0b", 3), std::string("a\0b", 3),
                   TextEncoding::Utf8},
        DecodeCase{"bomless_utf16le", std::string("M\0a\0r\0\xE8\0\r\0\n\0\xAC\x20", 14),
                   "Mar\xC3\xA8\r\n\xE2\x82\xAC", TextEncoding::Utf16Le},
        DecodeCase{"bomless_utf16be", std::string("\0M\0a\0r\0\xE8", 8), "Mar\xC3\xA8",
                   TextEncoding::Utf16Be},
        DecodeCase{"all_nuls_stay_utf8", std::string(8, '\0'), std::string(8, '\0'),
                   TextEncoding::Utf8},
        DecodeCase{"small_16bit_numbers_stay_utf8", std::string("\x01\0\x02\0\x03\0\x04\0", 8),
                   std::string("\x01\0\x02\0\x03\0\x04\0", 8), TextEncoding::Utf8},
        DecodeCase{"few_zero_high_bytes_stay_windows1252",
                   std::string("\xE8\x01\xE8\x02\xE8\x03\xE8\x04"
                               "a\0",
                               10),
                   std::string("\xC3\xA8\x01\xC3\xA8\x02\xC3\xA8\x03\xC3\xA8\x04"
                               "a\0",
                               14),
                   TextEncoding::Windows1252},
        DecodeCase{"unpaired_surrogate_not_bomless_utf16", std::string("a\0\x3D\xD8", 4),
                   std::string("a\0=\xC3\x98", 5), TextEncoding::Windows1252}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Written unchanged, a text is UTF-8, preceded by EF BB BF unless it was read
// as UTF-8 without a mark.
TEST(WriteText, OnlyUtf8WithoutMarkStaysBare) {
  // Writes the text with no replacements and returns the bytes in hex, or the error with a prefix,
  // so both outcomes compare as one string.
  const auto written = [](std::string text, TextEncoding e) {
    const base::Result<std::string> out = TextHandler(std::move(text), "txt", e).write_output({});
    return out.ok() ? hex(*out) : "error: " + out.error();
  };
  // Only text read as UTF-8 without a mark comes out bare: the two bytes of è are written as they
  // are.
  EXPECT_EQ(written("\xC3\xA8", TextEncoding::Utf8), "C3 A8");
  // Every other tag, both UTF-16 orders and Windows-1252 included, gives UTF-8 output with the
  // mark in front rather than bytes in the source encoding.
  for (const TextEncoding e : {TextEncoding::Utf8Bom, TextEncoding::Utf16Le, TextEncoding::Utf16Be,
                               TextEncoding::Windows1252}) {
    EXPECT_EQ(written("\xC3\xA8", e), "EF BB BF C3 A8") << static_cast<int>(e);
  }
  // Empty Utf8 text writes zero bytes, while empty text with another tag still writes the three
  // mark bytes.
  EXPECT_EQ(written("", TextEncoding::Utf8), "");
  EXPECT_EQ(written("", TextEncoding::Utf16Le), "EF BB BF");
}

// One writing row: text is already-decoded UTF-8, each replacement holds its new text and start
// and end byte offsets into it, and output is the whole expected file.
struct WriteCase {
  const char* name;
  std::string text;
  TextEncoding encoding;
  std::vector<Replacement> replacements;
  std::string output;
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteOutputTest : public testing::TestWithParam<WriteCase> {};

// Replacements that do not fit are passed over rather than refused, so every row must still give a
// result.
TEST_P(WriteOutputTest, AppliesWhatFits) {
  const WriteCase& c = GetParam();
  const TextHandler handler(c.text, "txt", c.encoding);
  const base::Result<std::string> out = handler.write_output(c.replacements);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, c.output) << hex(*out) << "\nexpected\n" << hex(c.output);
  // write_output runs on a const handler and builds a new string; the stored text must stay the
  // one passed in.
  EXPECT_EQ(handler.text(), c.text) << "the handler must not change";
}

// Offsets below index this string: [0,10) covers the first two words, [11,16) the third, [19,23)
// the last.
const std::string kLine = "Anna Verdi abita a Roma";  // 23 bytes

// Replacements take effect in order of start, with equal starts kept in list order. One is applied
// only if it starts at or after the end of the last one applied, has a start no greater than its
// end, ends within the text and cuts on character boundaries; all others are skipped. For example,
// once [0,10) is applied, [5,16) starts inside it and is dropped. In the cut row, byte 6 is the
// second byte of è, so [6,7) is dropped. An empty span inserts its text.
INSTANTIATE_TEST_SUITE_P(
    Replacements, WriteOutputTest,
    testing::Values(
        WriteCase{"none", kLine, TextEncoding::Utf8, {}, kLine},
        WriteCase{
            "one", kLine, TextEncoding::Utf8, {{"[PERSONA_1]", 0, 10}}, "[PERSONA_1] abita a Roma"},
        WriteCase{"touching_both_applied",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[A]", 0, 4}, {"[B]", 4, 10}},
                  "[A][B] abita a Roma"},
        WriteCase{"order_of_list_does_not_matter",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[C]", 19, 23}, {"[P]", 0, 10}},
                  "[P] abita a [C]"},
        WriteCase{"second_starting_inside_first_skipped",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[P]", 0, 10}, {"[X]", 5, 16}},
                  "[P] abita a Roma"},
        WriteCase{"equal_starts_first_in_list_wins",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[A]", 0, 4}, {"[B]", 0, 10}},
                  "[A] Verdi abita a Roma"},
        WriteCase{"end_beyond_text_skipped_others_apply",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[C]", 19, 24}, {"[P]", 0, 10}},
                  "[P] abita a Roma"},
        WriteCase{"start_after_end_passed_over",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[X]", 16, 5}, {"[C]", 19, 23}},
                  "Anna Verdi abita a [C]"},
        WriteCase{"start_after_end_not_reread_backwards",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[P]", 0, 4}, {"[X]", 11, 6}},
                  "[P] Verdi abita a Roma"},
        WriteCase{"start_and_end_far_beyond_text",
                  kLine,
                  TextEncoding::Utf8,
                  {{"[X]", 1000, 2000}, {"[X]", UINT64_MAX, UINT64_MAX}},
                  kLine},
        WriteCase{"cut_inside_character_passed_over",
                  "perch\xC3\xA8 no",
                  TextEncoding::Utf8,
                  {{"[X]", 6, 7}, {"[Y]", 0, 5}},
                  "[Y]\xC3\xA8 no"},
        WriteCase{"empty_span_inserts", "ab", TextEncoding::Utf8, {{"[X]", 1, 1}}, "a[X]b"},
        WriteCase{"csv_separator_between_placeholders",
                  "Anna;Verdi;Roma\n",
                  TextEncoding::Utf8,
                  {{"[N]", 0, 4}, {"[C]", 5, 10}},
                  "[N];[C];Roma\n"},
        WriteCase{"utf16_source_written_as_utf8_with_mark",
                  "Anna",
                  TextEncoding::Utf16Le,
                  {{"[P]", 0, 4}},
                  kBom + "[P]"},
        WriteCase{"windows1252_source_gets_mark",
                  "perch\xC3\xA8",
                  TextEncoding::Windows1252,
                  {},
                  kBom + "perch\xC3\xA8"},
        WriteCase{"empty_utf8_file_is_zero_bytes", "", TextEncoding::Utf8, {}, ""},
        WriteCase{"empty_utf16_file_is_mark", "", TextEncoding::Utf16Le, {}, kBom}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The UTF-16 tag makes write_output put the mark in front, yet the single output text holds only
// the placeholder, which replaced all ten bytes.
TEST(TextHandler, OutputTextsGiveBackTheMaskedTextWithoutMark) {
  const TextHandler handler("Anna Verdi", "md", TextEncoding::Utf16Be);
  const auto out = handler.write_output({{"[PERSONA_1]", 0, 10}});
  ASSERT_TRUE(out.ok());
  const auto texts = support::texts_of(handler.output_texts(*out));
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, std::vector<std::string>{"[PERSONA_1]"});
  // format gives back the string passed to the constructor, and writing with a replacement adds no
  // notes.
  EXPECT_EQ(handler.format(), "md");
  EXPECT_TRUE(handler.notes().empty());
}

// File bytes in each encoding, decoded, written back with no replacement and
// read again: the text survives, the bytes become UTF-8 with the mark.
struct RoundTripCase {
  // bytes is the file as stored and text the UTF-8 expected after decoding. No tag is listed,
  // because the expected output is derived from whatever tag the decoder reports.
  const char* name;
  std::string bytes;
  std::string text;
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, TextSurvivesAsUtf8) {
  const RoundTripCase& c = GetParam();
  const DecodedText d = decode_text(c.bytes);
  // ASSERT stops the test here, because every later check compares against c.text and would only
  // repeat this failure.
  ASSERT_EQ(hex(d.text), hex(c.text));
  const TextHandler handler(d.text, "txt", d.encoding);
  const auto out = handler.write_output({});
  ASSERT_TRUE(out.ok());
  // The Windows-1252 row, for example, turns seven input bytes into the three mark bytes plus
  // fifteen text bytes: two for E8, two for each of the five bytes kept as C1 controls, and three
  // for 80.
  const std::string expected = (d.encoding == TextEncoding::Utf8 ? "" : kBom) + c.text;
  EXPECT_EQ(hex(*out), hex(expected));
  const auto back = support::texts_of(handler.output_texts(*out));
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(hex(back->front()), hex(c.text));
}

// One row per input encoding, each with a character outside ASCII; both UTF-16 rows carry a
// surrogate pair that must come back as one four-byte UTF-8 character.
INSTANTIATE_TEST_SUITE_P(
    Files, RoundTripTest,
    testing::Values(RoundTripCase{"utf8", "Citt\xC3\xA0 di Roma", "Citt\xC3\xA0 di Roma"},
                    RoundTripCase{"utf8_bom", kBom + "Citt\xC3\xA0", "Citt\xC3\xA0"},
                    RoundTripCase{"utf16le_surrogate_pair",
                                  std::string("\xFF\xFE"
                                              "A\0\x3D\xD8\x00\xDE"
                                              "b\0",
                                              10),
                                  "A\xF0\x9F\x98\x80"
                                  "b"},
                    RoundTripCase{"utf16be_surrogate_pair",
                                  std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00\0b", 10),
                                  "A\xF0\x9F\x98\x80"
                                  "b"},
                    RoundTripCase{"windows1252_e_grave_and_undefined",
                                  "\xE8\x81\x8D\x8F\x90\x9D\x80",
                                  "\xC3\xA8\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xE2\x82\xAC"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::io
