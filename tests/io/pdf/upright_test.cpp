// Pictures read the right way up: what counts as text, the turn that reads,
// boxes brought back to the picture as given, and pages that only read when
// turned; and the pictures of pages with text read beside their layer.
#include "io/pdf/upright.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "pdf_test_support.h"

namespace corvane::io {
namespace {

using document::OutputMode;
using namespace io::testing;

TEST(ReadsAsText, Table) {
  const struct {
    const char* name;
    const char* text;
    bool reads;
  } cases[] = {
      {"an Italian sentence", "Il sottoscritto Mario Rossi, codice fiscale RSSMRA80A01H501U, chiede il rimborso.", true},
      {"short words, most long", "Nato a Roma il 3 marzo", true},
      {"half the words long", "ab cd efg hij", true},
      {"fewer than half long", "ab cd ef ghi", false},
      {"a code alone", "BNCGNN75C12F205Z", true},
      {"a sideways page (EXIF 6)", "0 81 2 81 0. d I 0 8 2", false},
      {"an upside-down page", "s o s n ss sos o rs n so s o", false},
      {"digits only", "12 34 56 78 90", false},
      {"nothing", "", false},
      {"long words of consonants", "Srtxkvzq bcdfghlmnp qrstvzbcdf ghlmnpqrst vzbcdfghlm npqrstvzbc", false},
  };
  for (const auto& t : cases) EXPECT_EQ(reads_as_text(t.text), t.reads) << t.name;
}

// An OCR that reads its line only where the picture shows, dark, the block
// it expects at the top left of the upright picture; anywhere else it makes
// the scattered marks a turned page gives.
class MarkerOcr final : public PageOcr {
 public:
  static constexpr std::uint32_t kX0 = 6, kY0 = 4, kX1 = 12, kY1 = 8;
  base::Status available() const override { return {}; }
  base::Result<OcrPage> page_text(const Raster& image) const override {
    ++calls;
    OcrPage page{{}, image.width, image.height};
    const auto dark = [&](std::uint32_t x, std::uint32_t y) {
      return x < image.width && y < image.height && image.pixels[(std::size_t{y} * image.width + x) * 3] < 128;
    };
    if (dark(kX0, kY0) && dark(kX1 - 1, kY1 - 1) && !dark(kX1 + 1, kY0)) {
      page.lines.push_back({{U'M', kX0, kY0, kX1, kY1}, {U'a', 13, 4, 15, 8}, {U'r', 16, 4, 18, 8},
                            {U'i', 19, 4, 20, 8}, {U'o', 21, 4, 23, 8}});
    } else {
      page.lines.push_back({{U's', 1, 1, 2, 2}, {U' ', 2, 1, 3, 2}, {U'o', 3, 1, 4, 2}});
    }
    return page;
  }
  mutable int calls = 0;
};

// Where the picture is dark: the box of its dark pixels.
std::array<float, 4> dark_box(const Raster& r) {
  std::array<float, 4> b{1e9f, 1e9f, -1.0f, -1.0f};
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      if (r.pixels[(std::size_t{y} * r.width + x) * 3] >= 128) continue;
      b = {std::min(b[0], float(x)), std::min(b[1], float(y)), std::max(b[2], float(x + 1)), std::max(b[3], float(y + 1))};
    }
  }
  return b;
}

TEST(ReadUpright, EveryTurnIsFoundAndItsBoxesComeBackToThePictureAsGiven) {
  Raster upright;
  upright.width = 60;
  upright.height = 40;
  upright.pixels.assign(60 * 40 * 3, 255);
  for (std::uint32_t y = MarkerOcr::kY0; y < MarkerOcr::kY1; ++y) {
    for (std::uint32_t x = MarkerOcr::kX0; x < MarkerOcr::kX1; ++x) {
      for (int k = 0; k < 3; ++k) upright.pixels[(std::size_t{y} * 60 + x) * 3 + k] = 0;
    }
  }
  // Stored as a camera would: turned clockwise by 0 to 3 quarters (the
  // orientation tags 1, 8, 3, 6 show those upright), or mirrored, which no
  // turn reads.
  const struct {
    const char* name;
    std::uint16_t stored_by;
    int turns;
    bool reads;
    int calls;
  } cases[] = {
      {"upright", 1, 0, true, 1},
      {"a quarter clockwise", 6, 3, true, 4},
      {"upside down", 3, 2, true, 4},
      {"a quarter anticlockwise", 8, 1, true, 4},
      {"mirrored", 2, 0, false, 4},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Raster stored = upright;
    apply_orientation(stored, t.stored_by);
    MarkerOcr ocr;
    base::Result<UprightRead> read = read_upright(ocr, stored);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(ocr.calls, t.calls);
    EXPECT_EQ(read->reads_as_text, t.reads);
    EXPECT_EQ(read->quarter_turns, t.turns);
    EXPECT_EQ(read->page.width, stored.width);
    EXPECT_EQ(read->page.height, stored.height);
    if (!t.reads) continue;
    // The first letter's box is the marker where the stored picture has it.
    const OcrChar& m = read->page.lines.at(0).at(0);
    EXPECT_EQ(m.ch, U'M');
    const std::array<float, 4> want = dark_box(stored);
    EXPECT_EQ((std::array<float, 4>{m.x0, m.y0, m.x1, m.y1}), want);
  }
}

