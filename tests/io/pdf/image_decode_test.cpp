// The picture decoder: the format from the content, every colour layout to
// correct 8-bit RGB with transparency shown over white, sizes refused from
// the header before any pixel buffer exists, several TIFF pages, the
// orientation applied and other metadata left alone, and damaged or hostile files refused with an
// Italian description and without a word on standard output or error.
#include "io/pdf/image_decode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace corvane::io {
namespace {

using fixtures::Bytes;
using fixtures::concat;
using fixtures::repeat;
using RGB = std::array<int, 3>;

// Everything one decode produced: the pages in the order the sink received them, and the notes
// that decode_image returns on success.
struct Decoded {
  std::vector<Raster> pages;
  std::vector<std::string> notes;
};

// Every page kept, its pixels moved out of the decoder's hands.
base::Result<Decoded> decode_all(std::string_view bytes) {
  Decoded out;
  // The sink runs once per page. Returning success lets decode_image go on to the next page, while
  // a failed Status stops decoding and becomes the result, as TheSinksFailureEndsDecodingUnchanged
  // checks.
  base::Result<std::vector<std::string>> notes = decode_image(bytes, [&out](Raster& page) {
    out.pages.push_back(std::move(page));
    return base::Status::success();
  });
  // take_error carries the decoder's description into a Result<Decoded> unchanged, so the tests
  // can compare the exact Italian sentence.
  if (!notes) return std::move(notes).take_error();
  out.notes = std::move(*notes);
  return out;
}

// Reads one pixel of a 3-channel page. The row index is widened to size_t before multiplying, so
// large pages do not overflow 32 bits. Example: width 9 and pixel (3, 5) give (5 × 9 + 3) × 3 =
// 144. There is no bounds check, so callers assert the buffer size first.
RGB pixel(const Raster& page, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = page.pixels.data() + (std::size_t{y} * page.width + x) * 3;
  return {p[0], p[1], p[2]};
}

// Decoding with standard output and error captured: the libraries must not
// have written anything.
base::Result<Decoded> decode_quietly(std::string_view bytes) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Capture begins before the whole decode, page callbacks included, and is read back after it.
  // EXPECT is used rather than ASSERT so the result still reaches the caller for its own checks.
  base::Result<Decoded> result = decode_all(bytes);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  return result;
}

// Big-endian, the order in which PNG stores 16-bit samples: be16(0x1234) is {0x12, 0x34}.
Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
// Machine byte order, the order in which the TIFF cases hand over their 16-bit samples. On a
// little-endian machine ne16(0x1234) is {0x34, 0x12}.
Bytes ne16(std::uint16_t v) {
  Bytes b(2);
  std::memcpy(b.data(), &v, 2);
  return b;
}

// ---------------------------------------------------------------------------
// The format from the content

const std::string kUnknown =
    "immagine non leggibile: formato non riconosciuto (sono accettati PNG, JPEG e TIFF)";

