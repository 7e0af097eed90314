/*
 * Strict base64 decoding is checked against a table of accepted texts and refused ones, and each
 * refused text must give an exact fault message. Every case is decoded twice: once into a new
 * string and once in place over its own buffer. A refused text must come back untouched. Encoding
 * is checked for padding, for round trips at every length from 0 to 299, and for one large input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::base {
namespace {

// If fault is empty the text must decode to bytes; otherwise it must be refused with exactly this
// message.
struct DecodeCase {
  const char* name;
  std::string text;
  std::string bytes;  // expected output when fault is empty
  std::string fault;
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, DecodesOrNamesTheFault) {
  const DecodeCase& c = GetParam();
  Result<std::string> r = base64_decode(c.text);
  if (c.fault.empty()) {
    ASSERT_TRUE(r.ok()) << "input \"" << c.text << "\": " << r.error();
    EXPECT_EQ(*r, c.bytes);
  } else {
    ASSERT_FALSE(r.ok()) << "input \"" << c.text << "\" accepted";
    EXPECT_EQ(r.error(), c.fault) << "input \"" << c.text << "\"";
  }
}

// Decoding where the text lies gives the same bytes and faults, and a refused
// text is left as it was.
TEST_P(Base64Decode, InPlaceGivesTheSameBytesOrLeavesTheText) {
  const DecodeCase& c = GetParam();
  std::string buffer = c.text;
  // The output goes into the buffer that holds the text itself, and the returned count tells how
  // many leading bytes are the result.
  Result<std::size_t> n = base64_decode_to(buffer, buffer.data());
  if (c.fault.empty()) {
    ASSERT_TRUE(n.ok()) << "input \"" << c.text << "\": " << n.error();
    EXPECT_EQ(buffer.substr(0, *n), c.bytes);
  } else {
    ASSERT_FALSE(n.ok()) << "input \"" << c.text << "\" accepted";
    EXPECT_EQ(n.error(), c.fault);
    // A refusal must leave the buffer as it was, so no partial output may be written over the
    // text.
    EXPECT_EQ(buffer, c.text);
  }
}

// Faults give the byte value in decimal and the offset of the first bad character: 61 is '=', so a
// pad anywhere but the end of the last group is refused. A length that is 1 mod 4 gets its own
// message, and "QR==" is refused because R's last four bits, 0001, would be thrown away.
INSTANTIATE_TEST_SUITE_P(
    Strict, Base64Decode,
    ::testing::Values(
        DecodeCase{"empty_text_no_bytes", "", "", ""},
        DecodeCase{"one_byte_padded", "QQ==", "A", ""},
        DecodeCase{"two_bytes_padded", "QUI=", "AB", ""},
        DecodeCase{"three_bytes", "QUJD", "ABC", ""},
        DecodeCase{"every_symbol", "+/+/", "\xfb\xff\xbf", ""},
        DecodeCase{"binary_zeros", "AAAA", std::string(3, '\0'), ""},
        DecodeCase{"two_symbols_unpadded", "QQ", "", "Invalid padding"},
        DecodeCase{"three_symbols_unpadded", "QUI", "", "Invalid padding"},
        DecodeCase{"one_pad_where_two_needed", "QQ=", "", "Invalid padding"},
        DecodeCase{"single_symbol", "Q", "", "Invalid input length: 1"},
        DecodeCase{"single_symbol_after_group", "QUJDQ", "", "Invalid input length: 5"},
        DecodeCase{"space_inside", "QU JD", "", "Invalid symbol 32, offset 2."},
        DecodeCase{"space_in_last_group", "QUJDQ I=", "", "Invalid symbol 32, offset 5."},
        DecodeCase{"trailing_line_feed", "QUJD\n", "", "Invalid symbol 10, offset 4."},
        DecodeCase{"url_safe_symbol", "QUJ-", "", "Invalid symbol 45, offset 3."},
        DecodeCase{"pad_in_earlier_group", "QQ==QUJD", "", "Invalid symbol 61, offset 2."},
        DecodeCase{"pad_first_in_group", "====", "", "Invalid symbol 61, offset 0."},
        DecodeCase{"pad_second_in_group", "Q===", "", "Invalid symbol 61, offset 1."},
        DecodeCase{"symbol_after_pad", "QQ=Q", "", "Invalid symbol 61, offset 2."},
        DecodeCase{"pad_after_full_group", "QUJD=", "", "Invalid symbol 61, offset 4."},
        DecodeCase{"unused_bits_one_byte", "QR==", "", "Invalid last symbol 82, offset 1."},
        DecodeCase{"unused_bits_two_bytes", "QUJ=", "", "Invalid last symbol 74, offset 2."},
        DecodeCase{"non_ascii_byte", "QU\xc3\xa9", "", "Invalid symbol 195, offset 2."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Encode, PadsTheLastGroup) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"},
      {"\xfb\xff\xbf", "+/+/"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(base64_encode(bytes), text);
}

// Round trips every length from 0 to 299 with varied bytes: (i*37+11)&0xFF gives 11, then 48, then
// 85.
TEST(Base64Encode, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string text = base64_encode(bytes);
    // Every encoded text is padded to whole groups of four.
    ASSERT_EQ(text.size() % 4, 0u);
    Result<std::string> back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << "length " << i << ": " << back.error();
    ASSERT_EQ(*back, bytes) << "length " << i;
    std::string in_place = text;
    Result<std::size_t> n = base64_decode_to(in_place, in_place.data());
    ASSERT_TRUE(n.ok()) << "length " << i << ": " << n.error();
    ASSERT_EQ(in_place.substr(0, *n), bytes) << "length " << i;
    // The byte is appended after the checks, so the first pass tests the empty string.
    bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  }
}

TEST(Base64Encode, FullChunkOfTheHostEndsInOnePad) {
  // 524,288 bytes is not a multiple of 3: its text is 699,052 symbols ending in one "=".
  const std::string text = base64_encode(std::string(524288, 'x'));
  // 524,288 is 3 × 174,762 + 2, so the output has 174,763 groups of 4, which is 699,052 symbols.
  EXPECT_EQ(text.size(), 699052u);
  // The last two bytes "xx" encode as "eHg=", which is why the text ends in "g=".
  EXPECT_EQ(text.substr(text.size() - 2), "g=");
}

}  // namespace
}  // namespace corvane::base
