/*
 * Tests of the page-level OCR helpers: the median glyph height, the enlargement chosen for a
 * second pass when letters are small, the table and repair of Italian accented words, the debug
 * line, and EngineOcr, which builds its engine on first use and then reuses the result. Each test
 * gives hand-made lines or sizes and compares with expected values.
 */
#include "ocr/page_ocr.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace corvane::ocr {
namespace {

// Characters sit 5 units wide side by side, each box running from y 0 to height, so every glyph on
// a line has the same height.
std::vector<io::OcrChar> line_of(std::u32string_view chars, float height) {
  std::vector<io::OcrChar> line;
  float x = 0.0f;
  for (char32_t c : chars) {
    line.push_back({c, x, 0.0f, x + 5.0f, height});
    x += 5.0f;
  }
  return line;
}

std::string text_of(const std::vector<io::OcrChar>& line) {
  std::string s;
  for (const io::OcrChar& c : line) base::append_utf8(s, c.ch);
  return s;
}

TEST(MedianGlyphHeightTest, CountsLettersAndDigitsWithAHeight) {
  // At least ten counted glyphs are needed; nine give no median.
  EXPECT_FALSE(median_glyph_height({line_of(U"abcdefghi", 10)}).has_value()) << "nine letters";
  EXPECT_EQ(median_glyph_height({line_of(U"abcdefghij", 10)}), 10.0f);
  // Heights 4 … 13 over two lines: the upper middle of an even count.
  OcrLines lines;
  lines.push_back({});
  lines.push_back({});
  // Ten digits with heights 4 to 13, split between the two lines by parity. Sorted, the sixth
  // value (index 5) is 9.
  for (int h = 4; h <= 13; ++h) lines[h % 2].push_back({U'0' + static_cast<char32_t>(h % 10), 0, 0, 1, static_cast<float>(h)});
  EXPECT_EQ(median_glyph_height(lines), 9.0f);
  // Punctuation, "?" and boxes of no height stay out; accented letters count.
  OcrLines mixed = {line_of(U"éàòù1234", 12), line_of(U"?.,;:!", 2), line_of(U"xy", 0)};
  // Only éàòù1234 count, which makes eight glyphs of height 12, fewer than ten.
  EXPECT_FALSE(median_glyph_height(mixed).has_value());
  mixed.push_back(line_of(U"ÈZ", 30));
  // È and Z at height 30 bring the count to ten: eight 12s and then two 30s, so index 5 is still
  // 12.
  EXPECT_EQ(median_glyph_height(mixed), 12.0f);
}

TEST(EnlargementTest, SmallLettersGetASecondPass) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::optional<float> median;
    std::optional<float> factor;
    std::uint32_t ew, eh;
  };
  // The factors match 28 divided by the median, at most 3, with none at 18. For example,
  // 1654·2.8=4631.2 and 2339·2.8=6549.2 truncate to 4631×6549. In the capped case, 12 MP at factor
  // 3 would give 108 MP, so the factor becomes √3 and 3000·1.732 gives 5196. The 1×1 case
  // truncates back to 1×1 yet still returns an enlargement.
  const Case cases[] = {
      {"no median", 1654, 2339, std::nullopt, std::nullopt, 0, 0},
      {"median of exactly 18", 1654, 2339, 18.0f, std::nullopt, 0, 0},
      {"median 10: 2.8 times", 1000, 500, 10.0f, 2.8f, 2800, 1400},
      {"median 9: at most 3 times", 1000, 500, 9.0f, 3.0f, 3000, 1500},
      {"an A4 page at 200 dpi enlarged whole", 1654, 2339, 10.0f, 2.8f, 4631, 6549},
      // 12 megapixels would become 108: the factor drops to keep 36.
      {"capped", 3000, 4000, 9.0f, 1.7320508f, 5196, 6928},
      {"no room left under the cap", 6000, 10000, 9.0f, std::nullopt, 0, 0},
      {"a target the truncation keeps", 1, 1, 17.0f, 28.0f / 17.0f, 1, 1},
  };
  for (const Case& c : cases) {
    const auto e = enlargement(c.w, c.h, c.median);
    ASSERT_EQ(e.has_value(), c.factor.has_value()) << c.name;
    if (!e) continue;
    EXPECT_FLOAT_EQ(e->factor, *c.factor) << c.name;
    EXPECT_EQ(e->width, c.ew) << c.name;
    EXPECT_EQ(e->height, c.eh) << c.name;
    // The enlarged size may pass the pixel cap by at most 0.1%, which allows for rounding of the
    // factor.
    EXPECT_LE(static_cast<double>(e->width) * e->height, kMaxEnlargedPixels * 1.001) << c.name;
  }
}

