#include "io/pdf/redact.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pdf_test_support.h"
#include "output_texts.h"

namespace corvane::io {
namespace {

using document::OutputMode;
using document::Replacement;
using namespace io::testing;

PdfChar at(std::size_t start, std::size_t page, PdfBox box) { return {start, start + 1, page, box}; }

void expect_box(const RedactionBox& got, PdfBox want, const std::string& label, const char* name) {
  EXPECT_NEAR(got.box.left, want.left, 1e-4) << name;
  EXPECT_NEAR(got.box.bottom, want.bottom, 1e-4) << name;
  EXPECT_NEAR(got.box.right, want.right, 1e-4) << name;
  EXPECT_NEAR(got.box.top, want.top, 1e-4) << name;
  EXPECT_EQ(got.label, label) << name;
}

// --- Boxes, pixels and label sizes. ---

TEST(RedactionBoxes, OneLineGetsItsMargin) {
  const auto pages = redaction_boxes({at(0, 0, {100, 700, 200, 710})}, {{"[X]", 0, 1}}, 1);
  ASSERT_EQ(pages[0].size(), 1u);
  expect_box(pages[0][0], {98.2f, 698.2f, 201.8f, 711.8f}, "[X]", "margin");
}

TEST(RedactionBoxes, MergeAndSplit) {
  struct Case {
    const char* name;
    std::vector<PdfChar> chars;
    std::vector<Replacement> reps;
    std::vector<std::size_t> boxes_per_page;
  };
  const std::vector<Case> cases = {
      {"half_a_point_lower_joins", {at(0, 0, {0, 100, 5, 110}), at(1, 0, {5, 100.5f, 10, 110.5f})},
       {{"[A]", 0, 2}}, {1}},
      {"eight_points_lower_starts_a_line", {at(0, 0, {0, 100, 5, 110}), at(1, 0, {0, 92, 5, 102})},
       {{"[A]", 0, 2}}, {2}},
      {"zero_height_joins_within_0_6", {at(0, 0, {0, 100, 5, 100}), at(1, 0, {5, 100.5f, 10, 100.5f})},
       {{"[A]", 0, 2}}, {1}},
      {"zero_height_splits_at_0_7", {at(0, 0, {0, 100, 5, 100}), at(1, 0, {5, 100.7f, 10, 100.7f})},
       {{"[A]", 0, 2}}, {2}},
      {"across_two_pages", {at(0, 0, {0, 100, 5, 110}), at(1, 1, {0, 100, 5, 110})}, {{"[A]", 0, 2}},
       {1, 1}},
      {"nothing_with_a_box_paints_nothing", {at(5, 0, {0, 0, 1, 1})}, {{"[A]", 0, 4}}, {0}},
      {"a_char_half_inside_is_left_out", {at(0, 0, {0, 0, 1, 1})}, {{"[A]", 1, 2}}, {0}},
      {"overlapping_both_painted", {at(0, 0, {0, 0, 5, 10}), at(1, 0, {5, 0, 10, 10})},
       {{"[A]", 0, 2}, {"[B]", 1, 2}}, {2}},
      {"only_the_latest_line_widens",
       {at(0, 0, {0, 100, 5, 110}), at(1, 0, {0, 80, 5, 90}), at(2, 0, {5, 100, 10, 110})},
       {{"[A]", 0, 3}}, {3}},
  };
  for (const Case& c : cases) {
    const auto pages = redaction_boxes(c.chars, c.reps, c.boxes_per_page.size());
    ASSERT_EQ(pages.size(), c.boxes_per_page.size()) << c.name;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(pages[p].size(), c.boxes_per_page[p]) << c.name << " page " << p;
    }
  }
}

TEST(RedactionBoxes, LabelOnTheFirstBoxOfEachReplacement) {
  const std::vector<PdfChar> chars = {at(0, 0, {0, 100, 5, 110}), at(1, 0, {0, 80, 5, 90}),
                                      at(2, 1, {0, 100, 5, 110})};
  const auto pages = redaction_boxes(chars, {{"[A]", 0, 3}, {"[B]", 1, 2}}, 2);
  ASSERT_EQ(pages[0].size(), 3u);
  EXPECT_EQ(pages[0][0].label, "[A]");
  EXPECT_EQ(pages[0][1].label, "");
  EXPECT_EQ(pages[0][2].label, "[B]");
  ASSERT_EQ(pages[1].size(), 1u);
  EXPECT_EQ(pages[1][0].label, "");
}

TEST(RedactionPixels, BoxOnAnA4PageAtTwoPixelsPerPoint) {
  EXPECT_EQ(pixel_box({98.2f, 698.2f, 201.8f, 711.8f}, 842.0f, 2.0f, 2.0f, 1190, 1684),
            (PixelBox{196, 260, 404, 288}));
  // Cut at the picture's edges; nothing left when wholly outside.
  EXPECT_EQ(pixel_box({-10, -10, 10, 10}, 842.0f, 2.0f, 2.0f, 1190, 1684), (PixelBox{0, 1664, 20, 1684}));
  EXPECT_EQ(pixel_box({600, 0, 700, 10}, 842.0f, 2.0f, 2.0f, 1190, 1684), PixelBox{});
  EXPECT_EQ(pixel_box({0, 900, 10, 910}, 842.0f, 2.0f, 2.0f, 1190, 1684), PixelBox{});
}

TEST(LabelSize, Table) {
  EXPECT_NEAR(label_size(103.6f, 13.6f, 11), 8.432f, 1e-4);
  EXPECT_FLOAT_EQ(label_size(20.0f, 13.6f, 30), 3.0f);
  EXPECT_NEAR(label_size(8.0f, 13.6f, 2), 8.0f / (2 * 0.62f), 1e-4);
}

// --- The whole output. ---

struct Redacted {
  PdfHandler handler;
  std::vector<std::string> labels;  // the texts the replacements view
  std::vector<Replacement> reps;
  std::string pdf;
};

// Opens `fixture` for the redacted output and replaces every occurrence of
// each value with its label.
Redacted redact(const std::string& fixture, const std::vector<std::pair<std::string, std::string>>& values) {
  Redacted r{open_or_fail(pdf_fixture(fixture), OutputMode::RedactedPdf), {}, {}, {}};
  for (const auto& [value, label] : values) r.labels.push_back(label);
  const std::string_view text = r.handler.text();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i].first;
    for (std::size_t p = text.find(value); p != std::string::npos; p = text.find(value, p + 1)) {
      r.reps.push_back({r.labels[i], p, p + value.size()});
    }
  }
  base::Result<std::string> out = r.handler.write_output(r.reps);
  if (!out) {
    ADD_FAILURE() << out.error();
  } else {
    r.pdf = std::move(*out);
  }
  return r;
}

