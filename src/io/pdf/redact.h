// The redacted PDF: every page of the source redrawn as a picture at 144
// dpi, every replaced stretch painted over with an opaque black box, and the
// placeholder written in white on the first box of its replacement as the
// page's only text. Nothing else of the source reaches the output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/pdf/geometry.h"
#include "io/pdf/ocr_port.h"
#include "io/pdf/pdf_handler.h"

namespace corvane::io {

// One box to paint, in points with its margin, and the placeholder to write
// on it (only on the first box of a replacement).
struct RedactionBox {
  PdfBox box;
  std::string label;
  friend bool operator==(const RedactionBox&, const RedactionBox&) = default;
};

// The boxes of every page (`page_count` lists): each replacement's
// characters merged into line boxes, in the order given.
std::vector<std::vector<RedactionBox>> redaction_boxes(
    const std::vector<PdfChar>& chars, const std::vector<document::Replacement>& replacements,
    std::size_t page_count);

// The font size of a label of `characters` characters on a box `w` by `h`
// points: max(3, min(0.62 h, w / (0.62 n))).
float label_size(float w, float h, std::size_t characters);

// Pixels a box covers on a page `page_height` points high drawn at `sx` ×
// `sy` pixels per point into a `width` × `height` picture: columns x0 to
// x1 - 1 of rows y0 to y1 - 1, cut at the picture's edges; all zero when
// nothing is left.
struct PixelBox {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};
PixelBox pixel_box(const PdfBox& box, float page_height, float sx, float sy, std::uint32_t width,
                   std::uint32_t height);

// The redacted PDF of an opened document, or the refusal naming its first
// page without readable text that shows anything (a page that draws nothing
// is redrawn as it is), or the library's failure (no bytes at all).
base::Result<std::string> write_redacted_pdf(const PdfContent& source,
                                             const std::vector<document::Replacement>& replacements);

// What the writer of a redacted PDF knows of one of its pages.
struct WrittenPage {
  std::vector<PdfBox> covered;  // the boxes painted on it, in points
  // Source characters drawn on it untouched, on no line of a box or of a
  // replaced character (text-only pages): their boxes, in points, left out
  // of what OCR is given, and their text, counted as read there. The texts
  // are the document's: zeroed by whoever holds them.
  std::vector<PdfBox> known;
  std::vector<std::string> known_text;
};

// The known part of text-only page `page` of a redacted PDF (see
// WrittenPage) into `written`, whose `covered` is already set: `chars` are
// the document's characters, `replaced` the stretches of `text` that were
// replaced, sorted and disjoint. A known character's box grows by
// kKnownMargin on every side; its text joins the known character before it
// across white space only, so a piece never spans what OCR still reads.
inline constexpr float kKnownMargin = 0.5f;
void add_known_text(std::string_view text, const std::vector<PdfChar>& chars, std::size_t page,
                    const std::vector<TextRange>& replaced, WrittenPage& written);

// What a reader could take out of a redacted PDF: every page's text, then,
// with `ocr` available, what OCR reads on every page drawn at the picture's
// own 2 pixels per point. With the writer's knowledge of page i
// (`written[i]`), what OCR reads under one of its boxes is the box and its
// label: that page's recognised text is cut there into pieces, so that no
// value is counted across a box; its known characters are painted white
// before it is read and their text follows what was read (a page left all
// white is not read at all).
base::Result<std::vector<document::OutputText>> redacted_output_texts(std::string_view bytes, const PageOcr* ocr,
                                                                      const std::vector<WrittenPage>& written = {});

// The recognised text of a page cut at every character whose middle lies
// inside one of `boxes`; those characters are left out. Always one piece at
// least (empty when nothing is left).
std::vector<std::string> uncovered_pieces(std::string_view text, const std::vector<PdfChar>& chars,
                                         const std::vector<PdfBox>& boxes);

}  // namespace corvane::io
