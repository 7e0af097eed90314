// A picture opened as a document: without OCR its one page stays unread
// and the notes say so in order, every output choice keeps its format, and
// the OCR pass gets the picture back at its own pixels (2000 × 1000 for a
// 720 × 360 pt page), every TIFF page in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "io/pdf/image.h"
#include "pdf_test_support.h"

namespace corvane::io {
namespace {

using document::OutputMode;
using fixtures::Bytes;

// Expected notes are compared by exact string equality, so any change of wording in the handler
// must be repeated here.
const std::string kDocxNote =
    "PDF convertito in documento modificabile (DOCX): verifica la conversione rispetto "
    "all'originale.";
// This note names page 1 because every picture that gets it here opens as a one-page document.
const std::string kUnreadNote =
    "ATTENZIONE: pagine senza testo leggibile: 1. Il loro contenuto non viene analizzato (OCR "
    "non disponibile o nessun testo riconosciuto).";
// In every test here the re-encoding note comes last, after the mode note and any page note.
const std::string kReencodedNote =
    "Immagine ricodificata: metadati EXIF, posizione GPS e miniature eliminati.";

// Unwraps open_image for tests that need a handler. On failure it records the error and aborts the
// process, because the caller would otherwise use a value that is not there.
PdfHandler open_picture(const std::string& bytes, OutputMode mode, const PageOcr* ocr) {
  base::Result<PdfHandler> h = open_image(bytes, mode, ocr);
  if (!h) {
    ADD_FAILURE() << h.error();
    std::abort();
  }
  return std::move(h).value();
}

// Makes an 8-bit grey PNG with one byte of 0xEE per pixel. The size is computed in size_t so that
// width × height cannot overflow 32 bits.
std::string grey_png(std::uint32_t width, std::uint32_t height) {
  return fixtures::make_png({width, height, PNG_COLOR_TYPE_GRAY, 8,
                             Bytes(std::size_t{width} * height, 0xEE)});
}

// At 200 pixels per inch, 2000 × 1000 pixels make 10 × 5 inches, that is 720 × 360 points. With no
// engine the text stays empty. For every mode the notes must run: mode note, unread-page note,
// re-encoding note.
TEST(OpenImage, WithoutOcrThePageStaysUnreadAndTheNotesSaySo) {
  struct Row {
    OutputMode mode;
    std::string format;
    std::string mode_note;
  };
  const std::vector<Row> rows = {
      {OutputMode::Docx, "docx", kDocxNote},
      {OutputMode::RedactedPdf, "pdf",
       "PDF oscurato: ogni pagina è ricreata come immagine con i dati coperti; testo, livelli "
       "nascosti, annotazioni e metadati originali non vengono copiati."},
      {OutputMode::Text, "txt", "PDF convertito in solo testo."},
  };
  const std::string png = grey_png(2000, 1000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const PdfHandler h = open_picture(png, row.mode, nullptr);
    EXPECT_EQ(h.format(), row.format);
    EXPECT_EQ(h.text(), "");
    ASSERT_EQ(h.content().pages.size(), 1u);
    EXPECT_FALSE(h.content().pages[0].readable);
    EXPECT_EQ(h.content().pages[0].width, 720.0f);
    EXPECT_EQ(h.content().pages[0].height, 360.0f);
    EXPECT_TRUE(h.content().pdf_bytes.view().starts_with("%PDF-")) << "the handler keeps the new PDF";
    EXPECT_EQ(h.notes(), (std::vector<std::string>{row.mode_note, kUnreadNote, kReencodedNote}));
  }
}

// With no replacements the text output is the empty text. The DOCX output is a ZIP archive, so it
// starts with the ZIP local-header signature. The redacted output is refused, and its error must
// point to the two other outputs.
TEST(OpenImage, TextAndDocxOutputsAreWrittenTheRedactedOneRefused) {
  const std::string png = grey_png(100, 100);
  base::Result<std::string> text = open_picture(png, OutputMode::Text, nullptr).write_output({});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "");
  base::Result<std::string> docx = open_picture(png, OutputMode::Docx, nullptr).write_output({});
  ASSERT_TRUE(docx) << docx.error();
  EXPECT_TRUE(docx->starts_with("PK\x03\x04"));
  // A page without readable text cannot be covered safely.
  base::Result<std::string> redacted =
      open_picture(png, OutputMode::RedactedPdf, nullptr).write_output({});
  ASSERT_FALSE(redacted);
  EXPECT_NE(redacted.error().find("uscita DOCX o solo testo"), std::string::npos)
      << redacted.error();
}

// Checks that the page picture OCR gets is the picture itself, pixel for
// pixel, and reads one line from it.
class PixelCheckingOcr final : public PageOcr {
 public:
  // Keeps a reference, so the buffer passed in must outlive this object; in the test below that
  // buffer is the noise declared before it.
  explicit PixelCheckingOcr(const Bytes& rgb) : rgb_(rgb) {}
  base::Status available() const override { return {}; }
  // The interface method is const, so what it receives is stored in mutable fields. It answers
  // with one fixed line, sized to the image it got.
  base::Result<OcrPage> page_text(const Raster& image) const override {
    width_ = image.width;
    height_ = image.height;
    // This is true only for three channels, the same length and byte-for-byte equal pixels: any
    // scaling, colour change or channel reordering makes it false.
    same_pixels_ = image.channels == 3 && image.pixels.size() == rgb_.size() &&
                   std::equal(rgb_.begin(), rgb_.end(), image.pixels.begin());
    return OcrPage{{testing::ocr_line("Mario Rossi")}, image.width, image.height};
  }
  mutable std::uint32_t width_ = 0;
  mutable std::uint32_t height_ = 0;
  mutable bool same_pixels_ = false;