bool is_black(const std::uint8_t* px) { return px[0] == 0 && px[1] == 0 && px[2] == 0; }

// Rendered at 2 pixels per point, the output is the painted picture: every
// pixel of every box is black, and outside the boxes it is the source's.
// (A page size that is not a whole number of half points scales the
// picture by a hair when it is drawn again: the boxes' edge pixels may
// blend and are left out of the black test.)
class RedactedPixels : public ::testing::TestWithParam<std::string> {};

TEST_P(RedactedPixels, BoxesAreBlackAndTheRestIsTheSource) {
  const Redacted r = redact(GetParam(), {{"Mario Rossi", ""}, {"Garibaldi", ""}, {"RSSMRA80A01H501U", ""},
                                         {"Pagina di prova", ""}});
  ASSERT_FALSE(r.pdf.empty());
  ASSERT_GE(r.reps.size(), 3u);
  const PdfContent& c = r.handler.content();
  const auto boxes = redaction_boxes(c.chars, r.reps, c.pages.size());
  const std::vector<PageRaster> source = render_pages(c.pdf_bytes);
  const std::vector<PageRaster> output = render_pages(r.pdf);
  ASSERT_EQ(output.size(), source.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    const PageRaster& o = output[i];
    const PageRaster& s = source[i];
    ASSERT_EQ(o.size.width, s.size.width);
    ASSERT_EQ(o.size.height, s.size.height);
    const float sx = static_cast<float>(o.size.width) / c.pages[i].width;
    const float sy = static_cast<float>(o.size.height) / c.pages[i].height;
    std::vector<bool> covered(o.bgra.size() / 4, false);
    std::size_t painted = 0;
    for (const RedactionBox& b : boxes[i]) {
      const PixelBox p = pixel_box(b.box, c.pages[i].height, sx, sy, o.size.width, o.size.height);
      // The box lies on the value's ink in the source.
      EXPECT_GT(dark_pixels(s, {static_cast<int>(p.x0), static_cast<int>(p.y0), static_cast<int>(p.x1),
                                static_cast<int>(p.y1)}),
                10u)
          << GetParam() << " page " << i;
      for (std::uint32_t y = p.y0; y < p.y1; ++y) {
        for (std::uint32_t x = p.x0; x < p.x1; ++x) {
          const std::size_t k = static_cast<std::size_t>(y) * o.size.width + x;
          covered[k] = true;
          ++painted;
          const bool edge = x == p.x0 || y == p.y0 || x + 1 == p.x1 || y + 1 == p.y1;
          if (edge) continue;
          ASSERT_TRUE(is_black(&o.bgra[k * 4])) << GetParam() << " page " << i << " pixel " << x << "," << y;
        }
      }
    }
    EXPECT_GT(painted, 1000u);
    // Outside the boxes each pixel is within the range of the source's
    // pixels around it (a hair of scaling moves edges by under a pixel).
    std::size_t differ = 0;
    const int w = o.size.width;
    const int h = o.size.height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t k = static_cast<std::size_t>(y) * w + x;
        if (covered[k]) continue;
        for (int ch = 0; ch < 3; ++ch) {
          int lo = 255;
          int hi = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              const int xx = std::clamp(x + dx, 0, w - 1);
              const int yy = std::clamp(y + dy, 0, h - 1);
              const int v = s.bgra[(static_cast<std::size_t>(yy) * w + xx) * 4 + ch];
              lo = std::min(lo, v);
              hi = std::max(hi, v);
            }
          }
          const int v = o.bgra[k * 4 + ch];
          if (v < lo - 8 || v > hi + 8) {
            ++differ;
            break;
          }
        }
      }
    }
    EXPECT_LT(differ, covered.size() / 10000) << GetParam() << " page " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RedactedPixels,
                         ::testing::Values("rotazione_0.pdf", "rotazione_90.pdf", "rotazione_180.pdf",
                                           "rotazione_270.pdf", "cropbox_spostato.pdf",
                                           "mediabox_spostato.pdf", "rotazione_90_cropbox.pdf",
                                           "lettera.pdf"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

// The words of a text: what is left once the labels are taken out must be
// nothing but white space.
std::string without(std::string text, const std::vector<std::string>& labels) {
  for (const std::string& l : labels) {
    for (std::size_t p = text.find(l); p != std::string::npos; p = text.find(l)) text.erase(p, l.size());
  }
  std::string rest;
  for (const char ch : text) {
    if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t' && ch != '\f') rest += ch;
  }
  return rest;
}

std::string pdftotext(const std::string& pdf) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("corvane_redact_" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream f(file, std::ios::binary);
    f << pdf;
  }
  std::string out;
  FILE* p = ::popen(("pdftotext -enc UTF-8 '" + file.string() + "' - 2>&1").c_str(), "r");
  char buf[4096];
  while (p != nullptr) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, p);
    if (n == 0) break;
    out.append(buf, n);
  }
  EXPECT_EQ(p != nullptr ? ::pclose(p) : -1, 0) << out;
  fs::remove(file);
  return out;
}

