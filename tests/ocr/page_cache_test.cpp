/*
 * Tests of the OCR page cache. page_key turns an engine number and a raster into a key that
 * depends on every pixel, the raster's shape and its channel count. PageCache keeps copies of read
 * pages within a page-count limit and a byte limit, and lets the least recently used page go
 * first. cached_page_text runs a real recognition only when the key is missing, measured with the
 * process-wide page_recognitions counter. The helpers build uniform rasters and synthetic pages
 * whose character boxes can be compared field by field.
 */
#include "ocr/page_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "ocr/page_ocr.h"
#include "support.h"

namespace corvane::ocr {
namespace {

// A raster of one shade; the default 8×4 RGB picture holds 96 bytes.
io::Raster picture(std::uint8_t shade, std::uint32_t w = 8, std::uint32_t h = 4, std::uint8_t channels = 3) {
  return io::Raster{w, h, channels, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * channels, shade)};
}

// Each line repeats text with one unit-wide box per character, line l spanning y from l to l+1.
// The fixed size and median let a copy taken from the cache be checked field by field.
ReadPage page_of(const std::u32string& text, std::size_t lines = 1) {
  ReadPage p;
  p.page.width = 8;
  p.page.height = 4;
  p.median = 12.5f;
  for (std::size_t l = 0; l < lines; ++l) {
    std::vector<io::OcrChar> line;
    float x = 0;
    for (char32_t c : text) {
      line.push_back({c, x, static_cast<float>(l), x + 1, static_cast<float>(l) + 1});
      ++x;
    }
    p.page.lines.push_back(std::move(line));
  }
  return p;
}

std::string text_of(const io::OcrPage& page) {
  std::string s;
  for (const auto& line : page.lines) {
    if (!s.empty()) s += '\n';
    for (const io::OcrChar& c : line) base::append_utf8(s, c.ch);
  }
  return s;
}

TEST(PageKeyTest, EveryPixelTheLayoutAndTheEngineCount) {
  const PageKey base = page_key(1, picture(200));
  EXPECT_EQ(page_key(1, picture(200)), base);
  io::Raster one_pixel = picture(200);
  // Flips the lowest bit of a single byte.
  one_pixel.pixels[17] ^= 1;
  const struct {
    const char* name;
    PageKey key;
  } others[] = {
      {"another engine", page_key(2, picture(200))},
      {"one pixel changed", page_key(1, one_pixel)},
      // The same 96 bytes as another shape or layout.
      {"4 x 8", page_key(1, picture(200, 4, 8))},
      {"grey 8 x 12", page_key(1, picture(200, 8, 12, 1))},
  };
  // Each key must differ from the base: another engine number, one changed bit, or the same 96
  // bytes under another width, height or channel count.
  for (const auto& o : others) EXPECT_FALSE(o.key == base) << o.name;
}

TEST(PageCacheTest, KeepsCopiesAndLetsTheLeastRecentlyUsedGo) {
  // At most two pages and 1 MiB, so the page count is the limit this test reaches.
  PageCache cache(2, 1u << 20);
  const PageKey a = page_key(1, picture(1));
  const PageKey b = page_key(1, picture(2));
  const PageKey c = page_key(1, picture(3));
  EXPECT_FALSE(cache.find(a).has_value());
  cache.insert(a, page_of(U"città", 2));
  cache.insert(b, page_of(U"bi"));
  auto found = cache.find(a);  // a is now the most recent
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(text_of(found->page), "città\ncittà");
  EXPECT_EQ(found->page.width, 8u);
  EXPECT_EQ(found->median, 12.5f);
  // lines[1][2] is the third character of the second line: x0 is 2 and y1 is 1+1=2.
  EXPECT_EQ(found->page.lines[1][2].x0, 2.0f);
  EXPECT_EQ(found->page.lines[1][2].y1, 2.0f);
  // Adding c goes over the two-page limit; b goes because the find above made a more recent than
  // b.
  cache.insert(c, page_of(U"ci"));
  EXPECT_EQ(cache.pages(), 2u);
  EXPECT_TRUE(cache.find(a).has_value());
  EXPECT_FALSE(cache.find(b).has_value()) << "the oldest went";
  EXPECT_TRUE(cache.find(c).has_value());
  // A page read again replaces the one kept.
  cache.insert(c, page_of(U"nuovo"));
  EXPECT_EQ(cache.pages(), 2u);
  EXPECT_EQ(text_of(cache.find(c)->page), "nuovo");
  // Pages without lines are kept too: a blank page is read once.
  cache.insert(b, ReadPage{});
  ASSERT_TRUE(cache.find(b).has_value());
  EXPECT_TRUE(cache.find(b)->page.lines.empty());
  EXPECT_FALSE(cache.find(a).has_value());
  // Zero limits empty the cache at once and leave nothing counted.
  cache.set_limits(0, 0);
  EXPECT_EQ(cache.pages(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  cache.insert(a, page_of(U"x"));
  EXPECT_FALSE(cache.find(a).has_value()) << "a cache of no pages keeps nothing";
}

TEST(PageCacheTest, TheByteBoundHolds) {
  // 1000 characters of 20 bytes take five 4 KiB pages of memory: two such
  // pages fit in 50,000 bytes, three do not.
  const ReadPage big = page_of(std::u32string(1000, U'a'));
  PageCache cache(64, 50'000);
  for (std::uint8_t i = 0; i < 5; ++i) cache.insert(page_key(1, picture(i)), big);
  EXPECT_EQ(cache.pages(), 2u);
  // Each kept page is counted at its rounded size of 20480 bytes, not at the 20,000 bytes of its
  // characters.
  EXPECT_EQ(cache.bytes(), 2u * 20480);
  // After five inserts only the last two pictures, 3 and 4, are left.
  EXPECT_TRUE(cache.find(page_key(1, picture(3))).has_value());
  EXPECT_TRUE(cache.find(page_key(1, picture(4))).has_value());
  // A page above the whole bound is not kept and lets nothing go.
  cache.insert(page_key(1, picture(9)), page_of(std::u32string(5000, U'b')));
  EXPECT_FALSE(cache.find(page_key(1, picture(9))).has_value());
  EXPECT_EQ(cache.pages(), 2u);
}

class TinyEngineCache : public ::testing::Test {
 protected:
  // One engine built from the tiny good models serves the whole suite. It is released to a raw
  // pointer here and deleted in TearDownTestSuite.
  static void SetUpTestSuite() { engine_ = testing::engine_from(testing::tiny_models("good")).release(); }
  static void TearDownTestSuite() { delete engine_; }
  static OcrEngine* engine_;
};
OcrEngine* TinyEngineCache::engine_ = nullptr;

TEST_F(TinyEngineCache, APictureIsReadOnceAndGivesWhatAReadGives) {
  ASSERT_NE(engine_, nullptr);
  io::Raster page = testing::blank_page(640, 160);
  // Two coloured squares over a black bar give the tiny model something to read; the reading must
  // contain at least one line.
  testing::fill(page, 60, 40, 100, 80, {0, 255, 255});
  testing::fill(page, 140, 40, 180, 80, {255, 0, 255});
  testing::fill(page, 60, 80, 180, 86, {0, 0, 0});
  auto plain = ocr_page_text(*engine_, page);
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_FALSE(plain->lines.empty());

  PageCache cache(4, 1u << 20);
  // The counter is process-wide, so only its change from here on is measured. The plain read above
  // happened before this point and is not counted.
  const std::uint64_t before = page_recognitions();
  for (int i = 0; i < 3; ++i) {
    auto read = cached_page_text(*engine_, page, cache);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(text_of(*read), text_of(*plain));
    ASSERT_EQ(read->lines.size(), plain->lines.size());
    for (std::size_t l = 0; l < read->lines.size(); ++l) {
      ASSERT_EQ(read->lines[l].size(), plain->lines[l].size());
      for (std::size_t k = 0; k < read->lines[l].size(); ++k) {
        const io::OcrChar& a = read->lines[l][k];
        const io::OcrChar& b = plain->lines[l][k];
        EXPECT_TRUE(a.ch == b.ch && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1);
      }
    }
    EXPECT_EQ(read->width, 640u);
  }
  // Three reads through the cache cost one recognition; the two later reads give back the same
  // characters and boxes from the cache.
  EXPECT_EQ(page_recognitions() - before, 1u);
  // Another engine's reading of the same picture is its own.
  auto other = testing::engine_from(testing::tiny_models("good"));
  ASSERT_NE(other, nullptr);
  // The same picture read by another engine gets another key, so this read is a miss and runs a
  // second recognition.
  ASSERT_TRUE(cached_page_text(*other, page, cache).ok());
  EXPECT_EQ(page_recognitions() - before, 2u);
}

}  // namespace
}  // namespace corvane::ocr