 private:
  const Bytes& rgb_;
};

// With random RGB noise, a shifted, scaled or recompressed copy of the picture would almost surely
// differ somewhere.
TEST(OpenImage, OcrGetsThePictureAtItsOwnPixels) {
  std::mt19937 rng(17);
  Bytes noise(std::size_t{2000} * 1000 * 3);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(rng());
  const std::string png =
      fixtures::make_png({2000, 1000, PNG_COLOR_TYPE_RGB, 8, noise, {}, {}, {}, false, {}, 1});
  PixelCheckingOcr ocr(noise);
  const PdfHandler h = open_picture(png, OutputMode::Docx, &ocr);
  EXPECT_EQ(ocr.width_, 2000u);
  EXPECT_EQ(ocr.height_, 1000u);
  EXPECT_TRUE(ocr.same_pixels_);
  EXPECT_EQ(h.text(), "Mario Rossi");
  EXPECT_TRUE(h.content().pages[0].readable);
  // Once OCR reads the page, the unread note gives way to the OCR note, which sits between the
  // mode note and the re-encoding note.
  EXPECT_EQ(h.notes(),
            (std::vector<std::string>{
                kDocxNote,
                "Testo riconosciuto con OCR sul dispositivo nelle pagine: 1. L'OCR può sbagliare: "
                "rileggi con attenzione e aggiungi a mano ciò che manca.",
                kReencodedNote}));
}

// Two TIFF pages differ in size and channel count. The scripted engine answers them in order and
// records each raster, so the seen sizes show that both pages reached it at their own pixels and
// in file order. Page texts are joined by one blank line.
TEST(OpenImage, EveryTiffPageIsReadInOrder) {
  using fixtures::repeat;
  const std::string tiff = fixtures::make_tiff({
      {400, 200, 3, 8, PHOTOMETRIC_RGB, repeat({255, 255, 255}, 400 * 200)},
      {100, 300, 1, 8, PHOTOMETRIC_MINISBLACK, repeat({255}, 100 * 300)},
  });
  testing::ScriptedOcr ocr({OcrPage{{testing::ocr_line("prima pagina")}, 0, 0},
                            OcrPage{{testing::ocr_line("seconda pagina")}, 0, 0}});
  const PdfHandler h = open_picture(tiff, OutputMode::Text, &ocr);
  EXPECT_EQ(h.text(), "prima pagina\n\nseconda pagina");
  ASSERT_EQ(ocr.seen().size(), 2u);
  EXPECT_EQ(ocr.seen()[0].width, 400u);
  EXPECT_EQ(ocr.seen()[0].height, 200u);
  EXPECT_EQ(ocr.seen()[1].width, 100u);
  EXPECT_EQ(ocr.seen()[1].height, 300u);
  EXPECT_EQ(h.notes().back(), kReencodedNote);
}

// Errors reach the caller word for word. 7746 × 7746 is 60,000,516 pixels, just over 60
// megapixels; 7745 squared would be under. A PDF header is not one of the accepted picture
// formats.
TEST(OpenImage, RefusalsPassUnchanged) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"%PDF-1.7\n", "immagine non leggibile: formato non riconosciuto (sono accettati PNG, JPEG "
                     "e TIFF)"},
      {fixtures::png_header_only(7746, 7746), "immagine troppo grande (oltre 60 megapixel)"},
  };
  for (const auto& c : cases) {
    base::Result<PdfHandler> h = open_image(c.bytes, OutputMode::Docx, nullptr);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error(), c.message);
  }
}

}  // namespace
}  // namespace corvane::io
