/*
 * Tests the document profiles: each profile's key and label, parsing a key back, the keyword
 * tables, and classify_profile on fixed texts whose confidences must match bit for bit. The
 * classifier lowercases the text and counts keyword occurrences, at most three per keyword. It
 * adds up each profile's weights and picks the best profile if that score reaches 3. The last test
 * builds thousands of random texts and checks that classify_profile gives the same profile and the
 * same float confidence as reference_classify, a plain version of the same rule.
 */
#include "engine/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace corvane::engine {
namespace {

TEST(ProfileNames, KeysAndLabelsByValue) {
  struct Row {
    Profile profile;
    std::string_view key;
    std::string_view label;
  };
  const Row rows[] = {
      {Profile::Generico, "generico", "Generico"},
      {Profile::Identita, "identita", "Documento d'identità"},
      {Profile::Sanitario, "sanitario", "Sanitario"},
      {Profile::Legale, "legale", "Legale / atto"},
      {Profile::Fiscale, "fiscale", "Fiscale / INPS / ISEE"},
      {Profile::Fattura, "fattura", "Fattura / preventivo"},
      {Profile::Contratto, "contratto", "Contratto"},
      {Profile::Curriculum, "curriculum", "Curriculum"},
      {Profile::Bancario, "bancario", "Bancario / pagamento"},
  };
  // Stops the test if a profile exists without a row, so the loop below covers every profile value
  // once.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kProfileCount));
  for (const Row& row : rows) {
    EXPECT_EQ(key(row.profile), row.key);
    EXPECT_EQ(label(row.profile), row.label);
    EXPECT_EQ(parse_profile(row.key), row.profile) << row.key;
  }
}

TEST(ParseProfile, OnlyExactKeysName) {
  // Anything but a key byte for byte asks for classification.
  for (std::string_view word : {"Generico", "GENERICO", "Identita", "identità", "auto",
                                " generico", "generico ", "", "sanitari"}) {
    EXPECT_EQ(parse_profile(word), std::nullopt) << "«" << word << "»";
  }
}

TEST(ProfileKeywords, NinetyOneLowerCaseEntries) {
  // Indexed by profile value; Generico has no keywords, so it is reached only when no other
  // profile reaches the threshold.
  const std::size_t sizes[] = {0, 14, 12, 12, 14, 11, 9, 9, 10};
  std::size_t total = 0;
  for (int i = 0; i < kProfileCount; ++i) {
    const auto profile = static_cast<Profile>(i);
    const auto table = profile_keywords(profile);
    EXPECT_EQ(table.size(), sizes[i]) << key(profile);
    total += table.size();
    for (const ProfileKeyword& entry : table) {
      EXPECT_EQ(base::to_lower(entry.keyword), entry.keyword);
      EXPECT_GT(entry.weight, 0.0f) << entry.keyword;
    }
  }
  EXPECT_EQ(total, 91u);
  // The short "art." with weight 0.3 is what the art_inside_part cases rely on: it also matches
  // inside "part.".
  EXPECT_EQ(profile_keywords(Profile::Contratto).back().keyword, "art.");
  EXPECT_EQ(profile_keywords(Profile::Contratto).back().weight, 0.3f);
}

struct ClassifyCase {
  const char* name;
  std::string text;
  Profile profile;
  float confidence;
};

// Returns an empty string when n is zero or negative.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

class ClassifyProfile : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyProfile, ProfileAndConfidence) {
  const ClassifyCase& c = GetParam();
  const DocKind got = classify_profile(c.text);
  EXPECT_EQ(key(got.profile), key(c.profile)) << "«" << c.text << "»";
  // Exact single-precision results: the sums and the quotient are float.
  EXPECT_EQ(got.confidence, c.confidence) << "«" << c.text << "»";
}

