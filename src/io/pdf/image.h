// Pictures as documents: a PNG, JPEG or TIFF becomes a new PDF whose pages
// carry nothing but its pixels, one page per picture page at 200 pixels per
// inch, whatever resolution the file declares, and that PDF is opened as a
// scanned one would be. Metadata (EXIF with any GPS position, thumbnails,
// text chunks, comments) never reaches the PDF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/pdf/ocr_port.h"
#include "io/pdf/pdf_handler.h"

namespace corvane::io {

// A side of a picture page in points: pixels × 72 / 200, in float.
float picture_points(std::uint32_t pixels);

struct PicturePdf {
  std::string pdf;                 // the new document
  std::vector<std::string> notes;  // from decoding: TIFF pages left out
};

// Decodes the picture and places every page of it, alone and covering the
// page, on a page of a new PDF. Fails with the decoder's sentence (given
// before the PDF library is loaded), the library's loading message, or
// pdf_error_text of a failed step.
base::Result<PicturePdf> picture_pdf(std::string_view bytes);

// The picture opened as a document: its PDF opened by open_pdf with `mode`
// and `ocr` (null: OCR unavailable; the pages then stay unread and the notes
// say so), then the decoder's notes and "Immagine ricodificata: metadati
// EXIF, posizione GPS e miniature eliminati." appended. Fails with
// picture_pdf's or open_pdf's message.
base::Result<PdfHandler> open_image(std::string_view bytes, document::OutputMode mode,
                                    const PageOcr* ocr);

}  // namespace corvane::io
