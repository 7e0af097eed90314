// Pictures the right way up: the eight orientations a camera or a scanner
// records (EXIF and TIFF number them alike), and reading a page picture by
// OCR in whichever quarter turn makes its text read as text, with the boxes
// brought back to the picture as it was given.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "io/pdf/ocr_port.h"

namespace corvane::io {

// `picture` as it is meant to be shown when stored with the orientation
// `tag` (1 as stored, 2 mirrored, 3 upside down, 4 flipped, 5 transposed,
// 6 turned a quarter clockwise to be shown, 7 transversed, 8 a quarter
// anticlockwise); any other value leaves it as stored. The pixels it held
// are wiped when it changes.
void apply_orientation(Raster& picture, std::uint16_t tag);

// A picture read by OCR: its lines with boxes in pixels of the picture as
// given, whether they read as text (reads_as_text), and the quarter turns
// clockwise the picture was read at.
struct UprightRead {
  OcrPage page;
  bool reads_as_text = false;
  int quarter_turns = 0;
};

// Reads `picture` as given; when its characters do not read as text, reads
// it turned by one, two and three quarters too and keeps the turn whose text
// reads as text with the most letters in words of three or more. When no
// turn reads, the reading as given stands. Fails with the OCR's message.
base::Result<UprightRead> read_upright(const PageOcr& ocr, const Raster& picture);

// Text that reads as text, not as the scattered marks OCR makes of a picture
// on its side: it passes is_legible and at least half of its words that hold
// a letter hold three letters or more (none such: not text).
bool reads_as_text(std::string_view text);

}  // namespace corvane::io