TEST(RedactedPdf, OutputHoldsOnlyPicturesAndLabels) {
  const std::vector<std::string> gone = {"Mario Rossi", "RSSMRA80A01H501U", "mario.rossi@esempio.it",
                                         "IT60X0542811101000000123456"};
  const std::vector<std::string> labels = {"[PERSONA_1]", "[CF_1]", "[EMAIL_1]", "[IBAN_1]"};
  const Redacted r = redact("lettera.pdf", {{gone[0], labels[0]}, {gone[1], labels[1]},
                                            {gone[2], labels[2]}, {gone[3], labels[3]}});
  ASSERT_FALSE(r.pdf.empty());
  EXPECT_TRUE(r.pdf.starts_with("%PDF-1.7")) << r.pdf.substr(0, 10);
  for (const std::string& g : gone) EXPECT_EQ(r.pdf.find(g), std::string::npos) << g;
  for (const char* trace : {"/SMask", "/Annots", "/AcroForm", "LibreOffice", "Writer"}) {
    EXPECT_EQ(r.pdf.find(trace), std::string::npos) << trace;
  }

  // Same pages, same sizes.
  const Pdfium& lib = real_pdfium();
  base::Result<PdfDocument> doc = PdfDocument::load(lib, r.pdf);
  ASSERT_TRUE(doc.ok());
  const PdfContent& c = r.handler.content();
  ASSERT_EQ(lib.call(&PdfiumApi::FPDF_GetPageCount, doc->get()), static_cast<int>(c.pages.size()));
  for (std::size_t i = 0; i < c.pages.size(); ++i) {
    PageHandle page(lib, lib.call(&PdfiumApi::FPDF_LoadPage, doc->get(), static_cast<int>(i)));
    EXPECT_FLOAT_EQ(lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.get()), c.pages[i].width);
    EXPECT_FLOAT_EQ(lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.get()), c.pages[i].height);
  }

  // Read back by us (the leak check's texts) and by poppler: only labels.
  const base::Result<std::vector<std::string>> texts = support::texts_of(r.handler.output_texts(r.pdf));
  ASSERT_TRUE(texts.ok()) << texts.error();
  ASSERT_EQ(texts->size(), 2u);
  EXPECT_NE(joined(*texts).find("[PERSONA_1]"), std::string::npos) << joined(*texts);
  EXPECT_EQ(without(joined(*texts), labels), "") << joined(*texts);
  const std::string poppler = pdftotext(r.pdf);
  EXPECT_NE(poppler.find("[IBAN_1]"), std::string::npos) << poppler;
  EXPECT_EQ(without(poppler, labels), "") << poppler;
}

