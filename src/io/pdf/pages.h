// Pages of an open document as the readers and the redaction writer use
// them: loaded with their form fields and annotations flattened into the
// content, their displayed frame, and drawn into a picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "io/pdf/geometry.h"
#include "io/pdf/ocr_port.h"
#include "io/pdf/pdfium.h"

namespace corvane::io {

// What one page may ask of the reader. The library has parsed a page's
// whole content by the time anything of it can be counted; these stop the
// work that grows with it (flattening, which parses it again, the text
// layer, our characters, the analysis) before it starts. A text object
// stands for one text-showing operator.
inline constexpr std::size_t kMaxPageTextObjects = 100'000;
inline constexpr std::size_t kMaxPageChars = 100'000;

// A loaded page. `flatten_failed` says that its form fields and annotations
// could not be merged into its content: they are then neither read nor
// drawn. `unseen_annotations` says that a filled form field or a comment
// written on the page has no appearance to draw (the library draws none of
// its own): its text is neither read nor drawn either. `text_objects` is
// the number of its text objects (those of its form XObjects included),
// counted up to kMaxPageTextObjects + 1: a page past the budget is left
// as it was loaded.
struct LoadedPage {
  PageHandle page;
  bool flatten_failed = false;
  bool unseen_annotations = false;
  std::size_t text_objects = 0;
};

// Page `index`, its form fields and annotations flattened into its content
// (as a viewer shows them on screen) and the page loaded again, so that the
// text layer and every render hold them. Null page when it cannot be loaded.
LoadedPage load_flattened_page(const PdfDocument& doc, int index);

// How the page is displayed: its visible area and its rotation.
PageFrame page_frame(const Pdfium& lib, FPDF_PAGE page);

// Where a loaded page shows pictures, in points of the displayed page and
// cut to it: every image object's box, and for a form XObject that holds one
// (at any depth) the form's whole box. Pictures too small to show a
// letter (under 4 points on a side) are left out.
std::vector<PdfBox> picture_boxes(const Pdfium& lib, FPDF_PAGE page);

// A page picture: BGRA rows from the top, no padding. Its pixels show the
// document's content and are zeroed when they go.
struct PageRaster {
  PixelSize size;
  base::Wiped<std::vector<std::uint8_t>> bgra;
};

// Draws the page into a picture of `size` on opaque white, without
// annotations and, with `draw_forms` and a document that has a form, with
// its form fields (highlight off). `reuse` lends the storage of an earlier
// picture (fresh memory costs a page fault per 4 KiB). Fails with
// pdf_error_text.
base::Result<PageRaster> render_page(const PdfDocument& doc, FPDF_PAGE page, PixelSize size,
                                     bool draw_forms, PageRaster reuse = {});

// The picture as 8-bit RGB for OCR.
Raster to_rgb(const PageRaster& picture);

}  // namespace corvane::io
