// Pictures as PDF pages, checked with the real PDF library: the page size
// at 200 pixels per inch, the pixels coming back unchanged when the page is
// rendered at that resolution, transparency shown on white, one PDF page
// per TIFF page, nothing of the file's metadata in the PDF, and the size
// and damage refusals given before the library is loaded.
#include "io/pdf/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "io/pdf/pdfium.h"

namespace corvane::io {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Loads the PDF library on first use and reuses it for the rest of the process. A load failure is
// recorded and aborts, since no test here can run without the library.
const Pdfium& library() {
  static const Pdfium* lib = [] {
    base::Result<const Pdfium*> r = load_pdfium();
    if (!r) {
      ADD_FAILURE() << r.error();
      std::abort();
    }
    return *r;
  }();
  return *lib;
}

// A page size in points, as the library reports it.
struct PageSize {
  float width = 0;
  float height = 0;
};

// Loads each page by index, one after another, and reads its width and height in points.
std::vector<PageSize> page_sizes(const PdfDocument& doc) {
  const Pdfium& lib = library();
  std::vector<PageSize> sizes;
  const int count = lib.call(&PdfiumApi::FPDF_GetPageCount, doc.get());
  for (int i = 0; i < count; ++i) {
    PageHandle page(lib, lib.call(&PdfiumApi::FPDF_LoadPage, doc.get(), i));
    sizes.push_back({lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.get()),
                     lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.get())});
  }
  return sizes;
}

// The bitmap width the OCR pass renders a page at: 200 pixels per inch.
int ocr_width(float points) {
  // 2.7777777 approximates 200 / 72, the pixels per point at 200 dpi. For 720 points the product
  // is about 1999.99994, which lround makes 2000.
  return static_cast<int>(std::lround(points * 2.7777777f));
}

// Holds a rendered page in the library's BGRX layout: four bytes per pixel, with rows packed at
// width × 4 bytes, the stride given to the bitmap.
struct Rendered {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;
  // Reads pixel (x, y), with x from the left and y from the top, and reorders the stored blue,
  // green, red to red, green, blue. Callers keep x < width and y < height.
  std::array<int, 3> rgb(int x, int y) const {
    const std::uint8_t* p = bgrx.data() + (std::size_t(y) * width + x) * 4;
    return {p[2], p[1], p[0]};
  }
};

// Page `index` drawn on white at `width` pixels, the height in proportion.
Rendered render(const PdfDocument& doc, int index, int width) {
  const Pdfium& lib = library();
  PageHandle page(lib, lib.call(&PdfiumApi::FPDF_LoadPage, doc.get(), index));
  const float w = lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.get());
  const float h = lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.get());
  Rendered out;
  out.width = width;
  // The height keeps the page's proportions: a 720 × 360 point page drawn 2000 pixels wide gives
  // lround(360 × 2000 / 720) = 1000.
  out.height = static_cast<int>(std::lround(h * width / w));
  out.bgrx.resize(std::size_t(out.width) * out.height * 4);
  // The bitmap draws straight into out.bgrx, which is sized before this call and never resized
  // afterwards.
  BitmapHandle bitmap(lib, lib.call(&PdfiumApi::FPDFBitmap_CreateEx, out.width, out.height,
                                    kBitmapBgrx, static_cast<void*>(out.bgrx.data()),
                                    out.width * 4));
  // The bitmap is filled white before rendering, so transparent parts of the page come out white
  // instead of the buffer's zero bytes.
  lib.call(&PdfiumApi::FPDFBitmap_FillRect, bitmap.get(), 0, 0, out.width, out.height,
           0xFFFFFFFFul);
  lib.call(&PdfiumApi::FPDF_RenderPageBitmap, bitmap.get(), page.get(), 0, 0, out.width,
           out.height, 0, 0);
  return out;
}

base::Result<PdfDocument> open(const PicturePdf& pdf) {
  return PdfDocument::load(library(), pdf.pdf);
}