TEST(RedactedPdf, NoTraceOfTheSourcesMetadataOutlineOrAttachment) {
  const Redacted r = redact("metadati.pdf", {});
  ASSERT_FALSE(r.pdf.empty());
  for (const char* trace : {"Mario Rossi", "Rossi", "Pratica", "Capitolo", "Allegato", "rossi.txt",
                            "RSSMRA80A01H501U", "/Outlines", "/EmbeddedFile", "/Names"}) {
    EXPECT_EQ(r.pdf.find(trace), std::string::npos) << trace;
  }
  const base::Result<std::vector<std::string>> texts = support::texts_of(r.handler.output_texts(r.pdf));
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(without(joined(*texts), {}), "") << "no replacement: no text at all";
}

// A filled form field and a FreeText comment are drawn into the page; after
// flattening they are text like any other, so they are boxed.
TEST(RedactedPdf, FormFieldAndCommentValuesAreCovered) {
  const struct {
    const char* fixture;
    const char* value;
  } cases[] = {{"modulo.pdf", "Bianchi Giuseppe"}, {"annotazione.pdf", "Giulia Verdi"}};
  for (const auto& c : cases) {
    const Redacted r = redact(c.fixture, {{c.value, "[PERSONA_1]"}});
    ASSERT_EQ(r.reps.size(), 1u) << c.fixture;
    ASSERT_FALSE(r.pdf.empty());
    const base::Result<std::vector<std::string>> texts = support::texts_of(r.handler.output_texts(r.pdf));
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(joined(*texts).find(c.value), std::string::npos) << c.fixture;
    EXPECT_EQ(pdftotext(r.pdf).find(c.value), std::string::npos) << c.fixture;
    // Under the value's characters the picture is black (or the label).
    const PdfContent& content = r.handler.content();
    const std::vector<PageRaster> out = render_pages(r.pdf);
    ASSERT_EQ(out.size(), 1u);
    const float sx = out[0].size.width / content.pages[0].width;
    const float sy = out[0].size.height / content.pages[0].height;
    std::size_t chars = 0;
    for (const PdfChar& ch : content.chars) {
      if (ch.start < r.reps[0].start || ch.end > r.reps[0].end) continue;
      ++chars;
      const PixelRect px = pixel_rect(ch.box, content.pages[0].height, sx, sy, out[0].size);
      std::size_t black = 0;
      std::size_t all = 0;
      for (int y = px.y0; y < px.y1; ++y) {
        for (int x = px.x0; x < px.x1; ++x, ++all) {
          black += is_black(&out[0].bgra[(static_cast<std::size_t>(y) * out[0].size.width + x) * 4]);
        }
      }
      EXPECT_GT(black * 2, all) << c.fixture << " char at " << ch.start;
    }
    EXPECT_GE(chars, 10u) << c.fixture;
  }
}

TEST(RedactedPdf, NoReplacementsStillRedrawsEveryPage) {
  const Redacted r = redact("lettera.pdf", {});
  ASSERT_FALSE(r.pdf.empty());
  const base::Result<std::vector<std::string>> texts = support::texts_of(r.handler.output_texts(r.pdf));
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->size(), 2u);
  EXPECT_EQ(without(joined(*texts), {}), "");
}

TEST(RedactedPdf, PageCountMismatchIsAFailureNotAWrongPage) {
  PdfHandler h = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf);
  PdfContent one_page = h.content();
  one_page.pages.pop_back();
  const base::Result<std::string> out = write_redacted_pdf(one_page, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "PDF non leggibile: il documento ha 2 pagine, ne sono state lette 1");
  // A document whose later pages could not be read is refused the same way.
  const PdfHandler broken = open_or_fail(pdf_fixture("pagina_rotta.pdf"), OutputMode::RedactedPdf);
  const base::Result<std::string> partial = broken.write_output({});
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error(), "PDF non leggibile: il documento ha 3 pagine, ne sono state lette 1");
}

std::string refusal(int page) {
  return "la pagina " + std::to_string(page) +
         " non contiene testo leggibile (né digitale né riconosciuto con OCR): il PDF oscurato non "
         "sarebbe sicuro. Usa l'uscita DOCX o solo testo.";
}

