#include "io/pdf/geometry.h"

#include <algorithm>
#include <string>

namespace corvane::io {

PdfBox to_displayed(const PageFrame& frame, const PdfBox& box) {
  const PdfBox& b = frame.area;
  // One corner (x, y) of user space in the displayed frame.
  const auto map = [&](float x, float y) -> std::pair<float, float> {
    switch (frame.quarter_turns & 3) {
      case 1:
        return {y - b.bottom, b.right - x};
      case 2:
        return {b.right - x, b.top - y};
      case 3:
        return {b.top - y, x - b.left};
      default:
        return {x - b.left, y - b.bottom};
    }
  };
  const auto [x0, y0] = map(box.left, box.bottom);
  const auto [x1, y1] = map(box.right, box.top);
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

base::Result<PixelSize> page_pixel_size(float width, float height, int target_width,
                                        std::size_t page_number) {
  const std::string page = "pagina " + std::to_string(page_number);
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0.0f || height <= 0.0f) {
    return base::fail(page + " senza dimensioni valide");
  }
  const double scale = static_cast<double>(target_width) / width;
  PixelSize px{target_width, saturating_round<int>(static_cast<double>(height) * scale)};
  if (px.width <= 0 || px.height <= 0) return base::fail(page + " troppo piccola da riprodurre");
  if (static_cast<std::uint64_t>(px.width) * static_cast<std::uint64_t>(px.height) > kMaxPagePixels) {
    return base::fail(page + " troppo grande da riprodurre (oltre 60 megapixel)");
  }
  return px;
}

}  // namespace corvane::io
