// PDF input: the text of every page with a box per visible character, read
// from the text layer or, for a page without legible text, by OCR, and on a
// page with text, what OCR reads in its pictures beside the layer; the
// handler that the engine analyses and masks, and its three outputs (an
// editable DOCX, a redacted PDF, plain text) read back for the leak check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/result.h"
#include "base/secret.h"
#include "document/handler.h"
#include "io/pdf/geometry.h"
#include "io/pdf/ocr_port.h"
#include "io/pdf/pages.h"

namespace corvane::io {

// One visible character of the handler's text and its box on the displayed
// page, in points.
struct PdfChar {
  std::size_t start = 0;  // byte offset of its UTF-8 in the text
  std::size_t end = 0;    // just after it
  std::size_t page = 0;   // 0-based
  PdfBox box;
  friend bool operator==(const PdfChar&, const PdfChar&) = default;
};

// A stretch of the handler's text: bytes start to end - 1.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One page that was read.
struct PdfPage {
  std::size_t text_start = 0;  // where its text begins in the handler's text
  float width = 0.0f;          // displayed size in points
  float height = 0.0f;
  bool readable = false;       // it has text we could read, digital or recognised
  // All it draws was analysed as its legible text layer: no picture, nothing
  // read by OCR, its form fields and annotations flattened.
  bool text_only = false;
  friend bool operator==(const PdfPage&, const PdfPage&) = default;
};

// What open_pdf reads out of a document.
struct PdfContent {
  base::Secret pdf_bytes;          // the PDF that was opened
  std::string text;                // page texts joined by "\n\n"
  std::vector<PdfChar> chars;      // in text order
  std::vector<PdfPage> pages;      // in page order
  std::vector<std::string> notes;  // Italian, in order
  document::OutputMode mode = document::OutputMode::Docx;
};

class PdfHandler final : public document::DocumentHandler {
 public:
  // `ocr` (may be null: OCR unavailable) must outlive the handler; the
  // redacted output reads its own pages back with it.
  PdfHandler(PdfContent content, const PageOcr* ocr);
  PdfHandler(PdfHandler&&) = default;
  PdfHandler& operator=(PdfHandler&&) = default;
  ~PdfHandler() override;

  // "docx", "pdf" or "txt" by the output mode.
  std::string_view format() const override;
  std::string_view text() const override { return c_.text; }
  // The DOCX, redacted PDF or plain text with the replacements applied.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override;
  // DOCX: its package texts; text: the bytes as UTF-8 (U+FFFD for bad
  // sequences); redacted PDF: every page's text layer, then, when OCR is
  // available, what OCR reads on every page; for the redacted PDF this
  // handler wrote last, what OCR reads under its boxes is left out.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override;
  std::vector<std::string> notes() const override { return c_.notes; }

  const PdfContent& content() const { return c_; }
  // A note added by whoever built the PDF that was opened (picture input).
  void append_note(std::string note) { c_.notes.push_back(std::move(note)); }

 private:
  // Where the redacted PDF written last is boxed, page by page, what it
  // replaced (byte ranges of the text), and the digest of its bytes:
  // reading that file back, what OCR reads under a box is the box and its
  // label, not the page, and the text-only pages' untouched lines are known.
  struct Covered {
    std::mutex mutex;
    base::Digest written{};
    std::vector<std::vector<PdfBox>> boxes;
    std::vector<TextRange> replaced;
  };

  PdfContent c_;
  const PageOcr* ocr_ = nullptr;
  std::unique_ptr<Covered> covered_;
};

// Opens a PDF: every page's digital text and boxes; a page whose text is
// missing or illegible is read by `ocr` (null: OCR unavailable, the
// digital result stays) and counts as readable only when what OCR reads
// reads as text; on a page with text, what OCR reads in its pictures and
// the text layer lacks follows the page's digital text; form fields and annotations are flattened into
// the pages first, so what is drawn is what is read (a note names the pages
// where a filled field or a comment has nothing to draw). Fails with the
// library's loading message, pdf_error_text, "PDF senza pagine", the
// message of a page that could not be drawn or recognised, or "PDF troppo
// complesso: la pagina {n} contiene più di 100.000 blocchi di testo" (or
// "caratteri") for a page beyond the budgets of pages.h.
base::Result<PdfHandler> open_pdf(std::string_view bytes, document::OutputMode mode,
                                  const PageOcr* ocr);

// What ocr_pdf_page read: the number of characters appended, and whether
// they read as text (reads_as_text) in the turn of the page they were read at.
struct OcrPageText {
  std::size_t count = 0;
  bool reads_as_text = false;
};

// How a page is drawn for OCR: at `pixels_per_point` (200 dpi unless
// told), with every box of `blank` (points of the displayed page) painted
// white first. With boxes to blank, a drawing left all white is not read.
inline constexpr float kOcrPixelsPerPoint = 2.7777777f;
struct OcrDrawing {
  float pixels_per_point = kOcrPixelsPerPoint;
  std::span<const PdfBox> blank;
};

// Reads a loaded page by OCR, drawn as `drawing` says, turned a quarter at
// a time when it does not read as text as drawn (read_upright): appends the
// recognised lines (joined by "\n") to `text` and a PdfChar, in points of
// the displayed page, for every character but white space to `chars` (page
// `index`). Fails with pdf_error_text of a drawing failure or the OCR's
// message.
base::Result<OcrPageText> ocr_pdf_page(const PdfDocument& doc, const LoadedPage& page, std::size_t index,
                                       const PageOcr& ocr, std::string& text, std::vector<PdfChar>& chars,
                                       const OcrDrawing& drawing = {});

// One character of a page's text layer as the library reports it.
struct LayerChar {
  std::uint32_t unicode = 0;  // a code point or one half of a surrogate pair
  bool generated = false;     // a space or line break the library inserted
  std::optional<PdfBox> box;  // in the displayed frame; none when not given
};

// The digital pass over one page's layer: appends its text to `text` and a
// PdfChar for every visible character with a box to `chars`; gives the
// number of visible characters (neither generated nor white space). A
// surrogate pair is one character (its box the first half's, else the
// second's); other non-scalars, NUL and CR are dropped; U+0002 (the library's
// mark for a hyphen that ends a line) is written "-" and a line feed; a
// line feed the library generated ends the line, other controls but the tab
// become spaces, and the page's text never holds two line feeds in a row
// nor opens or ends with one, so the blank line between pages is never forged. A
// spacing accent lying over the letter after it (TeX's accents) is composed
// onto it: one character, the union of both boxes.
std::size_t append_layer_text(const std::vector<LayerChar>& layer, std::size_t page,
                              std::string& text, std::vector<PdfChar>& chars);

// The legibility test of a page's text: fewer than 8 non-space characters,
// or at most 3 in 10 control, private-use, CJK or replacement characters
// and, from 40 letters on, at least 18 in 100 of them vowels.
bool is_legible(std::string_view page_text);

}  // namespace corvane::io
