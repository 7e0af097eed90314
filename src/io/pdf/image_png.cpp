// PNG through libpng. libpng reports failures by calling our error function,
// which must not return: it jumps back to the setjmp in run_png. Everything
// that outlives such a jump lives in PngJob, outside the function that jumps.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>

#include "base/wipe.h"
#include "io/pdf/image_codecs.h"

namespace corvane::io::image_detail {

namespace {

struct PngJob {
  std::string_view bytes;
  std::size_t pos = 0;
  bool truncated = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Raster page;
  std::vector<png_bytep> rows;
};

// libpng's message is English and says nothing the user could act on; the
// description comes from what we know of the failure instead.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->bytes.size() - job->pos < n) {
    job->truncated = true;
    png_error(png, "truncated");
  }
  std::memcpy(out, job->bytes.data() + job->pos, n);
  job->pos += n;
}

// The size IHDR declared is beyond the limit (nothing declared: false).
bool declared_too_big(const PngJob& job) {
  const png_uint_32 width = png_get_image_width(job.png, job.info);
  const png_uint_32 height = png_get_image_height(job.png, job.info);
  return width != 0 && !check_image_size(width, height);
}

// False when libpng gave up. No object with a destructor may be created in
// here: a jump out of libpng would skip it.
bool run_png(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_set_read_fn(job.png, &job, read_bytes);
  // Our size gate decides, not libpng's default million-pixel side.
  png_set_user_limits(job.png, std::numeric_limits<std::int32_t>::max(),
                      std::numeric_limits<std::int32_t>::max());
  // Only the pixels matter: text, EXIF, colour profiles and every other
  // ancillary chunk are skipped unread (IHDR, PLTE, tRNS, IDAT and IEND stay).
  png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Reads up to the first pixel data; any pixel buffer comes later.
  png_read_info(job.png, job.info);
  if (declared_too_big(job)) return false;

  const png_uint_32 width = png_get_image_width(job.png, job.info);
  const png_uint_32 height = png_get_image_height(job.png, job.info);
  // Everything to 8-bit RGB or RGBA: palettes and grey expanded, a tRNS
  // colour turned into alpha, 16-bit samples scaled (not cut) to 8 bits.
  png_set_expand(job.png);
  png_set_scale_16(job.png);
  png_set_gray_to_rgb(job.png);
  png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  const png_byte channels = png_get_channels(job.png, job.info);
  if ((channels != 3 && channels != 4) ||
      png_get_rowbytes(job.png, job.info) != std::size_t{width} * channels) {
    png_error(job.png, "unexpected layout");
  }

  job.page.width = width;
  job.page.height = height;
  job.page.channels = channels;
  job.page.pixels.resize(std::size_t{width} * height * channels);
  job.rows.resize(height);
  for (std::size_t y = 0; y < height; ++y) {
    job.rows[y] = job.page.pixels.data() + y * width * channels;
  }
  png_read_image(job.png, job.rows.data());
  // Trailing chunks are not read: a missing IEND after complete image data
  // costs no pixel, as viewers agree.
  return true;
}

// RGBA to RGB over white, in place: each pixel moves to a lower offset.
void drop_alpha(Raster& page) {
  const std::size_t count = std::size_t{page.width} * page.height;
  std::uint8_t* p = page.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t alpha = p[4 * i + 3];
    for (std::size_t c = 0; c < 3; ++c) p[3 * i + c] = over_white(p[4 * i + c], alpha);
  }
  page.pixels.resize(count * 3);
  page.channels = 3;
}

}  // namespace

base::Status decode_png(std::string_view bytes, const ImagePageSink& sink) {
  PngJob job;
  job.bytes = bytes;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (job.png) job.info = png_create_info_struct(job.png);
  base::OnExit release([&job] {
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  });
  if (!job.info) return unreadable("memoria insufficiente");

  if (!run_png(job)) {
    // A declared size beyond the limit is the reason given, also when the
    // file ends or breaks right after the header.
    if (declared_too_big(job)) return too_big();
    return unreadable(job.truncated ? "file PNG incompleto" : "file PNG danneggiato");
  }
  if (job.page.channels == 4) drop_alpha(job.page);
  return deliver(job.page, sink);
}

}  // namespace corvane::io::image_detail
