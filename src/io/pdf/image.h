// Pictures as documents: a PNG, JPEG or TIFF becomes a new PDF whose pages
// carry nothing but its pixels, one page per picture page at 200 pixels per
// inch, whatever resolution the file declares. Metadata (EXIF with any GPS
// position, thumbnails, text chunks, comments) never reaches the PDF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

}  // namespace corvane::io