// Only the leading bytes decide the format. Each row gives what sniff_image must return, with
// nullopt for anything that is not PNG, JPEG or TIFF.
TEST(ImageSniff, SignaturesNameTheFormat) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  // Literals that contain a NUL byte are built with an explicit length, so std::string keeps the
  // bytes after it. A PNG signature cut to four bytes is not recognised, so the full eight bytes
  // are needed.
  const std::vector<Row> rows = {
      {"png", std::string("\x89PNG\r\n\x1a\n", 8), ImageFormat::Png},
      {"jpeg", "\xFF\xD8\xFF\xE0", ImageFormat::Jpeg},
      {"tiff little-endian", std::string("II*\0", 4), ImageFormat::Tiff},
      {"tiff big-endian", std::string("MM\0*", 4), ImageFormat::Tiff},
      {"bigtiff", std::string("II+\0", 4), ImageFormat::Tiff},
      {"png signature cut short", "\x89PNG", std::nullopt},
      {"gif", "GIF89a\x01\0\x01\0", std::nullopt},
      {"webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), std::nullopt},
      {"bmp", "BM6\0\0\0", std::nullopt},
      {"pdf", "%PDF-1.7\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(sniff_image(row.bytes), row.format) << row.name;
}

// Formats that are recognisable but not accepted, and random bytes, must all get the same
// sentence, kUnknown.
TEST(ImageSniff, OtherContentIsRefusedWithTheSentence) {
  // The seed is fixed, so the noise and the outcome are the same on every run.
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  noise[0] = 'x';  // no accidental signature
  for (const std::string& bytes :
       {std::string("GIF89a\x01\0\x01\0\x80\0\0", 13), std::string("RIFF\x24\0\0\0WEBPVP8 ", 16),
        noise}) {
    base::Result<Decoded> r = decode_quietly(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kUnknown);
  }
  // Empty input has its own sentence rather than kUnknown. decode_all is called directly, so no
  // output is captured here.
  base::Result<Decoded> empty = decode_all("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "immagine non leggibile: il file è vuoto");
}

// ---------------------------------------------------------------------------
// Every layout to 8-bit RGB

struct ColourCase {
  std::string name;
  std::string bytes;
  std::uint32_t width;
  std::uint32_t height;
  // The pixels to compare, given as column then row; any other pixels are not checked.
  std::vector<std::pair<std::array<std::uint32_t, 2>, RGB>> expected;  // (x, y) -> RGB
  // The allowed absolute difference per channel; 0 demands exact values.
  int tolerance = 0;  // JPEG is lossy
};

// The struct is value-initialised, so fields the key does not use stay 0. A grey image's tRNS key
// uses only gray, and an RGB image's key uses only red, green and blue.
png_color_16 grey_key(std::uint16_t v) {
  png_color_16 c{};
  c.gray = v;
  return c;
}
png_color_16 rgb_key(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  png_color_16 c{};
  c.red = r;
  c.green = g;
  c.blue = b;
  return c;
}

// Each case is a one-page PNG built in memory, with the colour type and bit depth its name gives.
std::vector<ColourCase> png_cases() {
  using fixtures::make_png;
  using fixtures::PngSpec;
  std::vector<ColourCase> cases;
  // Two pixels side by side in each.
  cases.push_back({"png rgb 8",
                   make_png({2, 1, PNG_COLOR_TYPE_RGB, 8, {0, 0, 1, 200, 100, 50}}),
                   2, 1, {{{0, 0}, {0, 0, 1}}, {{1, 0}, {200, 100, 50}}}});
  cases.push_back({"png grey 8", make_png({2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x40, 0xFF}}), 2, 1,
                   {{{0, 0}, {0x40, 0x40, 0x40}}, {{1, 0}, {255, 255, 255}}}});
  // 0b0100'0000 packs the pixels from the high bit down: the first is 0 (black) and the second is
  // 1, scaled to 255.
  cases.push_back({"png grey 1 bit", make_png({2, 1, PNG_COLOR_TYPE_GRAY, 1, {0b0100'0000}}), 2,
                   1, {{{0, 0}, {0, 0, 0}}, {{1, 0}, {255, 255, 255}}}});
  // The byte holds the nibbles 5 and F. A 4-bit level is scaled by 17, so 5 becomes 85 (0x55) and
  // 15 becomes 255.
  cases.push_back({"png grey 4 bit", make_png({2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x5F}}), 2, 1,
                   {{{0, 0}, {0x55, 0x55, 0x55}}, {{1, 0}, {255, 255, 255}}}});
  // Transparent black is white on the page; opaque black stays black; half
  // transparent black is mid grey.
  cases.push_back({"png grey+alpha 8",
                   make_png({3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0, 0, 255, 0, 128}}), 3, 1,
                   {{{0, 0}, {255, 255, 255}}, {{1, 0}, {0, 0, 0}}, {{2, 0}, {127, 127, 127}}}});
  // Compositing over white: the half-transparent red keeps red at 255, while green and blue become
  // 255 × (255 − 128) / 255 = 127.
  cases.push_back({"png rgba 8",
                   make_png({2, 1, PNG_COLOR_TYPE_RGBA, 8, {0, 0, 0, 0, 255, 0, 0, 128}}), 2, 1,
                   {{{0, 0}, {255, 255, 255}}, {{1, 0}, {255, 127, 127}}}});
  {
    // The palette maps each index to a colour, and palette_alpha gives each index its own alpha.
    PngSpec spec{2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}};
    spec.palette = {{255, 0, 0}, {0, 0, 0}};
    spec.palette_alpha = {255, 0};  // index 1 fully transparent
    cases.push_back({"png palette with tRNS", make_png(spec), 2, 1,
                     {{{0, 0}, {255, 0, 0}}, {{1, 0}, {255, 255, 255}}}});
  }
  {
    // 0b00'01'10'11 holds four 2-bit indices, high bits first: 0, 1, 2 and 3, one for each palette
    // entry.
    PngSpec spec{4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00'01'10'11}};
    spec.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    cases.push_back({"png palette 2 bit", make_png(spec), 4, 1,
                     {{{0, 0}, {0, 0, 0}},
                      {{1, 0}, {255, 0, 0}},
                      {{2, 0}, {0, 255, 0}},
                      {{3, 0}, {0, 0, 255}}}});
  }
  // 16-bit samples are scaled, not cut: 0x8080 is 128, 0x00FF is 1.
  cases.push_back(
      {"png rgb 16",
       make_png({2, 1, PNG_COLOR_TYPE_RGB, 16,
                 concat({be16(0xFFFF), be16(0x8080), be16(0x00FF), be16(0), be16(0), be16(0)})}),
       2, 1, {{{0, 0}, {255, 128, 1}}, {{1, 0}, {0, 0, 0}}}});
  // The first pixel is grey 0 with alpha 0, so it shows white. The second is grey 0x8080 = 32896,
  // and 32896 / 257 = 128, fully opaque.
  cases.push_back(
      {"png grey+alpha 16",
       make_png({2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16,
                 concat({be16(0), be16(0), be16(0x8080), be16(0xFFFF)})}),
       2, 1, {{{0, 0}, {255, 255, 255}}, {{1, 0}, {128, 128, 128}}}});
  {
    // The first pixel matches the tRNS key exactly and turns white; the second differs and keeps
    // its colour.
    PngSpec spec{2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}};
    spec.trns = rgb_key(10, 20, 30);  // that colour is transparent
    cases.push_back({"png rgb with tRNS colour", make_png(spec), 2, 1,
                     {{{0, 0}, {255, 255, 255}}, {{1, 0}, {40, 50, 60}}}});
  }
  {
    // The 16-bit key 0x1234 must be matched against the full sample before any scaling to 8 bits.
    // Only the first pixel turns white.
    PngSpec spec{2, 1, PNG_COLOR_TYPE_GRAY, 16, concat({be16(0x1234), be16(0x8080)})};
    spec.trns = grey_key(0x1234);
    cases.push_back({"png grey 16 with tRNS", make_png(spec), 2, 1,
                     {{{0, 0}, {255, 255, 255}}, {{1, 0}, {128, 128, 128}}}});
  }
  {
    // Adam7: a 9 × 9 gradient read back pixel for pixel.
    Bytes rows;
    // Each pixel encodes its own position: red is x × 20, green is y × 20 and blue is 7. So (3, 5)
    // must read (60, 100, 7) once Adam7's seven passes are put back together.
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 9; ++x) rows.insert(rows.end(), {std::uint8_t(x * 20), std::uint8_t(y * 20), 7});
    }
    PngSpec spec{9, 9, PNG_COLOR_TYPE_RGB, 8, rows};
    spec.interlaced = true;
    cases.push_back({"png interlaced", make_png(spec), 9, 9,
                     {{{0, 0}, {0, 0, 7}}, {{8, 0}, {160, 0, 7}}, {{3, 5}, {60, 100, 7}},
                      {{8, 8}, {160, 160, 7}}}});
  }
  return cases;
}