// A page without readable text has nothing to place boxes by: it is redrawn
// only when it shows nothing at all.
TEST(RedactedPdf, PagesWithoutTextAreRedrawnOnlyWhenTheyShowNothing) {
  const Redacted blank = redact("pagine_bianche.pdf", {{"Mario Rossi", "[PERSONA_1]"}});
  const PdfContent& c = blank.handler.content();
  ASSERT_EQ(c.pages.size(), 4u);
  EXPECT_FALSE(c.pages[1].readable);
  EXPECT_FALSE(c.pages[2].readable);
  ASSERT_FALSE(blank.pdf.empty());
  const std::vector<PageRaster> out = render_pages(blank.pdf);
  ASSERT_EQ(out.size(), 4u);
  for (const std::size_t i : {1, 2}) {
    EXPECT_EQ(dark_pixels(out[i], {0, 0, out[i].size.width, out[i].size.height}), 0u) << i;
  }
  // The other pages are redacted as ever.
  EXPECT_GT(dark_pixels(out[0], {0, 0, out[0].size.width, out[0].size.height}), 1000u);
  const base::Result<std::vector<std::string>> texts = support::texts_of(blank.handler.output_texts(blank.pdf));
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_NE(joined(*texts).find("[PERSONA_1]"), std::string::npos);
  EXPECT_EQ(joined(*texts).find("Rossi"), std::string::npos);

  // Ink without text is still refused, naming its page.
  const PdfHandler drawing = open_or_fail(pdf_fixture("disegno_senza_testo.pdf"), OutputMode::RedactedPdf);
  const base::Result<std::string> refused = drawing.write_output({});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), refusal(2));
  // So is a page of text that could not be read.
  const PdfHandler letter = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf);
  PdfContent unread = letter.content();
  unread.pages[1].readable = false;
  const base::Result<std::string> letter_out = write_redacted_pdf(unread, {});
  ASSERT_FALSE(letter_out.ok());
  EXPECT_EQ(letter_out.error(), refusal(2));
}

// A scanned plan on A0 is read by OCR below the pixel cap and redrawn with
// its boxes where the recognised characters are.
TEST(RedactedPdf, AnA0ScanIsReadAndRedactedBesideAnA4Page) {
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{ocr_line("Pianta di Mario Rossi", 1000, 2000)}});
  ScriptedOcr ocr(std::move(script));
  const PdfHandler h = open_or_fail(pdf_fixture("scansione_a0.pdf"), OutputMode::RedactedPdf, &ocr);
  const PdfContent& c = h.content();
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_TRUE(c.pages[0].readable && c.pages[1].readable);
  EXPECT_EQ(c.pages[0].width, 2384.0f);
  EXPECT_EQ(c.pages[0].height, 3370.0f);
  ASSERT_EQ(ocr.seen().size(), 1u);
  const auto [w, px_h, channels] = ocr.seen()[0];
  EXPECT_LE(std::uint64_t{w} * px_h, kMaxPagePixels);
  EXPECT_GT(w, 6400u) << "as fine as the cap allows";
  (void)channels;
  const std::size_t at = c.text.find("Mario Rossi");
  ASSERT_NE(at, std::string::npos) << c.text;
  // Boxes back in points of the A0 page: pixel 1000 of the picture is
  // 1000 / (w / 2384) points from the left edge.
  const auto first = std::find_if(c.chars.begin(), c.chars.end(),
                                  [](const PdfChar& ch) { return ch.start == 0; });
  ASSERT_NE(first, c.chars.end());
  EXPECT_NEAR(first->box.left, 1000.0f * 2384.0f / static_cast<float>(w), 0.01f);

  const base::Result<std::string> pdf = h.write_output({{"[PERSONA_1]", at, at + 11}});
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  const std::vector<PageRaster> out = render_pages(*pdf);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size.width, 4768);  // the redacted picture fits at 2 pixels per point
  const PdfChar& r = *std::find_if(c.chars.begin(), c.chars.end(),
                                   [&](const PdfChar& ch) { return ch.start == at; });
  const PixelRect box = pixel_rect(r.box, 3370.0f, 2.0f, 2.0f, out[0].size);
  EXPECT_GT(dark_pixels(out[0], box), std::size_t((box.x1 - box.x0) * (box.y1 - box.y0) / 2));
}

TEST(RedactedPdf, OcrTextsFollowThePageTexts) {
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{ocr_line("[PERSONA_1]")}});
  script.push_back(OcrPage{});
  ScriptedOcr ocr(std::move(script));
  const PdfHandler h = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &ocr);
  const base::Result<std::string> pdf = h.write_output({});
  ASSERT_TRUE(pdf.ok());
  // Read by a handler that did not write it: every page is read whole.
  const PdfHandler reader = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &ocr);
  const base::Result<std::vector<std::string>> texts = support::texts_of(reader.output_texts(*pdf));
  ASSERT_TRUE(texts.ok()) << texts.error();
  ASSERT_EQ(texts->size(), 4u);
  EXPECT_EQ((*texts)[2], "[PERSONA_1]");
  EXPECT_EQ((*texts)[3], "");
}

