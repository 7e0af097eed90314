// The seam between the PDF reader and the on-device OCR. The PDF code renders
// a page into a picture and hands it over; the OCR module reads it and gives
// back its lines with a box per character. The reader holds no OCR of its
// own: whoever opens a document passes one in, or none (OCR unavailable).
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace corvane::io {

// A decoded picture: 8 bits per channel, rows from the top, no row padding.
// Page pictures hold a document's content: the pixels are zeroed when they
// go.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;                        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  base::Wiped<std::vector<std::uint8_t>> pixels;  // width × height × channels bytes
};

// One recognised character, its box in pixels of the picture that was passed
// in: origin at the top-left corner, y downwards, (x0, y0) the top-left and
// (x1, y1) the bottom-right corner.
struct OcrChar {
  char32_t ch = 0;
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
};

// The recognised lines of one picture, in reading order; every line holds at
// least one character. `width` and `height` are those of the picture passed in.
struct OcrPage {
  std::vector<std::vector<OcrChar>> lines;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the PDF reader needs of OCR.
class PageOcr {
 public:
  virtual ~PageOcr() = default;
  // Whether recognition can run at all; when it cannot, the message of the
  // failed model search or engine build (the same one for the whole process).
  virtual base::Status available() const = 0;
  // Reads one page picture.
  virtual base::Result<OcrPage> page_text(const Raster& image) const = 0;
};

}  // namespace corvane::io