// The JPEG cases each carry a tolerance, because the coding is lossy.
std::vector<ColourCase> jpeg_cases() {
  using fixtures::make_jpeg;
  std::vector<ColourCase> cases;
  // Flat 8 × 8 blocks, so the lossy coding has no edge to blur.
  const auto blocks = [](const Bytes& left, const Bytes& right) {
    // Each of the 8 rows is 8 pixels of left followed by 8 of right. This gives a 16 × 8 picture
    // split at x = 8, and the sampled points (2, 2) and (12, 5) lie well inside each block.
    Bytes out;
    for (int y = 0; y < 8; ++y) {
      Bytes l = repeat(left, 8), r = repeat(right, 8);
      out.insert(out.end(), l.begin(), l.end());
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  };
  cases.push_back({"jpeg rgb",
                   make_jpeg({16, 8, JCS_RGB, blocks({200, 30, 40}, {10, 120, 250})}), 16, 8,
                   {{{2, 2}, {200, 30, 40}}, {{12, 5}, {10, 120, 250}}}, 3});
  // A grey sample is copied into all three channels.
  cases.push_back({"jpeg grey", make_jpeg({16, 8, JCS_GRAYSCALE, blocks({30}, {220})}), 16, 8,
                   {{{2, 2}, {30, 30, 30}}, {{12, 5}, {220, 220, 220}}}, 2});
  // CMYK as Adobe stores it, inverted: cyan is (0, 255, 255, 255) on file.
  cases.push_back({"jpeg cmyk adobe",
                   make_jpeg({16, 8, JCS_CMYK, blocks({0, 255, 255, 255}, {255, 255, 255, 127})}),
                   16, 8, {{{2, 2}, {0, 255, 255}}, {{12, 5}, {127, 127, 127}}}, 3});
  {
    // Without the Adobe marker the samples are plain ink amounts. Full cyan ink alone gives (0,
    // 255, 255), and black at 128 gives 255 − 128 = 127 grey. In the Adobe case above, (255, 255,
    // 255, 127) inverts to the same black at 128.
    fixtures::JpegSpec spec{16, 8, JCS_CMYK, blocks({255, 0, 0, 0}, {0, 0, 0, 128})};
    spec.adobe_marker = false;  // plain ink amounts
    cases.push_back({"jpeg cmyk without adobe marker", make_jpeg(spec), 16, 8,
                     {{{2, 2}, {0, 255, 255}}, {{12, 5}, {127, 127, 127}}}, 3});
  }
  {
    // Progressive coding must yield the same pixels as baseline coding.
    fixtures::JpegSpec spec{16, 8, JCS_RGB, blocks({0, 200, 0}, {250, 250, 250})};
    spec.progressive = true;
    cases.push_back({"jpeg progressive", make_jpeg(spec), 16, 8,
                     {{{2, 2}, {0, 200, 0}}, {{12, 5}, {250, 250, 250}}}, 3});
  }
  return cases;
}

// As these cases use them, TiffPage's leading fields are width, height, samples per pixel, bits
// per sample, photometric interpretation and the raw samples.
std::vector<ColourCase> tiff_cases() {
  using fixtures::make_tiff;
  using fixtures::TiffPage;
  std::vector<ColourCase> cases;
  cases.push_back({"tiff rgb 8", make_tiff({{2, 1, 3, 8, PHOTOMETRIC_RGB, {1, 2, 3, 250, 0, 9}}}),
                   2, 1, {{{0, 0}, {1, 2, 3}}, {{1, 0}, {250, 0, 9}}}});
  // 0xFFFF scales to 255 and 0x8080 to 128, as in the 16-bit PNG case.
  cases.push_back(
      {"tiff rgb 16",
       make_tiff({{1, 1, 3, 16, PHOTOMETRIC_RGB, concat({ne16(0xFFFF), ne16(0x8080), ne16(0)})}}),
       1, 1, {{{0, 0}, {255, 128, 0}}}});
  cases.push_back({"tiff grey min-is-black",
                   make_tiff({{2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {0x40, 0xFF}}}), 2, 1,
                   {{{0, 0}, {0x40, 0x40, 0x40}}, {{1, 0}, {255, 255, 255}}}});
  // In min-is-white a set bit is black, so 0b1000'0000 makes the first pixel black and the second
  // white.
  cases.push_back({"tiff bilevel min-is-white",
                   make_tiff({{2, 1, 1, 1, PHOTOMETRIC_MINISWHITE, {0b1000'0000}}}), 2, 1,
                   {{{0, 0}, {0, 0, 0}}, {{1, 0}, {255, 255, 255}}}});
  {
    TiffPage page{2, 1, 1, 8, PHOTOMETRIC_PALETTE, {0, 1}};
    // The colormap is three tables of 256 16-bit entries: red, then green, then blue. Green for
    // index 1 therefore sits at 256 + 1. 0xFFFF scales to 255, and every other entry stays 0.
    page.colormap.assign(3 * 256, 0);
    page.colormap[0] = 0xFFFF;          // red[0]
    page.colormap[256 + 1] = 0xFFFF;    // green[1]
    cases.push_back({"tiff palette", make_tiff({page}), 2, 1,
                     {{{0, 0}, {255, 0, 0}}, {{1, 0}, {0, 255, 0}}}});
  }
  {
    TiffPage page{2, 1, 4, 8, PHOTOMETRIC_RGB, {0, 0, 0, 0, 255, 0, 0, 128}};
    // Unassociated alpha is applied once, as for PNG: half-transparent red over white is (255,
    // 127, 127), within a tolerance of 1.
    page.extra = EXTRASAMPLE_UNASSALPHA;
    cases.push_back({"tiff rgba unassociated", make_tiff({page}), 2, 1,
                     {{{0, 0}, {255, 255, 255}}, {{1, 0}, {255, 127, 127}}}, 1});
  }
  {
    // Premultiplied: half-transparent red is stored as (128, 0, 0, 128).
    TiffPage page{1, 1, 4, 8, PHOTOMETRIC_RGB, {128, 0, 0, 128}};
    // Associated colour is already multiplied by alpha, so only the white background is added: red
    // 128 + 255 × 127/255 = 255, green and blue 0 + 127 = 127, exactly.
    page.extra = EXTRASAMPLE_ASSOCALPHA;
    cases.push_back({"tiff rgba associated", make_tiff({page}), 1, 1,
                     {{{0, 0}, {255, 127, 127}}}, 0});
  }
  {
    // Separated means CMYK ink amounts; full cyan alone gives (0, 255, 255).
    TiffPage page{1, 1, 4, 8, PHOTOMETRIC_SEPARATED, {255, 0, 0, 0}};  // pure cyan
    cases.push_back({"tiff cmyk", make_tiff({page}), 1, 1, {{{0, 0}, {0, 255, 255}}}});
  }
  {
    TiffPage page{2, 1, 3, 8, PHOTOMETRIC_RGB, {1, 2, 3, 4, 5, 6}};
    // Compression only changes how the strips are stored; the pixels must come back exactly as
    // written.
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.push_back({"tiff deflate", make_tiff({page}), 2, 1,
                     {{{0, 0}, {1, 2, 3}}, {{1, 0}, {4, 5, 6}}}});
  }
  // The second argument of make_tiff asks for the BigTIFF layout, which sniff_image recognises by
  // its own signature.
  cases.push_back({"bigtiff", make_tiff({{1, 1, 3, 8, PHOTOMETRIC_RGB, {9, 8, 7}}}, true), 1, 1,
                   {{{0, 0}, {9, 8, 7}}}});
  return cases;
}

// Runs every PNG, JPEG and TIFF case through the decoder with output captured. Each must give
// exactly one 3-channel page of the stated size, with no notes.
TEST(ImageDecode, EveryLayoutBecomesCorrectRgb) {
  std::vector<ColourCase> cases = png_cases();
  for (auto more : {jpeg_cases(), tiff_cases()}) {
    cases.insert(cases.end(), more.begin(), more.end());
  }
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Decoded> r = decode_quietly(c.bytes);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->pages.size(), 1u);
    const Raster& page = r->pages[0];
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    EXPECT_EQ(page.channels, 3);
    // ASSERT rather than EXPECT: pixel() does no bounds check, so a buffer of the wrong size must
    // stop the case before any pixel is read.
    ASSERT_EQ(page.pixels.size(), std::size_t{c.width} * c.height * 3);
    EXPECT_TRUE(r->notes.empty());
    for (const auto& [at, want] : c.expected) {
      const RGB got = pixel(page, at[0], at[1]);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(got[ch], want[ch], c.tolerance)
            << "pixel (" << at[0] << ", " << at[1] << ") channel " << ch;
      }
    }
  }
}

// CORVANE_TEST_DATA is a directory given at build time. A missing file fails the EXPECT and yields
// an empty string, which the decoder then refuses.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/images/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files another writer made (tools/fixtures/make_image_fixtures.sh): the
// Adobe CMYK convention as ImageMagick writes it, and a grey and alpha PNG
// among the ancillary chunks that are skipped unread.
TEST(ImageDecode, PicturesWrittenByImageMagick) {
  // A JPEG made by another encoder, sampled on row 4 near each end with a tolerance of 4 per
  // channel.
  base::Result<Decoded> cmyk = decode_quietly(read_fixture("cmyk_adobe.jpg"));
  ASSERT_TRUE(cmyk) << cmyk.error();
  for (const auto& [x, want] : {std::pair{2u, RGB{255, 0, 0}}, std::pair{13u, RGB{0, 0, 255}}}) {
    const RGB got = pixel(cmyk->pages[0], x, 4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << "x " << x;
  }

  base::Result<Decoded> grey = decode_quietly(read_fixture("grey_alpha.png"));
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(pixel(grey->pages[0], 0, 0), (RGB{255, 255, 255}));
  EXPECT_EQ(pixel(grey->pages[0], 1, 1), (RGB{0, 0, 0}));

  // A three-page TIFF. The pages must come back in file order, told apart by their colour at (2,
  // 2).
  base::Result<Decoded> pages = decode_quietly(read_fixture("pages.tif"));
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->pages.size(), 3u);
  EXPECT_EQ(pixel(pages->pages[0], 2, 2), (RGB{255, 0, 0}));
  EXPECT_EQ(pixel(pages->pages[1], 2, 2), (RGB{0, 255, 0}));
  EXPECT_EQ(pixel(pages->pages[2], 2, 2), (RGB{0, 0, 255}));
}

// ---------------------------------------------------------------------------
// Orientation and metadata

// A 32 × 16 grey picture of four quadrants, 0, 85, 170 and 255 from the top
// left in reading order, stored with each orientation: it comes back as it
// is meant to be shown. Aligned on JPEG's 8 × 8 blocks, so grey levels stay
// near their values.
TEST(ImageDecode, OrientationTagsAreApplied) {
  constexpr std::uint32_t kW = 32, kH = 16;
  Bytes grey;
  for (std::uint32_t y = 0; y < kH; ++y) {
    // The level is 85 × (right half + 2 × bottom half). So (20, 3), in the top right, gives 85 ×
    // (1 + 0) = 85, and (20, 12) gives 85 × 3 = 255.
    for (std::uint32_t x = 0; x < kW; ++x) grey.push_back(static_cast<std::uint8_t>(85 * ((x >= kW / 2) + 2 * (y >= kH / 2))));
  }
  // Quadrants of the stored picture: a top left, b top right, c bottom left, d bottom right.
  constexpr int a = 0, b = 85, c = 170, d = 255;
  // Three quadrants of the shown picture are enough to tell all eight orientations apart. For tag
  // 6, the stored left column (a above c) becomes the top row read from the right. So top left is
  // c, top right is a and bottom left is d.
  const struct {
    std::uint16_t tag;
    int top_left, top_right, bottom_left;
  } cases[] = {
      {1, a, b, c},  // as stored
      {2, b, a, d},  // mirrored
      {3, d, c, b},  // upside down
      {4, c, d, a},  // flipped
      {5, a, c, b},  // transposed
      {6, c, a, d},  // a quarter clockwise, as phones held upright store photos
      {7, d, b, c},  // transversed
      {8, b, d, a},  // a quarter anticlockwise
      {9, a, b, c},  // no such orientation: as stored
  };
  for (const auto& t : cases) {
    // The same picture is stored three ways: JPEG with a little-endian EXIF segment, JPEG with a
    // big-endian one, and TIFF with its own orientation tag. Both byte orders of the EXIF reader
    // are therefore exercised.
    fixtures::JpegSpec little{kW, kH, JCS_GRAYSCALE, grey};
    little.app1 = fixtures::exif_segment(t.tag, "ruotata");
    fixtures::JpegSpec big = little;
    big.app1 = fixtures::exif_segment(t.tag, "ruotata", /*big_endian=*/true);
    fixtures::TiffPage tiff{kW, kH, 1, 8, PHOTOMETRIC_MINISBLACK, grey};
    tiff.orientation = t.tag;
    const bool tiff_valid = t.tag <= 8;  // libtiff refuses to write another value
    for (const auto& [name, bytes] : {std::pair{"jpeg, little-endian EXIF", fixtures::make_jpeg(little)},
                                      std::pair{"jpeg, big-endian EXIF", fixtures::make_jpeg(big)},
                                      std::pair{"tiff", tiff_valid ? fixtures::make_tiff({tiff}) : std::string()}}) {
      // Only the TIFF variant of tag 9 is empty, and it is skipped rather than decoded.
      if (bytes.empty()) continue;
      SCOPED_TRACE(std::string(name) + ", orientation " + std::to_string(t.tag));
      base::Result<Decoded> r = decode_quietly(bytes);
      ASSERT_TRUE(r) << r.error();
      const Raster& page = r->pages[0];
      // Tags 5 to 8 swap the axes, so the 32 × 16 picture comes back 16 × 32.
      const bool turned = t.tag >= 5 && t.tag <= 8;
      EXPECT_EQ(page.width, turned ? kH : kW);
      EXPECT_EQ(page.height, turned ? kW : kH);
      // These sample the centres of three quadrants of the shown picture. For a turned page qx = 4
      // and qy = 8, giving (4, 8), (12, 8) and (4, 24). The tolerance of 12 covers JPEG loss.
      const std::uint32_t qx = page.width / 4, qy = page.height / 4;
      EXPECT_NEAR(pixel(page, qx, qy)[0], t.top_left, 12);
      EXPECT_NEAR(pixel(page, 3 * qx, qy)[0], t.top_right, 12);
      EXPECT_NEAR(pixel(page, qx, 3 * qy)[0], t.bottom_left, 12);
    }
  }
}

// An EXIF segment that ends inside its directory, or points it past its
// end, leaves the picture as stored.
TEST(ImageDecode, DamagedExifLeavesThePictureAsStored) {
  // A flat grey 16 × 8 picture: its width and height alone show whether orientation 6 was applied,
  // since a turned picture would be 8 × 16.
  fixtures::JpegSpec jpeg{16, 8, JCS_GRAYSCALE, repeat({90}, 128)};
  const std::string whole = fixtures::exif_segment(6, "ruotata");
  std::string far = whole;
  far[10] = '\x7F';  // the first directory's offset, far past the end
  // Four damaged segments: one cut after 20 bytes; one cut 6 bytes past the EXIF header, the TIFF
  // header, the entry count and one 12-byte entry; one whose directory lies far away; and one
  // whose byte order mark is neither of TIFF's two.
  for (const std::string& app1 : {whole.substr(0, 20), whole.substr(0, 6 + 8 + 2 + 12 + 6), far,
                                  std::string("Exif\0\0XX", 8)}) {
    jpeg.app1 = app1;
    base::Result<Decoded> r = decode_quietly(fixtures::make_jpeg(jpeg));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pages[0].width, 16u);
    EXPECT_EQ(r->pages[0].height, 8u);
  }
}

// Text chunks, a JPEG comment and an EXIF segment with orientation 1 are all metadata, and the
// pixels must come back unchanged.
TEST(ImageDecode, MetadataSegmentsDoNotDisturbThePixels) {
  fixtures::PngSpec png{1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}};
  png.texts = {{"Comment", "Mario Rossi RSSMRA80A01H501U"}, {"Author", "x"}};
  fixtures::JpegSpec jpeg{8, 8, JCS_GRAYSCALE, repeat({90}, 64)};
  jpeg.comment = "Mario Rossi RSSMRA80A01H501U";
  jpeg.app1 = fixtures::exif_segment(1, "Mario Rossi");
  base::Result<Decoded> p = decode_quietly(fixtures::make_png(png));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(pixel(p->pages[0], 0, 0), (RGB{1, 2, 3}));
  base::Result<Decoded> j = decode_quietly(fixtures::make_jpeg(jpeg));
  ASSERT_TRUE(j) << j.error();
  EXPECT_NEAR(pixel(j->pages[0], 3, 3)[0], 90, 1);
}