// What the OCR reads on a page drawn for reading back (2 pixels per point), at `box`
// (points) of a page `page_width` × `page_height` points: `text` spread over
// the box's width, each character's middle inside it.
std::vector<OcrChar> ocr_line_over(std::string_view text, const PdfBox& box, float page_width, float page_height) {
  const base::Result<PixelSize> px =
      page_pixel_size(page_width, page_height, saturating_round<int>(page_width * 2.0f), 1);
  EXPECT_TRUE(px.ok());
  const float sx = static_cast<float>(px->width) / page_width;
  const float sy = static_cast<float>(px->height) / page_height;
  const float left = box.left * sx;
  const float step = (box.right - box.left) * sx / static_cast<float>(text.size());
  std::vector<OcrChar> line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const float x = left + step * static_cast<float>(i);
    line.push_back({static_cast<char32_t>(text[i]), x, (page_height - box.top) * sy, x + step,
                    (page_height - box.bottom) * sy});
  }
  return line;
}

std::size_t occurrences(const std::vector<std::string>& texts, std::string_view what) {
  std::size_t n = 0;
  for (const std::string& t : texts) {
    for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
  }
  return n;
}

// A value OCR reads back under its own box is the box and its label, not
// the page: it is left out, and nothing is joined across the box; the same
// value read where no box covers it counts.
TEST(RedactedPdf, WhatOcrReadsUnderABoxIsLeftOut) {
  ScriptedOcr ocr({});
  const PdfHandler h = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &ocr);
  const PdfContent& c = h.content();
  const std::size_t at = c.text.find("Mario Rossi");
  ASSERT_NE(at, std::string::npos);
  // Every occurrence replaced: none is left in the page's known text.
  std::vector<Replacement> reps;
  for (std::size_t p = at; p != std::string::npos; p = c.text.find("Mario Rossi", p + 1)) {
    reps.push_back({"[PERSONA_1]", p, p + 11});
  }
  const std::vector<std::vector<RedactionBox>> boxes = redaction_boxes(c.chars, reps, c.pages.size());
  ASSERT_GE(boxes[0].size(), 1u);
  const PdfBox box = boxes[0][0].box;
  const float w = c.pages[0].width;
  const float h0 = c.pages[0].height;
  // Beside the box (left of it, same line): part of the page.
  const PdfBox beside{box.left - 200.0f, box.bottom, box.left - 20.0f, box.top};
  // Lower down the page, under no box.
  const PdfBox away{box.left, box.bottom - 300.0f, box.right, box.top - 300.0f};
  // Twice the box's width from its left edge: "Mario" under it, "Rossi" beyond.
  const PdfBox half_in{box.left, box.bottom, box.right + (box.right - box.left), box.top};

  const struct {
    const char* name;
    std::vector<std::vector<OcrChar>> lines;
    std::size_t counted;
  } cases[] = {
      {"under the box", {ocr_line_over("Mario Rossi", box, w, h0)}, 0},
      {"beside the box", {ocr_line_over("Mario Rossi", beside, w, h0)}, 1},
      {"under and beside", {ocr_line_over("Mario Rossi", box, w, h0), ocr_line_over("Mario Rossi", beside, w, h0)}, 1},
      {"away from any box", {ocr_line_over("Mario Rossi", away, w, h0)}, 1},
      {"half under the box", {ocr_line_over("Mario Rossi", half_in, w, h0)}, 0},
      // "Mario" + box + " Rossi": the pieces on each side are not joined.
      {"around the box",
       {[&] {
         std::vector<OcrChar> line = ocr_line_over("Mario", beside, w, h0);
         for (const OcrChar& k : ocr_line_over("XX", box, w, h0)) line.push_back(k);
         for (const OcrChar& k : ocr_line_over(" Rossi", beside, w, h0)) line.push_back(k);
         return line;
       }()},
       0},
  };
  for (const auto& t : cases) {
    std::deque<base::Result<OcrPage>> script;
    script.push_back(OcrPage{t.lines});
    ScriptedOcr reads(std::move(script));
    const PdfHandler handler = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &reads);
    const base::Result<std::string> pdf = handler.write_output(reps);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    const base::Result<std::vector<std::string>> texts = support::texts_of(handler.output_texts(*pdf));
    ASSERT_TRUE(texts.ok()) << texts.error();
    EXPECT_EQ(occurrences(*texts, "Mario Rossi"), t.counted) << t.name << [&] { std::string all; for (auto& x : *texts) all += "<" + x + ">"; return all; }();
    // No piece holds both halves: a value is never found across a box.
    for (const std::string& text : *texts) {
      if (t.counted == 0) EXPECT_FALSE(text.find("Mario") != std::string::npos && text.find("Rossi") != std::string::npos) << t.name;
    }
  }

  // A file this handler did not write last: nothing is left out.
  std::deque<base::Result<OcrPage>> script;
  script.push_back(OcrPage{{ocr_line_over("Mario Rossi", box, w, h0)}});
  ScriptedOcr reads(std::move(script));
  const PdfHandler handler = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &reads);
  const base::Result<std::string> other = h.write_output(reps);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(handler.write_output({}).ok());
  const base::Result<std::vector<std::string>> texts = support::texts_of(handler.output_texts(*other));
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(occurrences(*texts, "Mario Rossi"), 1u);
}

}  // namespace
}  // namespace corvane::io