// The PDF's bytes with every stream that inflates replaced by its inflated
// content: what a reader of the file could get at.
std::string readable_bytes(const std::string& pdf) {
  // Starts from the raw PDF and appends each inflated stream after it. A search of the result
  // therefore covers both the raw bytes and every stream's decompressed content.
  std::string out = pdf;
  for (std::size_t at = pdf.find("stream"); at != std::string::npos;
       at = pdf.find("stream", at + 6)) {
    // Stream data starts after the keyword's end of line, which may be CR LF or a lone LF.
    std::size_t begin = at + 6;
    if (pdf.compare(begin, 2, "\r\n") == 0) begin += 2;
    else if (pdf[begin] == '\n') begin += 1;
    const std::size_t end = pdf.find("endstream", begin);
    // A stream with no endstream after it ends the scan.
    if (end == std::string::npos) break;
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + begin));
    zs.avail_in = static_cast<uInt>(end - begin);
    std::string chunk(1 << 16, '\0');
    int rc = Z_OK;
    // Inflates in 64 KiB chunks until zlib reports the end of the stream or an error. Data that
    // does not inflate adds only what was decoded before the error.
    while (rc == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      out.append(chunk.data(), chunk.size() - zs.avail_out);
    }
    inflateEnd(&zs);
  }
  return out;
}