// Worked case: "statura" alone scores 3 and gives 3/(0+3+1) = 0.75, so its weight is 3 and exactly
// 3 passes the threshold. "statura paziente" gives 3/6, so paziente adds 2 to the second score.
// "isee" four times is capped at 3 × 4 = 12, giving 12/13.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyProfile,
    ::testing::Values(
        ClassifyCase{"referto_twice_diagnosi_once", "Referto. Il referto conferma la diagnosi.",
                     Profile::Sanitario, 8.0f / 9.0f},
        ClassifyCase{"statura_alone_exactly_threshold", "statura 1,70", Profile::Identita, 0.75f},
        ClassifyCase{"tie_smaller_value_wins", "isee fattura aliquota", Profile::Fiscale,
                     4.0f / 9.0f},
        ClassifyCase{"keyword_at_end_of_text", "isee", Profile::Fiscale, 0.8f},
        ClassifyCase{"empty_text", "", Profile::Generico, 0.5f},
        ClassifyCase{"no_keyword", "Buongiorno a tutti.", Profile::Generico, 0.5f},
        ClassifyCase{"below_threshold", "preventivo", Profile::Generico, 0.5f},
        ClassifyCase{"upper_case_input", "FATTURA N. 12", Profile::Fattura, 0.75f},
        ClassifyCase{"count_capped_at_three", "isee isee isee isee", Profile::Fiscale,
                     12.0f / 13.0f},
        ClassifyCase{"non_overlapping_repeats", "iseeisee", Profile::Fiscale, 8.0f / 9.0f},
        ClassifyCase{"inside_words", "fatturazione", Profile::Fattura, 0.75f},
        ClassifyCase{"cro_inside_microfono", "bonifico, microfono", Profile::Bancario,
                     3.5f / 4.5f},
        // "competenze" also counts inside "capacità e competenze": 3 + 1.5.
        ClassifyCase{"nested_keywords_count_twice", "CAPACITÀ E COMPETENZE", Profile::Curriculum,
                     4.5f / 5.5f},
        ClassifyCase{"art_inside_part_below", "contratto, part.", Profile::Generico, 0.5f},
        ClassifyCase{"art_inside_part_reaches", "contratto, part. part.", Profile::Contratto,
                     (2.5f + 2.0f * 0.3f) / ((0.0f + (2.5f + 2.0f * 0.3f)) + 1.0f)},
        ClassifyCase{"second_score_in_denominator", "statura paziente", Profile::Identita,
                     3.0f / 6.0f},
        ClassifyCase{"accented_keyword", "carta d'identità", Profile::Identita, 0.8f},
        // The apostrophe as word processors type it reads as the ASCII one.
        ClassifyCase{"typographic_apostrophe", "carta d\u2019identità", Profile::Identita, 0.8f},
        ClassifyCase{"modifier_apostrophe", "CARTA D\u02BCIDENTITÀ", Profile::Identita, 0.8f},
        ClassifyCase{"typographic_apostrophe_plural", "carte d\u2019identità carte d\u2019identità",
                     Profile::Identita, 6.0f / 7.0f},
        // Only the apostrophes: a left quote stays what it is.
        ClassifyCase{"left_quote_is_no_apostrophe", "carta d\u2018identità", Profile::Generico,
                     0.5f},
        ClassifyCase{"long_repetition_still_capped", repeat("tribunale ", 1000), Profile::Legale,
                     9.0f / 10.0f}),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) { return info.param.name; });

// The plain reading of the classifier: one left-to-right search per keyword.
DocKind reference_classify(std::string_view text) {
  // The keywords are lowercase, as checked above, so searching the lowered text makes the match
  // ignore letter case.
  const std::string lower = base::to_lower(text);
  std::vector<std::pair<Profile, float>> scores;
  for (int i = 0; i < kProfileCount; ++i) {
    float score = 0.0f;
    for (const ProfileKeyword& entry : profile_keywords(static_cast<Profile>(i))) {
      int count = 0;
      // Each search resumes after the end of the previous match, so occurrences never overlap:
      // "iseeisee" counts two.
      for (std::size_t pos = lower.find(entry.keyword); pos != std::string::npos;
           pos = lower.find(entry.keyword, pos + entry.keyword.size())) {
        ++count;
      }
      // Capping at three keeps a long repetition, such as tribunale written 1000 times, from
      // outweighing other profiles without limit.
      score += static_cast<float>(std::min(count, 3)) * entry.weight;
    }
    scores.emplace_back(static_cast<Profile>(i), score);
  }
  // stable_sort keeps profile order among equal scores, so in a tie the smaller profile value
  // comes first, as tie_smaller_value_wins expects.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // A top score below 3 falls back to Generico at 0.5, whatever the other scores are.
  if (scores[0].second < 3.0f) return {Profile::Generico, 0.5f};
  // The divisor is formed as second plus top, then plus one. The comparison below is exact, so a
  // different order of additions could round differently and fail.
  return {scores[0].first,
          std::clamp(scores[0].second / ((scores[1].second + scores[0].second) + 1.0f), 0.0f,
                     1.0f)};
}

TEST(ClassifyProfileReference, GeneratedTextsAgree) {
  // Keywords, their pieces and joins, so that occurrences touch, nest and
  // are cut; letter case and accents vary.
  std::vector<std::string> pieces = {" ", "a", "À", "SE", "ee", "\n", "ISEE", "Capacità"};
  // Starts at 1 because Generico's table is empty.
  for (int i = 1; i < kProfileCount; ++i) {
    for (const ProfileKeyword& entry : profile_keywords(static_cast<Profile>(i))) {
      const std::string k(entry.keyword);
      pieces.push_back(k);
      // Keyword halves let random joins rebuild a keyword across piece boundaries or leave it cut.
      pieces.push_back(k.substr(0, k.size() / 2));
      pieces.push_back(k.substr(k.size() / 2));
    }
  }
  // The fixed seed makes every run produce the same 3000 texts, so a failure can be reproduced
  // from the printed text.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 39 pieces, so the empty text is among the possible inputs.
    const int n = static_cast<int>(rng() % 40);
    for (int j = 0; j < n; ++j) text += pieces[rng() % pieces.size()];
    const DocKind got = classify_profile(text);
    const DocKind want = reference_classify(text);
    // ASSERT ends the test at the first disagreement rather than printing thousands of failures.
    ASSERT_EQ(key(got.profile), key(want.profile)) << "«" << text << "»";
    ASSERT_EQ(got.confidence, want.confidence) << "«" << text << "»";
  }
}

}  // namespace
}  // namespace corvane::engine