namespace corvane::io {
namespace {

// --- What the read-back of a text-only page takes from the source. ---

// Lines of text laid out on page 0, 20 points apart from the top, each
// character 6 points wide and 12 high; spaces get no PdfChar. `no_box`
// names a character (by its byte offset) the library gave no box.
struct Laid {
  std::string text;
  std::vector<PdfChar> chars;
};
Laid lay_out(const std::vector<std::string>& lines, std::size_t no_box = std::string::npos) {
  Laid l;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) l.text += '\n';
    const float bottom = 700.0f - 20.0f * static_cast<float>(k);
    for (std::size_t i = 0; i < lines[k].size(); ++i) {
      const std::size_t start = l.text.size();
      l.text += lines[k][i];
      if (lines[k][i] == ' ' || start == no_box) continue;
      const float left = 50.0f + 6.0f * static_cast<float>(i);
      l.chars.push_back({start, start + 1, 0, {left, bottom, left + 6.0f, bottom + 12.0f}});
    }
  }
  return l;
}

TEST(KnownText, WholeLinesAwayFromWhatWasReplaced) {
  const std::vector<std::string> letter = {"Gentile signora", "Mario Rossi abita", "a Roma in via Po"};
  const Laid laid = lay_out(letter);
  const std::size_t name = laid.text.find("Mario Rossi");
  const std::size_t via = laid.text.find("via");
  const std::size_t visible = laid.chars.size();
  const std::size_t line2 = 15;  // characters of "Mario Rossi abita" with a box
  const struct {
    const char* name;
    std::vector<TextRange> replaced;
    std::vector<PdfBox> covered;
    std::size_t no_box;
    std::vector<std::string> pieces;
    std::size_t boxes;
  } cases[] = {
      {"nothing replaced: the page is known", {}, {}, std::string::npos,
       {"Gentile signora\nMario Rossi abita\na Roma in via Po"}, visible},
      {"a replaced name leaves its whole line to OCR", {{name, name + 11}}, {{48, 677, 118, 694}},
       std::string::npos, {"Gentile signora", "a Roma in via Po"}, visible - line2},
      {"a box alone takes its line too", {}, {{48, 677, 118, 694}}, std::string::npos,
       {"Gentile signora", "a Roma in via Po"}, visible - line2},
      {"a box reaching into the line above takes both", {}, {{48, 677, 118, 704}}, std::string::npos,
       {"a Roma in via Po"}, visible - line2 - 14},
      {"a character without a box ends the piece", {}, {}, via,
       {"Gentile signora\nMario Rossi abita\na Roma in", "ia Po"}, visible - 1},
      {"a replaced character without a box takes its line", {{via, via + 1}}, {}, via,
       {"Gentile signora\nMario Rossi abita"}, visible - 12},
      {"a replaced line break between two known lines ends the piece", {{name - 1, name}}, {},
       std::string::npos, {"Gentile signora", "Mario Rossi abita\na Roma in via Po"}, visible},
  };
  for (const auto& t : cases) {
    const Laid l = lay_out(letter, t.no_box);
    WrittenPage w;
    w.covered = t.covered;
    add_known_text(l.text, l.chars, 0, t.replaced, w);
    EXPECT_EQ(w.known_text, t.pieces) << t.name;
    EXPECT_EQ(w.known.size(), t.boxes) << t.name;
  }
}

TEST(KnownText, OnlyTheGivenPagesCharactersAndTheirBoxesCutAtABand) {
  Laid l = lay_out({"Prima riga", "Seconda riga"});
  // The same characters again as page 1: not page 0's.
  const std::size_t n = l.chars.size();
  for (std::size_t i = 0; i < n; ++i) {
    PdfChar c = l.chars[i];
    c.page = 1;
    l.chars.push_back(c);
  }
  WrittenPage first;
  add_known_text(l.text, l.chars, 0, {}, first);
  EXPECT_EQ(first.known.size(), n);
  EXPECT_EQ(first.known_text, std::vector<std::string>{"Prima riga\nSeconda riga"});

  // A descender of the first line over a box just below it: its box is cut
  // at the band, the line stays known.
  Laid d = lay_out({"pagina", "Rossi"});
  d.chars[0].box.bottom = 698.0f;  // "p" reaches 2 points below its line's height
  WrittenPage w;
  w.covered = {{48, 677, 90, 699}};
  add_known_text(d.text, d.chars, 0, {}, w);
  EXPECT_EQ(w.known_text, std::vector<std::string>{"pagina"});
  ASSERT_EQ(w.known.size(), 6u);
  EXPECT_FLOAT_EQ(w.known[0].bottom, 699.0f);
  for (const PdfBox& b : w.known) EXPECT_GE(b.bottom, 699.0f);
}