TEST(ReadUpright, AFailureOfAnyTurnIsTheOcrsMessage) {
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{ocr_line("s o s")}});
  script.push_back(base::fail("OCR: rete non caricata"));
  ScriptedOcr ocr(std::move(script));
  Raster r;
  r.width = 4;
  r.height = 2;
  r.pixels.assign(4 * 2 * 3, 255);
  const base::Result<UprightRead> read = read_upright(ocr, r);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "OCR: rete non caricata");
}

std::string page_text(const PdfContent& c, std::size_t i) {
  const std::size_t end = i + 1 < c.pages.size() ? c.pages[i + 1].text_start - 2 : c.text.size();
  return c.text.substr(c.pages[i].text_start, end - c.pages[i].text_start);
}

// A scanned page read by OCR that reads only turned by half: its text and
// boxes are those of the turn, on the page as drawn; one that reads in no
// turn is unreadable.
TEST(OcrFallback, APageIsReadTurnedWhenItReadsOnlySo) {
  const std::vector<OcrChar> junk = ocr_line("s o s n ss sos o rs");
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{junk}});                                   // as drawn
  script.push_back(OcrPage{{junk}});                                   // a quarter
  script.push_back(OcrPage{{ocr_line("Pianta di Mario Rossi", 100, 200)}});  // half
  script.push_back(OcrPage{{junk}});                                   // three quarters
  ScriptedOcr ocr(std::move(script));
  const PdfHandler h = open_or_fail(pdf_fixture("disegno_senza_testo.pdf"), OutputMode::RedactedPdf, &ocr);
  const PdfContent& c = h.content();
  ASSERT_EQ(ocr.seen().size(), 4u);
  // Turned by a quarter, the drawing's sides swap.
  EXPECT_EQ(ocr.seen()[1].width, ocr.seen()[0].height);
  EXPECT_EQ(ocr.seen()[2].width, ocr.seen()[0].width);
  // The drawing is the second page.
  EXPECT_EQ(page_text(c, 1), "Pianta di Mario Rossi");
  EXPECT_TRUE(c.pages[1].readable);
  // Pixel (100, 200)-(120, 230) of the half-turned drawing of W × H is
  // (W - 120, H - 230)-(W - 100, H - 200) as drawn: near the page's top right.
  const float w = c.pages[1].width, ht = c.pages[1].height;
  const float sx = static_cast<float>(ocr.seen()[0].width) / w;
  const float sy = static_cast<float>(ocr.seen()[0].height) / ht;
  const PdfBox& p = std::find_if(c.chars.begin(), c.chars.end(), [](const PdfChar& k) { return k.page == 1; })->box;
  EXPECT_NEAR(p.left, w - 120.0f / sx, 1e-3);
  EXPECT_NEAR(p.right, w - 100.0f / sx, 1e-3);
  EXPECT_NEAR(p.bottom, 200.0f / sy, 1e-3);
  EXPECT_NEAR(p.top, 230.0f / sy, 1e-3);

  std::deque<base::Result<OcrPage>> nowhere;
  for (int i = 0; i < 4; ++i) nowhere.push_back(OcrPage{{junk}});
  ScriptedOcr never(std::move(nowhere));
  const PdfHandler u = open_or_fail(pdf_fixture("disegno_senza_testo.pdf"), OutputMode::RedactedPdf, &never);
  EXPECT_EQ(never.seen().size(), 4u);
  EXPECT_FALSE(u.content().pages[1].readable);
  EXPECT_EQ(u.content().notes.back(),
            "ATTENZIONE: pagine senza testo leggibile: 2. Il loro contenuto non viene analizzato (OCR non "
            "disponibile o nessun testo riconosciuto).");
}

