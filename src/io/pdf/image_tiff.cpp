// TIFF through libtiff, read from memory by our own client procedures. Its
// error and warning messages go to handlers of this one file, never to the
// process-wide ones that print. Every page of the main chain becomes a page;
// reduced-resolution copies (thumbnails) and transparency masks do not.

#include <tiffio.h>

#include <cstring>
#include <memory>

#include "base/wipe.h"
#include "io/pdf/image_codecs.h"
#include "io/pdf/upright.h"

namespace corvane::io::image_detail {

namespace {

// The largest single buffer libtiff may take: one strip or tile of the
// largest accepted page (60 megapixels, four 16-bit samples) fits.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t{640} << 20;

struct Source {
  std::string_view bytes;
  std::uint64_t pos = 0;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t n) {
  auto* src = static_cast<Source*>(handle);
  if (n <= 0 || src->pos >= src->bytes.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n),
                                                      src->bytes.size() - src->pos);
  std::memcpy(out, src->bytes.data() + src->pos, count);
  src->pos += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

// Offsets wrap as libtiff's own file procedures do; a position past the end
// reads nothing.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* src = static_cast<Source*>(handle);
  switch (whence) {
    case SEEK_SET:
      src->pos = offset;
      break;
    case SEEK_CUR:
      src->pos += offset;
      break;
    case SEEK_END:
      src->pos = src->bytes.size() + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return src->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// No mapping: libtiff may reverse bits in a mapped buffer, and the bytes
// are the caller's.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// The messages are English and printf-formatted; only the fact of an error
// matters here.
int on_error(TIFF*, void* failed, const char*, const char*, va_list) {
  *static_cast<bool*>(failed) = true;
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* opts) const { TIFFOpenOptionsFree(opts); }
};

struct PageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A directory that is a page, not a reduced copy or a mask of one.
bool is_page(TIFF* tif) {
  std::uint32_t subfile = 0;
  TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile);
  return (subfile & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) == 0;
}

std::string pages_left_out(std::size_t read) {
  return "ATTENZIONE: del file TIFF sono state lette solo le prime " + std::to_string(read) +
         " pagine (al massimo 500 pagine e 240 megapixel in tutto): le altre non vengono "
         "analizzate.";
}

// ABGR words (premultiplied alpha, as libtiff's RGBA reader gives them) to
// RGB over white, in place: each pixel moves to a lower offset.
void abgr_to_rgb(Raster& page) {
  const std::size_t count = std::size_t{page.width} * page.height;
  std::uint8_t* p = page.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t abgr = 0;
    std::memcpy(&abgr, p + 4 * i, 4);
    const unsigned white = 255u - TIFFGetA(abgr);
    const unsigned rgb[3] = {TIFFGetR(abgr), TIFFGetG(abgr), TIFFGetB(abgr)};
    for (std::size_t c = 0; c < 3; ++c) {
      p[3 * i + c] = static_cast<std::uint8_t>(std::min(255u, rgb[c] + white));
    }
  }
  page.pixels.resize(count * 3);
  page.channels = 3;
}

// The current directory's pixels, turned as its orientation tag says the
// page is meant to be shown.
base::Status decode_page(TIFF* tif, const PageSize& size, const ImagePageSink& sink) {
  char why[1024] = {};
  if (!TIFFRGBAImageOK(tif, why)) return unreadable("variante TIFF non gestita");
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, /*stoponerr=*/1, why)) {
    return unreadable("variante TIFF non gestita");
  }
  base::OnExit end([&img] { TIFFRGBAImageEnd(&img); });
  // libtiff gives the rows as stored; the tag is applied below, as for
  // EXIF (the two number orientations alike).
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;

  // The directory read again must be the one whose size was checked.
  if (img.width != size.width || img.height != size.height) {
    return unreadable("file TIFF danneggiato");
  }
  Raster page;
  page.width = size.width;
  page.height = size.height;
  page.pixels.resize(std::size_t{size.width} * size.height * 4);
  if (!TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(page.pixels.data()), size.width,
                        size.height)) {
    return unreadable("file TIFF danneggiato o incompleto");
  }
  abgr_to_rgb(page);
  apply_orientation(page, orientation);
  return deliver(page, sink);
}

}  // namespace

base::Result<std::vector<std::string>> decode_tiff(std::string_view bytes,
                                                   const ImagePageSink& sink) {
  bool failed = false;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> opts(TIFFOpenOptionsAlloc());
  if (!opts) return unreadable("memoria insufficiente");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxTiffAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &failed);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, nullptr);
  Source src{bytes};
  // "m": never map the caller's bytes.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("immagine", "rm", &src, read_proc,
                                                          write_proc, seek_proc, close_proc,
                                                          size_proc, map_proc, unmap_proc,
                                                          opts.get()));
  if (!tif) return unreadable("file TIFF danneggiato");

  // Every page to be read is found, and its size checked, before any pixel
  // is decoded. The walk ends at the first page beyond the page or pixel
  // budget: it and the pages after it are left out.
  std::vector<PageSize> pages;
  std::uint64_t total = 0;
  bool left_out = false;
  for (;;) {
    if (is_page(tif.get())) {
      PageSize size;
      TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &size.width);
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &size.height);
      if (size.width == 0 || size.height == 0) return unreadable("pagina TIFF senza dimensioni");
      if (!check_image_size(size.width, size.height)) return too_big();
      total += std::uint64_t{size.width} * size.height;
      if (pages.size() == kMaxTiffPages || total > kMaxTiffTotalPixels) {
        left_out = true;
        break;
      }
      pages.push_back(size);
    }
    // The last directory ends the chain without an error; a damaged next
    // one reports one.
    failed = false;
    if (!TIFFReadDirectory(tif.get())) break;
  }
  if (failed) return unreadable("file TIFF danneggiato");
  if (pages.empty()) return unreadable("il file TIFF non contiene pagine");

  // Second walk, from the first directory, decoding the pages in order.
  if (!TIFFSetDirectory(tif.get(), 0)) return unreadable("file TIFF danneggiato");
  for (std::size_t done = 0; done < pages.size();) {
    if (is_page(tif.get())) {
      base::Status page = decode_page(tif.get(), pages[done], sink);
      if (!page) return base::fail(page.error());
      ++done;
    }
    if (done < pages.size() && !TIFFReadDirectory(tif.get())) {
      return unreadable("file TIFF danneggiato");
    }
  }
  std::vector<std::string> notes;
  if (left_out) notes.push_back(pages_left_out(pages.size()));
  return notes;
}

}  // namespace corvane::io::image_detail