// ---------------------------------------------------------------------------
// The size gate

TEST(ImageSize, GateAtSixtyMillionPixelsIn64Bits) {
  struct Row {
    std::uint64_t width, height;
    bool accepted;
  };
  // The 64-bit product is compared with 60,000,000. 7746 × 7746 = 60,000,516 is just over. The
  // 65536 and 0xFFFFFFFF squares would pass if multiplied in 32 bits, and 2^33 × 2^31 = 2^64 would
  // pass if it wrapped in 64 bits, so the gate must not rely on a plain multiplication. A zero
  // size passes.
  const std::vector<Row> rows = {
      {7500, 8000, true},          // exactly 60,000,000
      {60'000'000, 1, true},
      {1, 60'000'000, true},
      {60'000'001, 1, false},
      {1, 60'000'001, false},
      {7746, 7746, false},         // 60,000,516
      {65536, 65536, false},       // 2^32: zero in 32-bit arithmetic
      {0xFFFFFFFF, 0xFFFFFFFF, false},  // 1 in 32-bit arithmetic
      {std::uint64_t{1} << 33, std::uint64_t{1} << 31, false},  // wraps 64 bits
      {0, 0, true},
  };
  for (const Row& row : rows) {
    const base::Status s = check_image_size(row.width, row.height);
    EXPECT_EQ(s.ok(), row.accepted) << row.width << " x " << row.height;
    // Every refusal carries the same sentence.
    if (!s) {
      EXPECT_EQ(s.error(), "immagine troppo grande (oltre 60 megapixel)");
    }
  }
}

