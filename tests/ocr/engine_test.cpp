#include "ocr/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/unicode.h"
#include "ocr/page_ocr.h"
#include "support.h"

namespace corvane::ocr {
namespace {

using testing::blank_page;
using testing::fill;
using testing::Rgb;

// The tiny recognition model reads a class from the dark planes of each
// 8-pixel step: these colours spell its dictionary.
constexpr Rgb kC{0, 255, 255};
constexpr Rgb kI{255, 0, 255};
constexpr Rgb kT{255, 255, 0};
constexpr Rgb kA{0, 0, 255};
constexpr Rgb kBlack{0, 0, 0};

Rgb colour(char c) {
  switch (c) {
    case 'c': return kC;
    case 'i': return kI;
    case 't': return kT;
    default: return kA;
  }
}

// A word at (x, y): one band 40 pixels wide per letter, 40 apart, over a
// black underline that keeps the word one piece without ink-free columns
// (the model reads only the middle rows). Returns its right edge.
int draw_word(io::Raster& page, int x, int y, const std::string& letters, int scale = 1) {
  const int band = 40 / scale;
  const int height = 40 / scale;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const int left = x + static_cast<int>(i) * 2 * band;
    fill(page, left, y, left + band, y + height, colour(letters[i]));
  }
  const int right = x + static_cast<int>(letters.size() * 2 - 1) * band;
  fill(page, x, y + height, right, y + height + std::max(2, 6 / scale), kBlack);
  return right;
}

std::string text_of(const std::vector<io::OcrChar>& line) {
  std::string s;
  for (const io::OcrChar& c : line) base::append_utf8(s, c.ch);
  return s;
}

class TinyEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = testing::engine_from(testing::tiny_models("good")).release(); }
  static void TearDownTestSuite() { delete engine_; }
  static OcrEngine* engine_;
};
OcrEngine* TinyEngine::engine_ = nullptr;

TEST_F(TinyEngine, ReadsTwoLinesInOrderWithMergedRepeatsAndNoPadding) {
  ASSERT_NE(engine_, nullptr);
  io::Raster page = blank_page(960, 320);
  draw_word(page, 60, 40, "citta");
  // Line two: two words far apart, the narrower crops padded in the batch.
  const int first_end = draw_word(page, 60, 180, "ta");
  draw_word(page, first_end + 240, 180, "ic");

  auto read = engine_->recognize_lines(page);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->lines.size(), 2u);
  // Blank steps between bands drop, the three steps of one band make one
  // letter, and the steps over the padding of the narrower crops are not read.
  EXPECT_EQ(text_of(read->lines[0]), "citta");
  EXPECT_EQ(text_of(read->lines[1]), "ta ic");
  EXPECT_EQ(read->width, 960u);
  EXPECT_EQ(read->height, 320u);

  // Every box lies inside its line's band of the page and in left-to-right order.
  const float tops[] = {0.0f, 140.0f};
  const float bottoms[] = {140.0f, 320.0f};
  for (std::size_t l = 0; l < 2; ++l) {
    float previous = -1.0f;
    for (const io::OcrChar& c : read->lines[l]) {
      EXPECT_GE(c.y0, tops[l]);
      EXPECT_LE(c.y1, bottoms[l]);
      EXPECT_LT(c.y0, c.y1);
      EXPECT_LE(c.x0, c.x1);
      EXPECT_GE(c.x0, previous);
      previous = c.x0;
      EXPECT_EQ(c.x0, std::floor(c.x0)) << "integer rectangles";
    }
  }
  // The letters' boxes cover their bands: the c band is x 60..100.
  const io::OcrChar& c = read->lines[0][0];
  EXPECT_LE(c.x0, 60.0f);
  EXPECT_GE(c.x1, 100.0f);
  EXPECT_LE(c.y0, 40.0f);
  EXPECT_GE(c.y1, 86.0f);
}

TEST_F(TinyEngine, FindsOneWordBoxPerWord) {
  ASSERT_NE(engine_, nullptr);
  io::Raster page = blank_page(640, 256);
  const int end = draw_word(page, 40, 60, "cat");
  draw_word(page, end + 200, 60, "ia");
  auto words = engine_->detect_words(page);
  ASSERT_TRUE(words.ok()) << words.error();
  ASSERT_EQ(words->size(), 2u);
  const auto lines = group_lines(*words);
  ASSERT_EQ(lines.size(), 1u);
  // Each box holds its word and is grown around it.
  const WordBox& first = lines[0][0];
  EXPECT_LT(first.left(), 40.0);
  EXPECT_LT(first.top(), 60.0);
  EXPECT_GT(first.bottom(), 106.0);
  EXPECT_LT(lines[0][0].left(), lines[0][1].left());
}

