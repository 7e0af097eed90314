/*
 * Dispatches a picture to its decoder by signature and holds the helpers the decoders share.
 * decode_image refuses empty input, sniffs the format, then hands off. PNG and JPEG yield only a
 * status, so an empty notes list is returned for them; a TIFF's notes are passed through as they
 * come.
 */
#include "io/pdf/image_decode.h"

#include "io/pdf/image_codecs.h"

namespace corvane::io {

namespace image_detail {

base::Error unreadable(std::string_view why) {
  return base::fail("immagine non leggibile: " + std::string(why));
}

base::Error too_big() { return base::fail("immagine troppo grande (oltre 60 megapixel)"); }

base::Status deliver(Raster& page, const ImagePageSink& sink) {
  base::Status status = sink(page);
  // Runs whether or not the sink failed, so no page's pixels outlive its delivery.
  page.pixels.clear();
  return status;
}

}  // namespace image_detail

std::optional<ImageFormat> sniff_image(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  using namespace std::string_view_literals;
  for (const std::string_view magic : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv}) {
    if (bytes.starts_with(magic)) return ImageFormat::Tiff;
  }
  return std::nullopt;
}

base::Status check_image_size(std::uint64_t width, std::uint64_t height) {
  // Each factor of a 32-bit size fits; the product of two 64-bit ones could
  // wrap, so a factor above the limit is refused before multiplying.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return image_detail::too_big();
  }
  return base::Status::success();
}

base::Result<std::vector<std::string>> decode_image(std::string_view bytes,
                                                    const ImagePageSink& sink) {
  if (bytes.empty()) return image_detail::unreadable("il file è vuoto");
  const std::optional<ImageFormat> format = sniff_image(bytes);
  if (!format) {
    return image_detail::unreadable("formato non riconosciuto (sono accettati PNG, JPEG e TIFF)");
  }
  base::Status status;
  switch (*format) {
    case ImageFormat::Png:
      status = image_detail::decode_png(bytes, sink);
      break;
    case ImageFormat::Jpeg:
      status = image_detail::decode_jpeg(bytes, sink);
      break;
    case ImageFormat::Tiff:
      // Returned directly: only TIFF decoding produces notes (pages left out).
      return image_detail::decode_tiff(bytes, sink);
  }
  // A failed status becomes the failing Result, its error unchanged.
  if (!status) return base::fail(status.error());
  return std::vector<std::string>{};
}

}  // namespace corvane::io
