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
  const auto at_width = [&](int w) {
    return PixelSize{w, saturating_round<int>(static_cast<double>(height) * w / width)};
  };
  const auto area = [](const PixelSize& p) {
    return static_cast<std::uint64_t>(std::max(p.width, 0)) * static_cast<std::uint64_t>(std::max(p.height, 0));
  };
  PixelSize px = at_width(target_width);
  if (area(px) > kMaxPagePixels) {
    // A page too large for the resolution asked (a plan on A0) is drawn at
    // the finest one within the cap: the widest picture of its proportions
    // whose area fits.
    const double fit = std::sqrt(static_cast<double>(kMaxPagePixels) * width / height);
    px = at_width(std::min(target_width, saturating_cast<int>(fit)));
    while (px.width > 0 && area(px) > kMaxPagePixels) px = at_width(px.width - 1);
    while (px.width < target_width && area(at_width(px.width + 1)) <= kMaxPagePixels) {
      px = at_width(px.width + 1);
    }
  }
  if (px.width <= 0 || px.height <= 0) return base::fail(page + " troppo piccola da riprodurre");
  return px;
}

}  // namespace corvane::io