TEST_F(TinyEngine, PageTextRepairsAccents) {
  ASSERT_NE(engine_, nullptr);
  io::Raster page = blank_page(640, 160);
  draw_word(page, 60, 40, "citta");
  auto read = ocr_page_text(*engine_, page);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->lines.size(), 1u);
  EXPECT_EQ(text_of(read->lines[0]), "città");
}

TEST_F(TinyEngine, SmallLettersAreReadAgainEnlargedWithBoxesInTheGivenPicture) {
  ASSERT_NE(engine_, nullptr);
  // Letters 6 pixels high: the word's boxes stay below 18 pixels.
  io::Raster page = blank_page(400, 96);
  draw_word(page, 20, 30, "citta", 6);
  draw_word(page, 20, 60, "tatic", 6);
  auto first = engine_->recognize_lines(page);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto median = median_glyph_height(first->lines);
  ASSERT_TRUE(median.has_value());
  ASSERT_LT(*median, kSmallGlyphs);

  auto read = ocr_page_text(*engine_, page);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->width, 400u);
  EXPECT_EQ(read->height, 96u);
  ASSERT_FALSE(read->lines.empty());
  for (const auto& line : read->lines) {
    for (const io::OcrChar& c : line) {
      EXPECT_LE(c.x1, 400.0f);
      EXPECT_LE(c.y1, 96.0f);
    }
  }
  EXPECT_GE(read->lines[0].front().x1, 20.0f);
  EXPECT_LE(read->lines[0].front().x0, 20.0f + 1.0f);
}

TEST_F(TinyEngine, TakesEveryPixelLayout) {
  ASSERT_NE(engine_, nullptr);
  io::Raster rgb = blank_page(320, 128);
  draw_word(rgb, 40, 40, "ci");
  // The same picture as RGBA: opaque, so it reads the same.
  io::Raster rgba{rgb.width, rgb.height, 4, {}};
  for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
    rgba.pixels.insert(rgba.pixels.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 255});
  }
  auto a = engine_->recognize_lines(rgb);
  auto b = engine_->recognize_lines(rgba);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->lines.size(), 1u);
  ASSERT_EQ(b->lines.size(), 1u);
  EXPECT_EQ(text_of(a->lines[0]), "ci");
  EXPECT_EQ(text_of(b->lines[0]), "ci");
  // Grey and an empty page read nothing on this model, but read.
  io::Raster grey{64, 64, 1, std::vector<std::uint8_t>(64 * 64, 255)};
  auto g = engine_->recognize_lines(grey);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_TRUE(g->lines.empty());
}

TEST_F(TinyEngine, RefusesPixelBuffersThatDoNotMatchTheirSize) {
  ASSERT_NE(engine_, nullptr);
  struct Case {
    const char* name;
    io::Raster image;
  };
  const Case cases[] = {
      {"zero width", {0, 10, 3, {}}},
      {"zero height", {10, 0, 3, {}}},
      {"short buffer", {10, 10, 3, std::vector<std::uint8_t>(299)}},
      {"long buffer", {10, 10, 1, std::vector<std::uint8_t>(101)}},
      {"five channels", {2, 2, 5, std::vector<std::uint8_t>(20)}},
  };
  for (const Case& c : cases) {
    auto r = engine_->recognize_lines(c.image);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().rfind("immagine non valida per l'OCR: ", 0), 0u) << c.name << ": " << r.error();
  }
}

TEST(PassLockTest, AnExceptionInsideAPassLeavesTheEngineUnavailable) {
  PassLock lock;
  auto ok = [] { return base::Result<int>(1); };
  auto fails = [] { return base::Result<int>(base::fail("OCR: guasto")); };
  EXPECT_TRUE(lock.run(ok).ok());
  // A failure returned as a value is a normal end: the next pass runs.
  EXPECT_EQ(lock.run(fails).error(), "OCR: guasto");
  EXPECT_TRUE(lock.run(ok).ok());
  EXPECT_THROW(lock.run([]() -> base::Result<int> { throw std::bad_alloc(); }), std::bad_alloc);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(lock.run(ok).error(), "motore OCR non disponibile");
}

}  // namespace
}  // namespace corvane::ocr
