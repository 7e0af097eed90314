#include "ocr/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace corvane::ocr {
namespace {

// Classes: 0 blank, 1 a, 2 b, 3 A, 4 1, 5 中, 6 "ab" (not one character),
// 7 @, 8 space.
Alphabet alphabet() {
  auto a = Alphabet::from_dictionary("a\nb\nA\n1\n中\nab\n@");
  EXPECT_TRUE(a.ok());
  return std::move(*a);
}

constexpr int kBlank = 0, kA = 1, kB = 2, kUpperA = 3, kOne = 4, kHan = 5, kAt = 7, kSpace = 8;

// One step per entry: the class that wins with 0.9; `space` sets the space
// score of a step that another class wins.
struct Step {
  int wins;
  float space = 0.0f;
};

std::vector<float> scores(const std::vector<Step>& steps) {
  std::vector<float> s;
  for (const Step& st : steps) {
    std::vector<float> row(9, 0.001f);
    row[st.wins] = 0.9f;
    if (st.wins != kSpace) row[kSpace] = st.space;
    s.insert(s.end(), row.begin(), row.end());
  }
  return s;
}

std::string text(const std::vector<DecodedChar>& chars) {
  std::string s;
  for (const DecodedChar& c : chars) base::append_utf8(s, c.ch);
  return s;
}

TEST(AlphabetTest, ReadsTheDictionaryWithBlankAndSpace) {
  const Alphabet a = alphabet();
  EXPECT_EQ(a.entries(), 7u);
  EXPECT_EQ(a.class_count(), 9u);
  EXPECT_EQ(a.at(1), U'a');
  EXPECT_EQ(a.at(8), U' ');
  EXPECT_TRUE(a.allowed(0));
  EXPECT_TRUE(a.allowed(4));
  EXPECT_FALSE(a.allowed(5)) << "CJK characters are never chosen";
  EXPECT_FALSE(a.allowed(6)) << "an entry of two characters";
  EXPECT_TRUE(a.allowed(7));
  EXPECT_TRUE(a.allowed(8));
  // A final line feed and CR LF line ends add no entry.
  auto crlf = Alphabet::from_dictionary("€\r\n«\r\n");
  ASSERT_TRUE(crlf.ok());
  EXPECT_EQ(crlf->entries(), 2u);
  EXPECT_TRUE(crlf->allowed(1) && crlf->allowed(2));
  EXPECT_FALSE(Alphabet::from_dictionary("").ok());
}

TEST(DecodeTest, GreedyPathWithRepeatsMergedAndBlanksDropped) {
  const Alphabet a = alphabet();
  const InkProfile no_ink;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  const Case cases[] = {
      {"repeats merge", {{kA}, {kA}, {kA}, {kB}}, "ab"},
      {"a blank splits a repeat", {{kA}, {kBlank}, {kA}}, "aa"},
      {"blanks drop", {{kBlank}, {kB}, {kBlank}, {kBlank}}, "b"},
      {"a space token between words", {{kA}, {kSpace}, {kB}}, "a b"},
      {"no space at either end", {{kSpace}, {kA}, {kSpace}}, "a"},
      {"never two spaces in a row", {{kA}, {kSpace}, {kBlank}, {kSpace}, {kB}}, "a b"},
      {"space score above 0.01 between", {{kA}, {kBlank, 0.02f}, {kB}}, "a b"},
      {"space score at or below 0.01", {{kA}, {kBlank, 0.01f}, {kB}}, "ab"},
      {"space score on the letters themselves", {{kA, 0.5f}, {kB, 0.5f}}, "ab"},
      {"a space the model reads between capitals and digits", {{kUpperA}, {kSpace}, {kOne}}, "A 1"},
      {"space score between capitals and digits", {{kOne}, {kBlank, 0.02f}, {kUpperA}}, "1 A"},
      {"no space where the score is low between them", {{kUpperA}, {kBlank, 0.01f}, {kOne}}, "A1"},
      // Centres at steps 0, 2, 6 and 10: the usual advance is 4 steps, and
      // the score between the first two, only 2 apart, is not a space.
      {"no space between capitals and digits closer than the usual advance",
       {{kUpperA}, {kBlank, 0.5f}, {kOne}, {kBlank}, {kBlank}, {kBlank}, {kOne}, {kBlank}, {kBlank}, {kBlank}, {kOne}},
       "A111"},
      {"but one at the usual advance",
       {{kUpperA}, {kBlank}, {kBlank}, {kBlank, 0.5f}, {kOne}, {kBlank}, {kBlank}, {kBlank}, {kOne}},
       "A 11"},
      {"a space after a small letter", {{kA}, {kSpace}, {kOne}}, "a 1"},
      {"no space beside @", {{kA}, {kBlank, 0.05f}, {kAt}, {kSpace}, {kB}}, "a@b"},
      {"empty", {{kBlank}, {kBlank}}, ""},
  };
  for (const Case& c : cases) {
    const auto s = scores(c.steps);
    EXPECT_EQ(text(decode_steps(a, s, static_cast<int>(c.steps.size()), no_ink)), c.expected) << c.name;
  }
}

TEST(DecodeTest, DisallowedClassesNeverWin) {
  const Alphabet a = alphabet();
  // 中 scores highest, "a" next: the Latin letter is read.
  std::vector<float> s(9, 0.0f);
  s[kHan] = 0.6f;
  s[kA] = 0.3f;
  s[kBlank] = 0.05f;
  EXPECT_EQ(text(decode_steps(a, s, 1, {})), "a");
}

TEST(DecodeTest, StepsPastTheGivenCountAreNotRead) {
  const Alphabet a = alphabet();
  const auto s = scores({{kA}, {kBlank}, {kB}, {kB}});
  EXPECT_EQ(text(decode_steps(a, s, 2, {})), "a");
}

TEST(DecodeTest, AnInkFreeGapMakesASpace) {
  const Alphabet a = alphabet();
  const auto s = scores({{kA}, {kBlank}, {kBlank}, {kB}});
  // The characters sit at steps 0 and 3: columns 4 to 28 lie between them.
  auto ink_with_gap = [](int gap) {
    InkProfile ink;
    ink.blank_columns.assign(32, 0);
    for (int x = 8; x < 8 + gap; ++x) ink.blank_columns[x] = 1;
    ink.ink_height = 30;
    ink.first_ink = 0;
    ink.last_ink = 31;
    return ink;
  };
  // 0.35 × 30 = 10.5 columns.
  EXPECT_EQ(text(decode_steps(a, s, 4, ink_with_gap(11))), "a b");
  EXPECT_EQ(text(decode_steps(a, s, 4, ink_with_gap(10))), "ab");
  // Between capitals and digits the ink gap is no space: the digit one
  // alone leaves one as wide.
  const auto code = scores({{kUpperA}, {kBlank}, {kBlank}, {kOne}});
  EXPECT_EQ(text(decode_steps(a, code, 4, ink_with_gap(20))), "A1");
  // Without ink there is no gap rule.
  InkProfile none;
  none.blank_columns.assign(32, 1);
  EXPECT_EQ(text(decode_steps(a, s, 4, none)), "ab");
}

TEST(DecodeTest, CharactersKeepTheirSteps) {
  const Alphabet a = alphabet();
  const auto s = scores({{kBlank}, {kA}, {kA}, {kSpace}, {kSpace}, {kB}});
  const auto chars = decode_steps(a, s, 6, {});
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].first_step, 1);
  EXPECT_EQ(chars[0].last_step, 2);
  EXPECT_EQ(chars[1].ch, U' ');
  EXPECT_EQ(chars[1].first_step, 3);
  EXPECT_EQ(chars[1].last_step, 4);
  EXPECT_EQ(chars[2].first_step, 5);
}

}  // namespace
}  // namespace corvane::ocr
