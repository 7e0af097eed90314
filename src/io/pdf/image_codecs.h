// Inside the picture decoder: one function per format behind decode_image,
// and the pieces they share. Each decoder reads the header, refuses the size
// before any pixel buffer exists, and hands the RGB page to the sink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/pdf/image_decode.h"

namespace corvane::io::image_detail {

// "immagine non leggibile: {why}".
base::Error unreadable(std::string_view why);

// The sentence for a header whose size is beyond the limit.
base::Error too_big();

// A straight (not premultiplied) colour channel shown over white.
inline std::uint8_t over_white(std::uint8_t c, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((c * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Hands the page to the sink and wipes what the sink left behind.
base::Status deliver(Raster& page, const ImagePageSink& sink);

base::Status decode_png(std::string_view bytes, const ImagePageSink& sink);
base::Status decode_jpeg(std::string_view bytes, const ImagePageSink& sink);
// A TIFF may hold several pages; the notes say which were left out.
base::Result<std::vector<std::string>> decode_tiff(std::string_view bytes,
                                                   const ImagePageSink& sink);

}  // namespace corvane::io::image_detail
