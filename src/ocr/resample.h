// Resizing page pictures with Lanczos resampling over three lobes: a
// separable windowed-sinc filter that widens with the scale when shrinking,
// so enlarged pages stay sharp and reduced ones do not alias.
#pragma once

#include <cstdint>

#include "io/pdf/ocr_port.h"

namespace corvane::ocr {

// The picture resized to width × height (both at least 1), same channels.
// The working rows are wiped before they are released.
io::Raster resize_lanczos3(const io::Raster& image, std::uint32_t width, std::uint32_t height);

}  // namespace corvane::ocr