// At 200 pixels per inch, 2000 × 1000 pixels give a 720 × 360 point page. Drawn back at 2000
// pixels wide, every noise pixel must return exactly, so nothing on the way rescaled the picture
// or stored it lossily. A plain PNG carries no notes.
TEST(PicturePdf, PageAt200DpiRendersBackToTheSamePixels) {
  std::mt19937 rng(11);
  Bytes noise(std::size_t{2000} * 1000 * 3);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(rng());
  const std::string png =
      fixtures::make_png({2000, 1000, PNG_COLOR_TYPE_RGB, 8, noise, {}, {}, {}, false, {}, 1});

  base::Result<PicturePdf> pdf = picture_pdf(png);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_TRUE(pdf->notes.empty());
  base::Result<PdfDocument> doc = open(*pdf);
  ASSERT_TRUE(doc) << doc.error();
  const std::vector<PageSize> sizes = page_sizes(*doc);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].width, 720.0f);
  EXPECT_EQ(sizes[0].height, 360.0f);
  ASSERT_EQ(ocr_width(sizes[0].width), 2000);

  const Rendered page = render(*doc, 0, 2000);
  ASSERT_EQ(page.height, 1000);
  std::size_t differing = 0;
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 2000; ++x) {
      const std::uint8_t* want = noise.data() + (std::size_t(y) * 2000 + x) * 3;
      if (page.rgb(x, y) != std::array<int, 3>{want[0], want[1], want[2]}) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

// Runs a shell command and returns what it wrote to standard output. The result is empty if the
// pipe cannot be opened, and the exit status is not looked at.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Another reader of the PDF (poppler's pdfimages): one image per page, at
// 200 pixels per inch, whose pixels are exactly the picture's.
TEST(PicturePdf, PopplerFindsThePicturePixelForPixel) {
  std::mt19937 rng(5);
  Bytes noise(std::size_t{300} * 200 * 3);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(rng());
  base::Result<PicturePdf> pdf =
      picture_pdf(fixtures::make_png({300, 200, PNG_COLOR_TYPE_RGB, 8, noise}));
  ASSERT_TRUE(pdf) << pdf.error();
  // The process id in the directory name keeps concurrent runs from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("corvane_poppler_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "picture.pdf", std::ios::binary) << pdf->pdf;

  // The listing must show image 0 on page 1 at 300 × 200, RGB, 3 components, 8 bits and no
  // interpolation. Its resolution columns must read 200 and 200, and no row may begin with page 2.
  const std::string list = run("pdfimages -list '" + (dir / "picture.pdf").string() + "'");
  EXPECT_NE(list.find("   1     0 image     300   200  rgb     3   8  image  no"), std::string::npos)
      << list;
  EXPECT_NE(list.find(" 200   200 "), std::string::npos) << list;
  EXPECT_EQ(list.find("   2 "), std::string::npos) << list;
  // Extracting writes an RGB image as a binary PPM, whose short header comes before the raw RGB
  // bytes, so the file's tail must equal the noise.
  run("pdfimages '" + (dir / "picture.pdf").string() + "' '" + (dir / "out").string() + "'");
  const std::string ppm = read_file(dir / "out-000.ppm");
  ASSERT_TRUE(ppm.starts_with("P6\n300 200\n255\n")) << ppm.substr(0, 20);
  EXPECT_EQ(ppm.substr(ppm.size() - noise.size()), std::string(noise.begin(), noise.end()));
  fs::remove_all(dir);
}

// Transparent pixels store black, so a page drawn while ignoring alpha would come out black. The
// corners must render white and the bar black.
TEST(PicturePdf, BlackTextOnTransparencyShowsOnWhite) {
  // A transparent page (stored colour black) with an opaque black bar where
  // a line of text would be.
  Bytes rgba(std::size_t{200} * 100 * 4, 0);
  // Rows 40 to 59 and columns 20 to 179 get alpha 255; their colour bytes stay 0.
  for (int y = 40; y < 60; ++y) {
    for (int x = 20; x < 180; ++x) rgba[(std::size_t(y) * 200 + x) * 4 + 3] = 255;
  }
  base::Result<PicturePdf> pdf =
      picture_pdf(fixtures::make_png({200, 100, PNG_COLOR_TYPE_RGBA, 8, rgba}));
  ASSERT_TRUE(pdf) << pdf.error();
  base::Result<PdfDocument> doc = open(*pdf);
  ASSERT_TRUE(doc) << doc.error();
  const Rendered page = render(*doc, 0, 200);
  EXPECT_EQ(page.rgb(5, 5), (std::array{255, 255, 255}));
  EXPECT_EQ(page.rgb(190, 90), (std::array{255, 255, 255}));
  EXPECT_EQ(page.rgb(100, 50), (std::array{0, 0, 0}));
  // (21, 41) lies just inside the bar's top-left corner.
  EXPECT_EQ(page.rgb(21, 41), (std::array{0, 0, 0}));
}

// Each TIFF page becomes its own PDF page at 200 dpi: 400 × 200 pixels give 144 × 72 points, 100 ×
// 300 give 36 × 108, and 50 give 18. Each page, drawn at its own pixel width, shows its solid
// colour at the centre.
TEST(PicturePdf, EveryTiffPageIsAPdfPage) {
  using fixtures::repeat;
  const std::string tiff = fixtures::make_tiff({
      {400, 200, 3, 8, PHOTOMETRIC_RGB, repeat({255, 0, 0}, 400 * 200)},
      {100, 300, 1, 8, PHOTOMETRIC_MINISBLACK, repeat({0}, 100 * 300)},
      {50, 50, 3, 8, PHOTOMETRIC_RGB, repeat({0, 0, 255}, 50 * 50)},
  });
  base::Result<PicturePdf> pdf = picture_pdf(tiff);
  ASSERT_TRUE(pdf) << pdf.error();
  base::Result<PdfDocument> doc = open(*pdf);
  ASSERT_TRUE(doc) << doc.error();
  const std::vector<PageSize> sizes = page_sizes(*doc);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].width, 144.0f);
  EXPECT_EQ(sizes[0].height, 72.0f);
  EXPECT_EQ(sizes[1].width, 36.0f);
  EXPECT_EQ(sizes[1].height, 108.0f);
  EXPECT_EQ(sizes[2].width, 18.0f);
  EXPECT_EQ(render(*doc, 0, 400).rgb(200, 100), (std::array{255, 0, 0}));
  EXPECT_EQ(render(*doc, 1, 100).rgb(50, 150), (std::array{0, 0, 0}));
  EXPECT_EQ(render(*doc, 2, 50).rgb(25, 25), (std::array{0, 0, 255}));
}