// The limit is inclusive: exactly 60,000,000 pixels decode, into 180,000,000 bytes of RGB.
TEST(ImageSize, SixtyMillionPixelPictureIsDecoded) {
  // 8000 × 7500 grey, all white, compressed to a few tens of kilobytes.
  const std::string png = fixtures::make_png(
      {8000, 7500, PNG_COLOR_TYPE_GRAY, 8, Bytes(std::size_t{8000} * 7500, 0xFF), {}, {}, {}, false, {}, 1});
  // Pages are counted in the sink, so a decode that succeeds without delivering a page still fails
  // the test.
  std::size_t pages = 0;
  base::Result<std::vector<std::string>> r = decode_image(png, [&pages](Raster& page) {
    ++pages;
    EXPECT_EQ(page.width, 8000u);
    EXPECT_EQ(page.height, 7500u);
    EXPECT_EQ(page.pixels.size(), std::size_t{60'000'000} * 3);
    EXPECT_EQ(page.pixels.back(), 0xFF);
    return base::Status::success();
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(pages, 1u);
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. Because it only grows, its
// rise across a test bounds every allocation made in between.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ImageSize, HeaderOnlyGiantsAreRefusedWithoutAllocating) {
  const long before = peak_rss_kib();
  // A TIFF directory that claims 100,000 × 100,000 pixels and a strip of 1,000,000,000 bytes, with
  // no pixel data behind it. The size must be refused from the tags alone.
  const std::string tiff_giant = fixtures::tiff_header_only({
      {TIFFTAG_IMAGEWIDTH, 100'000},
      {TIFFTAG_IMAGELENGTH, 100'000},
      {TIFFTAG_BITSPERSAMPLE, 8},
      {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
      {TIFFTAG_STRIPOFFSETS, 8},
      {TIFFTAG_ROWSPERSTRIP, 100'000},
      {TIFFTAG_STRIPBYTECOUNTS, 1'000'000'000},
  });
  // 20000 × 20000 grey after a tEXt chunk, its pixel data begun.
  const std::string giant_png = fixtures::png_header_only(20'000, 20'000);
  // An IDAT chunk header of length 8 followed by 12 zero bytes, 8 of data and 4 of CRC. The pixel
  // data has therefore begun when the size is refused.
  const std::string idat = std::string("\0\0\0\x08IDAT", 8) + std::string(12, '\0');
  // A 15-byte tEXt chunk (4 bytes length, 4 type, 3 data, 4 CRC) placed right after the 8-byte
  // signature. It moves IHDR away from its usual offset.
  const std::string png_chunk_before_header = giant_png.substr(0, 8) +
                                              std::string("\0\0\0\x03tEXta\0b\0\0\0\0", 15) +
                                              giant_png.substr(8) + idat;
  struct Row {
    const char* name;
    std::string bytes;
  };
  // Each product is over the limit: 10^10, 60,000,001, 4 × 10^8, 65535 × 65535 = 4,294,836,225 and
  // 10^10 pixels.
  const std::vector<Row> rows = {
      {"png 100000 x 100000", fixtures::png_header_only(100'000, 100'000)},
      {"png 60000001 x 1", fixtures::png_header_only(60'000'001, 1)},
      // libpng reads ancillary chunks before IHDR too: the size is checked
      // from what it parsed, not from a fixed offset.
      {"png with a chunk before IHDR", png_chunk_before_header},
      {"jpeg 65535 x 65535", fixtures::jpeg_header_only(65535, 65535)},
      {"tiff 100000 x 100000", tiff_giant},
  };
  for (const Row& row : rows) {
    base::Result<Decoded> r = decode_quietly(row.bytes);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), "immagine troppo grande (oltre 60 megapixel)") << row.name;
  }
  // Cut inside IHDR, the size is never read: refused all the same.
  base::Result<Decoded> cut = decode_quietly(fixtures::png_header_only(100'000, 100'000).substr(0, 24));
  // The 24 bytes hold the signature, IHDR's length and type, and its width and height. They lack
  // the rest of its 13 data bytes and its CRC, so the file is reported as incomplete, not as too
  // large.
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "immagine non leggibile: file PNG incompleto");
  // A buffer for any of them would be gigabytes; the whole test stays
  // within a few megabytes of where it started.
  EXPECT_LT(peak_rss_kib() - before, 16 * 1024);
}

TEST(ImageSize, OneTiffPageTooLargeRefusesTheFile) {
  // The second page, 60,000,001 × 1 at 1 bit, needs ceil(60,000,001 / 8) = 7,500,001 bytes,
  // deflated to keep the file small.
  const std::string tiff = fixtures::make_tiff(
      {{1, 1, 3, 8, PHOTOMETRIC_RGB, {1, 2, 3}},
       {60'000'001, 1, 1, 1, PHOTOMETRIC_MINISBLACK, Bytes(7'500'001, 0), 0, {}, 0,
        ORIENTATION_TOPLEFT, COMPRESSION_ADOBE_DEFLATE}});
  // The first page is small and valid, yet the sink must never receive it: every page's size is
  // checked before any page is handed over.
  std::size_t pages = 0;
  base::Result<std::vector<std::string>> r = decode_image(tiff, [&pages](Raster&) {
    ++pages;
    return base::Status::success();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "immagine troppo grande (oltre 60 megapixel)");
  EXPECT_EQ(pages, 0u) << "no page may be decoded before every size is checked";
}

// ---------------------------------------------------------------------------
// Several TIFF pages

TEST(ImageTiff, EveryPageInOrderThumbnailsLeftOut) {
  using fixtures::TiffPage;
  // The thumbnail, marked as a reduced image, must be skipped. The other three pages come back in
  // order, the third compressed with PackBits.
  TiffPage first{3, 2, 3, 8, PHOTOMETRIC_RGB, repeat({255, 0, 0}, 6)};
  TiffPage thumbnail{1, 1, 3, 8, PHOTOMETRIC_RGB, {9, 9, 9}};
  thumbnail.subfile_type = FILETYPE_REDUCEDIMAGE;
  TiffPage second{2, 5, 1, 8, PHOTOMETRIC_MINISBLACK, repeat({0x80}, 10)};
  TiffPage third{4, 4, 1, 1, PHOTOMETRIC_MINISWHITE, Bytes(4, 0)};
  third.compression = COMPRESSION_PACKBITS;
  base::Result<Decoded> r = decode_quietly(fixtures::make_tiff({first, thumbnail, second, third}));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->pages.size(), 3u);
  EXPECT_TRUE(r->notes.empty());
  EXPECT_EQ((std::array{r->pages[0].width, r->pages[0].height}), (std::array{3u, 2u}));
  EXPECT_EQ((std::array{r->pages[1].width, r->pages[1].height}), (std::array{2u, 5u}));
  EXPECT_EQ((std::array{r->pages[2].width, r->pages[2].height}), (std::array{4u, 4u}));
  EXPECT_EQ(pixel(r->pages[0], 2, 1), (RGB{255, 0, 0}));
  EXPECT_EQ(pixel(r->pages[1], 1, 4), (RGB{128, 128, 128}));
  // 1-bit min-is-white samples that are all zero decode to white.
  EXPECT_EQ(pixel(r->pages[2], 3, 3), (RGB{255, 255, 255}));
}

// The note is split around the number of pages read, so tests build it as kFirstPagesOnly + count
// + kLimits.
const std::string kFirstPagesOnly = "ATTENZIONE: del file TIFF sono state lette solo le prime ";
const std::string kLimits =
    " pagine (al massimo 500 pagine e 240 megapixel in tutto): le altre non vengono analizzate.";

TEST(ImageTiff, PagesBeyondTheTotalBudgetAreLeftOutWithANote) {
  // Four pages of 60,000,000 pixels reach 240 megapixels exactly; a fifth
  // single pixel goes over.
  using fixtures::TiffPage;
  // 8000 × 7500 pixels at 1 bit is 1000 bytes per row. All bits are zero in min-is-white, so every
  // pixel is white, as the sink checks at byte 12345.
  TiffPage big{8000, 7500, 1, 1, PHOTOMETRIC_MINISWHITE, Bytes(std::size_t{1000} * 7500, 0)};
  big.compression = COMPRESSION_ADOBE_DEFLATE;
  TiffPage tiny{1, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {0}};
  const std::string tiff = fixtures::make_tiff({big, big, big, big, tiny});
  std::size_t pages = 0;
  base::Result<std::vector<std::string>> r = decode_image(tiff, [&pages](Raster& page) {
    ++pages;
    EXPECT_EQ(page.width, 8000u);
    EXPECT_EQ(page.pixels[12345], 0xFF);
    return base::Status::success();
  });
  ASSERT_TRUE(r) << r.error();
  // Four big pages reach exactly 240,000,000 pixels, the total allowed. The fifth single pixel
  // would go over, so it is left out and the note reports 4.
  EXPECT_EQ(pages, 4u);
  EXPECT_EQ(*r, std::vector<std::string>{kFirstPagesOnly + "4" + kLimits});
}

TEST(ImageTiff, PagesBeyondFiveHundredAreLeftOutWithANote) {
  // 501 one-pixel pages stay far under the pixel budget, so only the 500-page cap applies.
  std::vector<fixtures::TiffPage> many(501, {1, 1, 1, 8, PHOTOMETRIC_MINISBLACK, {0x80}});
  base::Result<Decoded> r = decode_quietly(fixtures::make_tiff(many));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pages.size(), 500u);
  EXPECT_EQ(r->notes, std::vector<std::string>{kFirstPagesOnly + "500" + kLimits});
  // With exactly 500 pages the cap is reached but not passed: all pages are read and no note is
  // added.
  many.pop_back();
  base::Result<Decoded> all = decode_quietly(fixtures::make_tiff(many));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->pages.size(), 500u);
  EXPECT_TRUE(all->notes.empty());
}

// ---------------------------------------------------------------------------
// Damaged and hostile files

TEST(ImageDecode, DamagedFilesAreRefusedQuietly) {
  const std::string png = fixtures::make_png({64, 64, PNG_COLOR_TYPE_RGB, 8,
                                             Bytes(64 * 64 * 3, 0x55), {}, {}, {}, false, {}, 0});
  std::string bad_crc = png;
  bad_crc[29] ^= 0x01;  // inside the IHDR CRC
  Bytes grey(64 * 64);
  std::mt19937 rng(3);
  for (std::uint8_t& v : grey) v = static_cast<std::uint8_t>(rng());
  const std::string jpeg = fixtures::make_jpeg({64, 64, JCS_GRAYSCALE, grey});
  // A start of frame whose length cannot hold its fields.
  const std::string jpeg_bad_length = std::string("\xFF\xD8\xFF\xC0\x00\x03\x08", 7) + jpeg.substr(2);
  // A valid one-page TIFF, whose classic header keeps the first directory's offset in bytes 4 to
  // 7.
  const std::string tiff = fixtures::make_tiff({{64, 64, 3, 8, PHOTOMETRIC_RGB, Bytes(64 * 64 * 3, 7)}});
  std::string tiff_bad_ifd = tiff;
  tiff_bad_ifd.replace(4, 4, std::string("\x00\xFF\xFF\x7F", 4));  // first IFD beyond the end
  // A valid directory whose only strip lies mostly beyond the end.
  const std::string tiff_cut = fixtures::tiff_header_only({
      {TIFFTAG_IMAGEWIDTH, 64},
      {TIFFTAG_IMAGELENGTH, 64},
      {TIFFTAG_BITSPERSAMPLE, 8},
      {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
      {TIFFTAG_STRIPOFFSETS, 8},
      {TIFFTAG_ROWSPERSTRIP, 64},
      {TIFFTAG_STRIPBYTECOUNTS, 64 * 64},
  });

  struct Row {
    const char* name;
    std::string bytes;
    std::string description;
  };
  // Each description follows "immagine non leggibile: ". Cut files are "incompleto", corrupted
  // ones "danneggiato", and a strip beyond the end gets the combined wording.
  const std::vector<Row> rows = {
      {"png cut inside the pixels", png.substr(0, png.size() / 2), "file PNG incompleto"},
      {"png signature only", png.substr(0, 8), "file PNG incompleto"},
      {"png bad header checksum", bad_crc, "file PNG danneggiato"},
      {"jpeg cut inside the scan", jpeg.substr(0, jpeg.size() / 2), "file JPEG incompleto"},
      {"jpeg bad marker length", jpeg_bad_length, "file JPEG danneggiato"},
      {"jpeg signature only", "\xFF\xD8\xFF", "file JPEG incompleto"},
      {"tiff header only", tiff.substr(0, 8), "file TIFF danneggiato"},
      {"tiff IFD out of the file", tiff_bad_ifd, "file TIFF danneggiato"},
      {"tiff pixels cut", tiff_cut, "file TIFF danneggiato o incompleto"},
  };
  for (const Row& row : rows) {
    base::Result<Decoded> r = decode_quietly(row.bytes);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), "immagine non leggibile: " + row.description) << row.name;
  }
}

TEST(ImageDecode, EndlessProgressiveScansAreRefused) {
  // A progressive JPEG whose last scan is repeated 600 times: libjpeg only
  // warns about each repetition and would go on decoding them all.
  fixtures::JpegSpec spec{64, 64, JCS_RGB, repeat({30, 60, 90}, 64 * 64)};
  spec.progressive = true;
  const std::string jpeg = fixtures::make_jpeg(spec);
  // rfind finds the start-of-scan marker of the last scan and the end-of-image marker. The copy
  // keeps everything before the end marker, appends that last scan 600 more times and closes with
  // the end marker again.
  const std::size_t last_scan = jpeg.rfind("\xFF\xDA");
  const std::size_t end = jpeg.rfind("\xFF\xD9");
  ASSERT_NE(last_scan, std::string::npos);
  std::string hostile = jpeg.substr(0, end);
  for (int i = 0; i < 600; ++i) hostile += jpeg.substr(last_scan, end - last_scan);
  hostile += "\xFF\xD9";
  // The decoder must stop at its own limit on scans and refuse the file, rather than decode every
  // repeat.
  base::Result<Decoded> r = decode_quietly(hostile);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "immagine non leggibile: JPEG progressivo con troppe scansioni");
}

TEST(ImageDecode, TheSinksFailureEndsDecodingUnchanged) {
  const std::string tiff = fixtures::make_tiff(
      {{1, 1, 3, 8, PHOTOMETRIC_RGB, {1, 2, 3}}, {1, 1, 3, 8, PHOTOMETRIC_RGB, {4, 5, 6}}});
  std::size_t calls = 0;
  // The sink fails on the first page. Its error becomes the result word for word, and the second
  // page is never decoded.
  base::Result<std::vector<std::string>> r = decode_image(tiff, [&calls](Raster&) {
    ++calls;
    return base::Status(base::fail("pagina rifiutata"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "pagina rifiutata");
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace corvane::io
