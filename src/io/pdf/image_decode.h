// Decoding PNG, JPEG and TIFF pictures from memory into 8-bit RGB, the
// pixels of the PDF page a picture becomes. The format comes from the
// content, never from the file name. Sizes are refused from the header,
// before any pixel buffer exists; transparency is composited over white, as
// viewers show it; a JPEG's EXIF orientation and a TIFF's orientation tag
// are applied, so the page is upright as viewers show it; other metadata
// (the rest of EXIF, text chunks, comments, thumbnails) is never read into
// the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/pdf/ocr_port.h"

namespace corvane::io {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Tiff };

// The format named by the file's signature, or none.
std::optional<ImageFormat> sniff_image(std::string_view bytes);

// The largest page accepted, as width × height.
inline constexpr std::uint64_t kMaxImagePixels = 60'000'000;
// What one multi-page TIFF may give at the most: pages, and pixels of all
// its pages together. The pages beyond are left out with a note. Each page
// becomes a PDF page held in memory until the document is saved, and the
// PDF library's work per added page grows with the pages already there.
inline constexpr std::size_t kMaxTiffPages = 500;
inline constexpr std::uint64_t kMaxTiffTotalPixels = 4 * kMaxImagePixels;

// Fails with "immagine troppo grande (oltre 60 megapixel)" when
// width × height (in 64 bits) is above kMaxImagePixels.
base::Status check_image_size(std::uint64_t width, std::uint64_t height);

// Receives each decoded page in order: 3 channels (RGB), rows from the top.
// It may move the pixels out; whatever it leaves is wiped afterwards. Its
// failure ends decoding and is returned unchanged.
using ImagePageSink = std::function<base::Status(Raster& page)>;

// Decodes every page of the picture (PNG and JPEG have one, a TIFF may have
// several), handing each to `sink` as soon as it is decoded, so that only one
// page's pixels exist at a time. The size of every page to be read is
// checked before the first one is decoded. Returns the notes for the user (pages left out), or
// "immagine non leggibile: {}" with what is wrong, the size refusal, or the
// sink's failure.
base::Result<std::vector<std::string>> decode_image(std::string_view bytes,
                                                    const ImagePageSink& sink);

}  // namespace corvane::io