// Hands every picture it is given to the test.
class KeepingOcr final : public PageOcr {
 public:
  base::Status available() const override { return {}; }
  base::Result<OcrPage> page_text(const Raster& image) const override {
    Raster copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.channels = image.channels;
    copy.pixels = std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end());
    seen.push_back(std::move(copy));
    return OcrPage{{}, image.width, image.height};
  }
  mutable std::vector<Raster> seen;
};

std::size_t dark_in(const Raster& r, const PdfBox& b, float page_height) {
  const PixelBox p = pixel_box(b, page_height, 2.0f, 2.0f, r.width, r.height);
  std::size_t n = 0;
  for (std::uint32_t y = p.y0; y < p.y1; ++y) {
    for (std::uint32_t x = p.x0; x < p.x1; ++x) {
      const std::uint8_t* px = &r.pixels[(std::size_t{y} * r.width + x) * r.channels];
      if (px[0] < 128) ++n;
    }
  }
  return n;
}

// A text-only page of the file this handler wrote is drawn at the picture's
// own 2 pixels per point with its known lines white: the lines with a box
// still show; a page with nothing left to read is not handed to OCR; a
// file the handler did not write is read whole.
TEST(RedactedReadBack, KnownLinesAreWhiteAndTheRestIsRead) {
  KeepingOcr ocr;
  const PdfHandler h = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &ocr);
  const PdfContent& c = h.content();
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_TRUE(c.pages[0].text_only && c.pages[1].text_only);
  const std::size_t at = c.text.find("Mario Rossi");
  const std::vector<Replacement> reps = {{"[PERSONA_1]", at, at + 11}};
  const base::Result<std::string> pdf = h.write_output(reps);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  const base::Result<std::vector<document::OutputText>> texts = h.output_texts(*pdf);
  ASSERT_TRUE(texts.ok()) << texts.error();
  // Page 2 holds no box and no replaced character: not read at all.
  ASSERT_EQ(ocr.seen.size(), 1u);
  const Raster& page = ocr.seen[0];
  EXPECT_EQ(page.width, saturating_round<std::uint32_t>(2.0f * c.pages[0].width));
  const float H = c.pages[0].height;
  const PdfBox box = redaction_boxes(c.chars, reps, c.pages.size())[0][0].box;
  EXPECT_GT(dark_in(page, box, H), 100u);
  const auto first_char_of = [&](std::string_view what) {
    const std::size_t where = c.text.find(what);
    return *std::find_if(c.chars.begin(), c.chars.end(), [&](const PdfChar& ch) { return ch.start == where; });
  };
  // The line of the box shows beside it; the first line is white.
  EXPECT_GT(dark_in(page, first_char_of("sottoscritto").box, H), 0u);
  EXPECT_EQ(dark_in(page, first_char_of("Spettabile").box, H), 0u);
  // What is known of both pages follows what was read, its text the source's.
  std::string all;
  for (const document::OutputText& t : *texts) all += t.text + "\n";
  EXPECT_NE(all.find("Spettabile Studio Legale"), std::string::npos);
  EXPECT_NE(all.find("Cordiali saluti."), std::string::npos);
  EXPECT_EQ(all.find("Mario Rossi,"), std::string::npos);

  // Another file: every page is handed over with its text drawn.
  KeepingOcr whole;
  const PdfHandler reader = open_or_fail(pdf_fixture("lettera.pdf"), OutputMode::RedactedPdf, &whole);
  ASSERT_TRUE(reader.output_texts(*pdf).ok());
  ASSERT_EQ(whole.seen.size(), 2u);
  EXPECT_GT(dark_in(whole.seen[0], first_char_of("Spettabile").box, H), 0u);
}

// Pages whose source held pictures or was read by OCR are not text-only:
// their read-back reads them whole.
TEST(RedactedReadBack, TextOnlyPages) {
  const struct {
    const char* fixture;
    std::vector<bool> text_only;
  } cases[] = {
      {"lettera.pdf", {true, true}},
      {"immagine_su_pagina.pdf", {false}},
      {"pagine_bianche.pdf", {true, false, false, true}},
      {"scansione_ricercabile.pdf", {false}},
  };
  for (const auto& t : cases) {
    ScriptedOcr ocr({});
    const PdfHandler h = open_or_fail(pdf_fixture(t.fixture), OutputMode::RedactedPdf, &ocr);
    std::vector<bool> got;
    for (const PdfPage& p : h.content().pages) got.push_back(p.text_only);
    EXPECT_EQ(got, t.text_only) << t.fixture;
  }
}

}  // namespace
}  // namespace corvane::io
