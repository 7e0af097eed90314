// What the PDF tests share: fixtures, a scripted OCR and page pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/pdf/pages.h"
#include "io/pdf/pdf_handler.h"
#include "io/pdf/pdfium.h"

namespace corvane::io::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string pdf_fixture(const std::string& name) {
  const std::string bytes = read_file(std::string(CORVANE_TEST_DATA) + "/pdf/" + name);
  EXPECT_FALSE(bytes.empty()) << name << " is missing: run tools/fixtures/make_pdf_fixtures.sh";
  return bytes;
}

// The real library; the test fails (never skips) when it is missing.
inline const Pdfium& real_pdfium() {
  const base::Result<const Pdfium*> lib = load_pdfium();
  if (!lib) {
    ADD_FAILURE() << lib.error();
    std::abort();
  }
  return **lib;
}

inline PdfHandler open_or_fail(const std::string& bytes,
                               document::OutputMode mode = document::OutputMode::Docx,
                               const PageOcr* ocr = nullptr) {
  base::Result<PdfHandler> h = open_pdf(bytes, mode, ocr);
  if (!h) {
    ADD_FAILURE() << h.error();
    std::abort();
  }
  return std::move(h).value();
}

// An OCR that answers from a script, one page per call, and remembers the
// size of every picture it was given and how often it was asked whether it
// can run (what builds a real engine).
class ScriptedOcr final : public PageOcr {
 public:
  explicit ScriptedOcr(std::deque<base::Result<OcrPage>> script, base::Status available = {})
      : script_(std::move(script)), available_(std::move(available)) {}

  base::Status available() const override {
    ++asked_;
    return available_;
  }
  int asked() const { return asked_; }
  base::Result<OcrPage> page_text(const Raster& image) const override {
    seen_.push_back({image.width, image.height, image.channels});
    if (script_.empty()) return OcrPage{{}, image.width, image.height};
    base::Result<OcrPage> next = std::move(script_.front());
    script_.pop_front();
    if (next.ok()) {
      next->width = image.width;
      next->height = image.height;
    }
    return next;
  }

  struct Seen {
    std::uint32_t width, height;
    std::uint8_t channels;
  };
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  mutable std::deque<base::Result<OcrPage>> script_;
  base::Status available_;
  mutable std::vector<Seen> seen_;
  mutable int asked_ = 0;
};

// One line of `text` (ASCII) with boxes of 20 × 30 pixels side by side.
inline std::vector<OcrChar> ocr_line(std::string_view text, float x = 100.0f, float y = 200.0f) {
  std::vector<OcrChar> line;
  for (const char c : text) {
    line.push_back({static_cast<char32_t>(c), x, y, x + 20.0f, y + 30.0f});
    x += 22.0f;
  }
  return line;
}

// Every page of a document drawn at 2 pixels per point, as the redacted
// output draws it (forms flattened, fields drawn).
inline std::vector<PageRaster> render_pages(const std::string& bytes) {
  const Pdfium& lib = real_pdfium();
  std::vector<PageRaster> pictures;
  base::Result<PdfDocument> doc = PdfDocument::load(lib, bytes);
  EXPECT_TRUE(doc.ok()) << doc.error();
  if (!doc) return pictures;
  const int n = lib.call(&PdfiumApi::FPDF_GetPageCount, doc->get());
  for (int i = 0; i < n; ++i) {
    LoadedPage page = load_flattened_page(*doc, i);
    if (!page.page) break;
    const float w = lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.page.get());
    const float h = lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.page.get());
    base::Result<PixelSize> size = page_pixel_size(w, h, saturating_round<int>(2.0f * w), i + 1);
    EXPECT_TRUE(size.ok());
    base::Result<PageRaster> picture = render_page(*doc, page.page.get(), *size, !page.flatten_failed);
    EXPECT_TRUE(picture.ok()) << picture.error();
    if (picture) pictures.push_back(std::move(*picture));
  }
  return pictures;
}

// Pixel rectangle of a box in points on a page `height` points high drawn
// at `sx` × `sy` pixels per point.
struct PixelRect {
  int x0, y0, x1, y1;
};
inline PixelRect pixel_rect(const PdfBox& b, float height, float sx, float sy, const PixelSize& size) {
  const auto clamp = [](double v, int hi) { return std::max(0, std::min(hi, static_cast<int>(v))); };
  return {clamp(std::floor(b.left * sx), size.width), clamp(std::floor((height - b.top) * sy), size.height),
          clamp(std::ceil(b.right * sx), size.width), clamp(std::ceil((height - b.bottom) * sy), size.height)};
}

// Pixels darker than mid grey in any channel inside the rectangle.
inline std::size_t dark_pixels(const PageRaster& p, const PixelRect& r) {
  std::size_t n = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      const std::uint8_t* px = &p.bgra[(static_cast<std::size_t>(y) * p.size.width + x) * 4];
      if (px[0] < 128 || px[1] < 128 || px[2] < 128) ++n;
    }
  }
  return n;
}

}  // namespace corvane::io::testing