TEST(AccentTableTest, HoldsBothKeysOfEveryWord) {
  const auto& t = accent_table();
  EXPECT_EQ(t.size(), 149u);
  EXPECT_EQ(t.at("citta"), "città");
  // A "?" in place of the accented vowel leads to the same word as the plain vowel does.
  EXPECT_EQ(t.at("citt?"), "città");
  EXPECT_EQ(t.at("ventitre"), "ventitré");
  // già and giù share "gi?": the later word keeps it.
  EXPECT_EQ(t.at("gi?"), "giù");
  EXPECT_EQ(t.at("gia"), "già");
  EXPECT_EQ(t.at("giu"), "giù");
  EXPECT_TRUE(is_accented_vowel(U'é'));
  // Of these three, only é counts as an accented vowel: the acute á and the capital È do not.
  EXPECT_FALSE(is_accented_vowel(U'á'));
  EXPECT_FALSE(is_accented_vowel(U'È'));
}

TEST(RepairAccentsTest, PutsBackTheAccentsOfCommonWordsInTheirCase) {
  const std::pair<const char32_t*, const char*> cases[] = {
      {U"citta", "città"},
      {U"citt?", "città"},
      {U"CITTA", "CITTÀ"},
      {U"CITT?", "CITTÀ"},
      {U"Perche", "Perché"},
      {U"meta", "metà"},
      {U"gi?", "giù"},
      {U"GI?", "GIÙ"},
      {U"cItta", "cIttà"},
      {U"citta2", "città2"},
      {U"la citta, pero!", "la città, però!"},
      {U"?citta", "?città"},
      {U"cittadino", "cittadino"},
      {U"Roma", "Roma"},
      {U"città", "città"},
  };
  for (const auto& [in, out] : cases) {
    OcrLines lines = {line_of(in, 10)};
    const auto before = lines[0];
    repair_accents(lines);
    // Whole words only: cittadino and Roma stay as they are, case follows the input, and
    // neighbouring punctuation or digits do not stop a match.
    EXPECT_EQ(text_of(lines[0]), out) << text_of(before);
    // Only the characters change; every box keeps its x coordinates.
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(lines[0][i].x0, before[i].x0);
      EXPECT_EQ(lines[0][i].x1, before[i].x1);
    }
  }
}

TEST(DebugLineTest, ShowsTheSizeAndTheMedian) {
  // The median is printed with one decimal, and "nessuna" is printed when there is no median.
  EXPECT_EQ(debug_line(1654, 2339, 12.0f), "OCR: 1654x2339 altezza mediana 12.0\n");
  EXPECT_EQ(debug_line(1654, 2339, 12.5f), "OCR: 1654x2339 altezza mediana 12.5\n");
  EXPECT_EQ(debug_line(1654, 2339, std::nullopt), "OCR: 1654x2339 altezza mediana nessuna\n");
}

TEST(EngineOcrTest, AFailedBuildIsTheAnswerForTheWholeProcess) {
  int builds = 0;
  // The builder counts its calls and always fails, so any second build would show in the count.
  EngineOcr ocr([&]() -> base::Result<std::unique_ptr<OcrEngine>> {
    ++builds;
    return base::fail("modelli OCR non trovati (eseguire scripts/scarica_modelli_ocr.py)");
  });
  EXPECT_EQ(builds, 0) << "built on first use";
  for (int i = 0; i < 3; ++i) {
    const base::Status s = ocr.available();
    EXPECT_EQ(s.error(), "modelli OCR non trovati (eseguire scripts/scarica_modelli_ocr.py)");
    auto page = ocr.page_text(io::Raster{4, 4, 1, std::vector<std::uint8_t>(16, 255)});
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(), s.error());
  }
  // Three rounds of available() and page_text() all reuse the first failure, and the builder runs
  // exactly once.
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace corvane::ocr