// Each fixture carries text in its file metadata: a PNG text chunk, or a JPEG comment plus an EXIF
// segment. The PDF, with its streams inflated, must contain none of that text.
TEST(PicturePdf, MetadataOfTheFileIsNotInThePdf) {
  const std::string secret_text = "CorvaneSegretoTesto RSSMRA80A01H501U";
  const std::string secret_comment = "CorvaneSegretoCommento Via Roma 1";
  const std::string secret_exif = "CorvaneSegretoExif 45.4642N 9.1900E";
  fixtures::PngSpec png{16, 16, PNG_COLOR_TYPE_RGB, 8, Bytes(16 * 16 * 3, 0x80)};
  png.texts = {{"Comment", secret_text}};
  fixtures::JpegSpec jpeg{16, 16, JCS_RGB, Bytes(16 * 16 * 3, 0x80)};
  jpeg.comment = secret_comment;
  jpeg.app1 = fixtures::exif_segment(6, secret_exif);
  const std::vector<std::pair<std::string, std::vector<std::string>>> inputs = {
      {fixtures::make_png(png), {secret_text}},
      {fixtures::make_jpeg(jpeg), {secret_comment, secret_exif}},
  };
  for (const auto& [picture, secrets] : inputs) {
    base::Result<PicturePdf> pdf = picture_pdf(picture);
    ASSERT_TRUE(pdf) << pdf.error();
    const std::string readable = readable_bytes(pdf->pdf);
    // Finding the image-drawing operator proves a content stream was inflated, so the search below
    // also covers decompressed data.
    ASSERT_NE(readable.find(" Do"), std::string::npos) << "the content stream was inflated";
    for (const std::string& secret : secrets) {
      // This first proves that the fixture really holds the text; otherwise its absence from the
      // PDF would prove nothing.
      ASSERT_NE(picture.find(secret), std::string::npos) << "the fixture carries " << secret;
      EXPECT_EQ(readable.find(secret), std::string::npos) << secret;
    }
  }
}

// In a fresh child process (re-executed), so that no other test has loaded
// the library yet.
class PicturePdfLoadDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for each death test, so the child process
  // starts with the library not loaded.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PicturePdfLoadDeathTest, RefusalsComeBeforeTheLibraryIsLoaded) {
  // The child points the library directory at an empty folder and checks that an oversized PNG and
  // a truncated PNG are refused with their own messages. It then copies the library in and checks
  // that a 1 × 1 picture converts, which shows the refusals never tried to load it. std::_Exit
  // returns the verdict as the exit code.
  EXPECT_EXIT(
      {
        const char* real = std::getenv("CORVANE_PDFIUM_DIR");
        const fs::path empty =
            fs::temp_directory_path() / ("corvane_picture_" + std::to_string(::getpid()));
        fs::remove_all(empty);
        fs::create_directories(empty);
        ::setenv("CORVANE_PDFIUM_DIR", empty.c_str(), 1);
        // Refused with no library anywhere: had loading been tried, its
        // failure would be final for the process.
        const std::string giant = fixtures::png_header_only(100'000, 100'000);
        const std::string damaged = fixtures::png_header_only(10, 10);
        base::Result<PicturePdf> a = picture_pdf(giant);
        base::Result<PicturePdf> b = picture_pdf(damaged);
        bool ok = !a && a.error() == "immagine troppo grande (oltre 60 megapixel)" && !b &&
                  b.error() == "immagine non leggibile: file PNG incompleto";
        if (real != nullptr) {
          // The library is copied only when the real directory is set. Without it, c fails and the
          // child exits with 1.
          fs::copy_file(fs::path(real) / std::string(kPdfiumFileName), empty / kPdfiumFileName);
        }
        base::Result<PicturePdf> c =
            picture_pdf(fixtures::make_png({1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}}));
        ok = ok && c.ok();
        fs::remove_all(empty);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::io
