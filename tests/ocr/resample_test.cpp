/*
 * Checks resize_lanczos3 on small io::Raster pictures: a same-size resize returns the pixels
 * unchanged, flat colours stay exact at every target size, an enlarged black-white edge stays
 * sharp and centred, and shrinking one-pixel stripes averages them to grey instead of keeping a
 * stripe pattern.
 */
#include "ocr/resample.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::ocr {
namespace {

// Pixels are pushed row by row with x varying fastest, so index y * w + x holds f(x, y).
io::Raster grey(std::uint32_t w, std::uint32_t h, std::uint8_t (*f)(std::uint32_t, std::uint32_t)) {
  io::Raster r{w, h, 1, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) r.pixels.push_back(f(x, y));
  }
  return r;
}

TEST(ResampleTest, SameSizeGivesThePictureBack) {
  const io::Raster r = grey(17, 9, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 37 + y * 91) % 256); });
  EXPECT_EQ(resize_lanczos3(r, 17, 9).pixels, r.pixels);
}

TEST(ResampleTest, FlatPicturesStayFlatAtAnySize) {
  io::Raster r{5, 3, 3, std::vector<std::uint8_t>(45, 0)};
  for (std::size_t i = 0; i < r.pixels.size(); i += 3) {
    r.pixels[i] = 10;
    r.pixels[i + 1] = 128;
    r.pixels[i + 2] = 250;
  }
  // The targets are both larger and smaller than the 5x3 source, down to 1x1, and 40x2 stretches
  // one side while shrinking the other.
  for (auto [w, h] : {std::pair{13u, 7u}, std::pair{2u, 1u}, std::pair{1u, 1u}, std::pair{40u, 2u}}) {
    const io::Raster out = resize_lanczos3(r, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    ASSERT_EQ(out.channels, 3);
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      EXPECT_EQ(out.pixels[i], 10);
      EXPECT_EQ(out.pixels[i + 1], 128);
      EXPECT_EQ(out.pixels[i + 2], 250);
    }
  }
}

TEST(ResampleTest, EnlargingKeepsAnEdgeSharpAndInPlace) {
  // Black left half, white right half, enlarged three times.
  const io::Raster r = grey(8, 1, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x < 4 ? 0 : 255); });
  const io::Raster out = resize_lanczos3(r, 24, 1);
  // Enlarging by three maps the source edge at x = 4 to output position 12, so pixel 11 (centre
  // 11.5, source 3.83) and pixel 12 (centre 12.5, source 4.17) straddle it; pixels 9 and 14,
  // farther out, must be close to pure black and pure white.
  EXPECT_LE(out.pixels[9], 10);
  EXPECT_GE(out.pixels[14], 245);
  // The edge lies between output pixels 11 and 12, symmetric around it.
  EXPECT_NEAR(out.pixels[11] + out.pixels[12], 255, 2);
  EXPECT_LT(out.pixels[11], out.pixels[12]);
}

TEST(ResampleTest, ShrinkingAveragesFineDetailInsteadOfAliasing) {
  // One-pixel stripes reduced four times read as mid grey, not as stripes.
  const io::Raster r = grey(64, 4, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x % 2 ? 255 : 0); });
  const io::Raster out = resize_lanczos3(r, 16, 1);
  // Each output column takes in four source columns, two black and two white, about 127.5 on
  // average; the two outputs at each end are left out of the check.
  for (std::size_t i = 2; i + 2 < out.pixels.size(); ++i) EXPECT_NEAR(out.pixels[i], 128, 4) << i;
}

}  // namespace
}  // namespace corvane::ocr
