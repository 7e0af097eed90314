// Numbers and boxes of PDF pages: float-to-integer conversions that never
// hit undefined behaviour, the frame a page is displayed in, and the sizes
// of page pictures with the pixel cap that bounds their memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/result.h"

namespace corvane::io {

// `v` truncated toward zero into I: NaN gives 0, values beyond I's range
// give its limits. The only way a float becomes an integer here.
template <class I>
I saturating_cast(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// `v` rounded to the nearest integer, halves away from zero, then saturated.
template <class I>
I saturating_round(double v) {
  return saturating_cast<I>(std::round(v));
}

// A box in PDF points, origin at the lower-left corner, y upwards, with
// left <= right and bottom <= top.
struct PdfBox {
  float left = 0.0f;
  float bottom = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  friend bool operator==(const PdfBox&, const PdfBox&) = default;
};

// Whether the middle of `box` lies inside `area` (edges included): where a
// character is read to be.
inline bool middle_inside(const PdfBox& box, const PdfBox& area) {
  const float x = (box.left + box.right) / 2.0f;
  const float y = (box.bottom + box.top) / 2.0f;
  return x >= area.left && x <= area.right && y >= area.bottom && y <= area.top;
}

// How a page is shown: its visible area in unrotated user space (the crop
// box within the media box) and its /Rotate in quarter turns clockwise.
struct PageFrame {
  PdfBox area;
  int quarter_turns = 0;  // 0 to 3
};

// A box of the page's user space (as the text layer reports it) in the
// displayed page: rotation applied, the visible area's corner at (0, 0).
PdfBox to_displayed(const PageFrame& frame, const PdfBox& box);

// The largest page picture made, in pixels (as for pictures read in).
inline constexpr std::uint64_t kMaxPagePixels = 60'000'000;

// The pixel size of a page of `width` by `height` points drawn `target_width`
// pixels wide (the height follows the page's proportions), or, when that
// holds more than kMaxPagePixels, the widest size of those proportions that
// does not. Fails with an Italian description naming the 1-based page for a
// page without area, a size that is not a number, or nothing left to draw.
struct PixelSize {
  int width = 0;
  int height = 0;
};
base::Result<PixelSize> page_pixel_size(float width, float height, int target_width,
                                        std::size_t page_number);

}  // namespace corvane::io