// What OCR reads in the picture of a searchable scan: the words on the
// layer's own characters are left out, the others follow the page's text
// with their boxes; OCR is given the picture only.
TEST(PagePictures, WordsTheLayerLacksFollowThePageText) {
  const std::string bytes = pdf_fixture("scansione_ricercabile.pdf");
  const PdfHandler digital = open_or_fail(bytes, OutputMode::RedactedPdf);
  const PdfContent& d = digital.content();
  ASSERT_TRUE(d.pages[0].readable);
  ASSERT_EQ(d.text.rfind("COMUNE DI BOLOGNA", 0), 0u) << d.text;
  // The page, 360 × 504 points, drawn at 200 dpi: 1000 × 1400 pixels.
  const float s = 1000.0f / 360.0f;
  const auto over = [&](const PdfChar& c) {
    return OcrChar{0, c.box.left * s, (504.0f - c.box.top) * s, c.box.right * s, (504.0f - c.box.bottom) * s};
  };
  // "COMUNE" over the layer's letters, "Bologna" beside them, a code
  // further down where the layer has nothing.
  std::vector<OcrChar> line;
  for (std::size_t i = 0; i < 6; ++i) {
    OcrChar k = over(d.chars[i]);
    k.ch = static_cast<char32_t>("COMUNE"[i]);
    line.push_back(k);
  }
  line.push_back({U' ', 0, 0, 0, 0});
  for (const OcrChar& k : ocr_line("Bologna", 700, 100)) line.push_back(k);
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{line, ocr_line("RSSMRA80A01H501U", 90, 450)}});
  ScriptedOcr ocr(std::move(script));
  const PdfHandler h = open_or_fail(bytes, OutputMode::RedactedPdf, &ocr);
  const PdfContent& c = h.content();
  ASSERT_EQ(ocr.seen().size(), 1u);
  EXPECT_EQ(ocr.seen()[0].width, 1000u);
  EXPECT_EQ(ocr.seen()[0].height, 1400u);
  EXPECT_EQ(c.text, d.text + "\nBologna\nRSSMRA80A01H501U");
  const std::size_t cf = c.text.find("RSSMRA80A01H501U");
  const auto first = std::find_if(c.chars.begin(), c.chars.end(), [&](const PdfChar& k) { return k.start == cf; });
  ASSERT_NE(first, c.chars.end());
  EXPECT_NEAR(first->box.left, 90.0f / s, 1e-3);
  EXPECT_NEAR(first->box.top, 504.0f - 450.0f / s, 1e-3);
  EXPECT_EQ(c.chars.size(), d.chars.size() + 7 + 16);
  EXPECT_EQ(c.notes[1],
            "Testo riconosciuto con OCR sul dispositivo nelle pagine: 1. L'OCR può sbagliare: rileggi con "
            "attenzione e aggiungi a mano ciò che manca.");

  // The redacted page covers the code read in the picture.
  const base::Result<std::string> pdf = h.write_output({{"[CODICE_FISCALE_1]", cf, cf + 16}});
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  const std::vector<PageRaster> out = render_pages(*pdf);
  ASSERT_EQ(out.size(), 1u);
  const PixelRect box = pixel_rect(first->box, 504.0f, 2.0f, 2.0f, out[0].size);
  EXPECT_GT(dark_pixels(out[0], box), std::size_t((box.x1 - box.x0) * (box.y1 - box.y0) / 2));
}

// Only the picture's part of the page goes to OCR, the rest of it white; a
// page without pictures is never read by OCR, nor the engine asked for.
TEST(PagePictures, OnlyThePicturesAreRead) {
  ScriptedOcr ocr({});
  const PdfHandler h = open_or_fail(pdf_fixture("immagine_su_pagina.pdf"), OutputMode::RedactedPdf, &ocr);
  ASSERT_EQ(ocr.seen().size(), 1u);
  // 420 × 48 points at 200 dpi, give or take the pixels the edges touch.
  EXPECT_NEAR(ocr.seen()[0].width, 420.0 * 200 / 72, 2.0);
  EXPECT_NEAR(ocr.seen()[0].height, 48.0 * 200 / 72, 2.0);
  EXPECT_EQ(h.content().notes.size(), 1u) << "nothing recognised, no OCR note";

  ScriptedOcr none({});
  (void)open_or_fail(pdf_fixture("rotazione_90.pdf"), OutputMode::RedactedPdf, &none);
  EXPECT_EQ(none.asked(), 0);
  EXPECT_TRUE(none.seen().empty());
}

}  // namespace
}  // namespace corvane::io
