// Pictures: decoding a page-sized scan (A4 at 200 dpi, 1654 × 2339 RGB) in
// each format with our decoder, against the plainest read of the same file
// with the same library (the baseline: no size gate, no compositing, no
// wiping), and turning it into a PDF page (decode, page, save) against the
// decoding alone. BM_PicturePdfLargest builds the PDF of the largest
// accepted picture; run it alone to read the process's peak memory:
//   image_bench --benchmark_filter=BM_PicturePdfLargest
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../tests/io/pdf/image_fixtures.h"
#include "io/pdf/image.h"
#include "io/pdf/image_decode.h"

namespace {

using namespace corvane;
namespace fixtures = io::fixtures;

// These two sizes drive every buffer and item count below: 1654 × 2339 = 3,868,706 pixels, so an
// RGB buffer holds 11,606,118 bytes.
constexpr std::uint32_t kWidth = 1654;
constexpr std::uint32_t kHeight = 2339;

// A scan: white paper, slight noise, dark lines of "text" in blocks.
const std::vector<std::uint8_t>& scan_rgb() {
  // Built once, on first use, with a fixed seed, so every run and every format encodes the same
  // picture.
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(std::size_t{kWidth} * kHeight * 3);
    std::mt19937 rng(1);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      // Rows 151 to 2188 hold text, in bands of 12 rows, where one band in three stays blank; for
      // example y = 160 gives 13 % 3 = 1, a text band, and y = 180 gives 15 % 3 = 0, a blank one.
      const bool text_line = y > 150 && y < kHeight - 150 && (y / 12) % 3 != 0;
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        // Inside the 120-pixel margins, columns in groups of 7 leave a gap that shifts with each
        // band, and about one remaining pixel in three is inked.
        const bool ink = text_line && x > 120 && x < kWidth - 120 && (x / 7 + y / 12) % 5 != 0 &&
                         rng() % 3 == 0;
        // Ink takes values 30 to 69 and paper 245 to 254, and the same value goes to all three
        // channels, so the scan is grey stored as RGB.
        const std::uint8_t v = ink ? 30 + rng() % 40 : 245 + rng() % 10;
        for (int c = 0; c < 3; ++c) p[(std::size_t{y} * kWidth + x) * 3 + c] = v;
      }
    }
    return p;
  }();
  return pixels;
}

using fixtures::Bytes;

// Each call copies the pixels into a fresh buffer of the fixtures' byte type.
Bytes scan_bytes() { return Bytes(scan_rgb().begin(), scan_rgb().end()); }

// The TIFF as a file too, for the reference that reads it with TIFFOpen.
const std::string& tiff_path() {
  // Written once, LZW-compressed, into the temporary folder.
  static const std::string path = [] {
    fixtures::TiffPage page{kWidth, kHeight, 3, 8, PHOTOMETRIC_RGB, scan_bytes()};
    page.compression = COMPRESSION_LZW;
    const std::string p = (std::filesystem::temp_directory_path() / "corvane_bench.tif").string();
    std::ofstream(p, std::ios::binary) << fixtures::make_tiff({page});
    return p;
  }();
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// All three encodings are built on the first call, whatever format is asked for; the TIFF bytes
// are read back from the file, so our decoder and libtiff read the same data.
const std::string& input(io::ImageFormat format) {
  static const std::string png =
      fixtures::make_png({kWidth, kHeight, PNG_COLOR_TYPE_RGB, 8, scan_bytes()});
  static const std::string jpeg = fixtures::make_jpeg({kWidth, kHeight, JCS_RGB, scan_bytes()});
  static const std::string tiff = read_file(tiff_path());
  // The benchmark arguments 0, 1 and 2 are cast straight to io::ImageFormat, so they follow that
  // enum's order as the ArgName spells it.
  switch (format) {
    case io::ImageFormat::Png:
      return png;
    case io::ImageFormat::Jpeg:
      return jpeg;
    case io::ImageFormat::Tiff:
      break;
  }
  return tiff;
}

void BM_Decode(benchmark::State& state) {
  const std::string& bytes = input(static_cast<io::ImageFormat>(state.range(0)));
  for (auto _ : state) {
    // The callback receives each decoded page; keeping its pixels alive stops the decode from
    // being optimised away, and returning success lets decoding go on.
    auto r = io::decode_image(bytes, [](io::Raster& page) {
      benchmark::DoNotOptimize(page.pixels.data());
      return base::Status::success();
    });
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // Counted in pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Decode)->ArgName("png0_jpeg1_tiff2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LibpngReference(benchmark::State& state) {
  const std::string& bytes = input(io::ImageFormat::Png);
  // Allocated once, outside the loop, so the timing covers decoding only.
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    // The format is set after the header is read, so libpng converts whatever is stored into
    // packed 8-bit RGB; a row stride of 0 lets libpng compute the stride from the width.
    image.format = PNG_FORMAT_RGB;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LibpngReference)->Unit(benchmark::kMillisecond);

void BM_LibjpegReference(benchmark::State& state) {
  const std::string& bytes = input(io::ImageFormat::Jpeg);
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // The output colour space can only be set between reading the header and starting
    // decompression.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out.data() + std::size_t{cinfo.output_scanline} * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LibjpegReference)->Unit(benchmark::kMillisecond);

void BM_LibtiffReference(benchmark::State& state) {
  // libtiff returns one packed 32-bit RGBA value per pixel. The file is opened inside the loop, so
  // opening and parsing it are timed too.
  std::vector<std::uint32_t> out(std::size_t{kWidth} * kHeight);
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(tiff_path().c_str(), "r");
    // Top-left orientation returns rows top-down; libtiff's default is bottom-up.
    TIFFReadRGBAImageOriented(tif, kWidth, kHeight, out.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LibtiffReference)->Unit(benchmark::kMillisecond);

void BM_PicturePdf(benchmark::State& state) {
  const std::string& bytes = input(static_cast<io::ImageFormat>(state.range(0)));
  std::size_t pdf_size = 0;
  for (auto _ : state) {
    auto r = io::picture_pdf(bytes);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    // Only the last iteration's PDF size is reported, converted to KiB below.
    pdf_size = r->pdf.size();
  }
  state.counters["pdf_KB"] = static_cast<double>(pdf_size) / 1024;
  state.counters["input_KB"] = static_cast<double>(bytes.size()) / 1024;
}
BENCHMARK(BM_PicturePdf)->ArgName("png0_jpeg1_tiff2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// 8000 × 7500 grey, 60,000,000 pixels: the largest picture accepted.
void BM_PicturePdfLargest(benchmark::State& state) {
  static const std::string png = [] {
    // 60,000,000 one-byte grey samples at 0xF0, with every 97th byte set to 0x20.
    Bytes grey(std::size_t{8000} * 7500, 0xF0);
    for (std::size_t i = 0; i < grey.size(); i += 97) grey[i] = 0x20;
    return fixtures::make_png({8000, 7500, PNG_COLOR_TYPE_GRAY, 8, grey});
  }();
  for (auto _ : state) {
    auto r = io::picture_pdf(png);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // ru_maxrss is in kilobytes on Linux and covers the whole life of the process, so any benchmark
  // run before this one can raise the figure.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_PicturePdfLargest)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
