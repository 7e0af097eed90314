// JPEG through libjpeg. Its error manager must not return: ours jumps back
// to the setjmp in run_jpeg, and its messages are kept from standard error.
// Everything that outlives such a jump lives in JpegJob, outside the
// function that jumps.

#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

#include "base/wipe.h"
#include "io/pdf/image_codecs.h"
#include "io/pdf/upright.h"

namespace corvane::io::image_detail {

namespace {

// Coefficient buffers of the largest accepted picture (60 megapixels, four
// components, progressive) fit; a file that needs more is refused.
constexpr long kMaxDecoderMemory = 640L << 20;
// A progressive file may repeat scans without end to keep the decoder busy;
// real ones have about ten.
constexpr int kMaxScans = 500;

struct JpegJob {
  std::string_view bytes;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool created = false;
  bool truncated = false;
  bool too_many_scans = false;
  bool header_too_big = false;
  std::uint16_t orientation = 1;
  Raster page;
  base::Wiped<std::vector<std::uint8_t>> cmyk_row;
};

JpegJob& job_of(j_common_ptr cinfo) { return *static_cast<JpegJob*>(cinfo->client_data); }

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(job_of(cinfo).jump, 1); }

// Warnings (level -1) are ignored but one: data that ends early leaves the
// rest of the picture grey, and such a file is refused as incomplete.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) job_of(cinfo).truncated = true;
}

void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    job_of(cinfo).too_many_scans = true;
    std::longjmp(job_of(cinfo).jump, 1);
  }
}

// Adobe's convention, which Photoshop and ImageMagick write and every reader
// assumes when the Adobe marker is there, stores CMYK inverted (0 = full
// ink). Without the marker the samples are plain ink amounts.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count, bool inverted) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = cmyk + 4 * i;
    const unsigned k = inverted ? s[3] : 255u - s[3];
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned v = inverted ? s[c] : 255u - s[c];
      rgb[3 * i + c] = static_cast<std::uint8_t>((v * k + 127u) / 255u);
    }
  }
}

// The Orientation entry (tag 0x0112) of the first directory of an EXIF
// segment's body ("Exif", two NULs, a TIFF header), or 1 when there is
// none or the segment is damaged.
std::uint16_t exif_orientation(std::string_view app1) {
  if (!app1.starts_with(std::string_view("Exif\0\0", 6))) return 1;
  const std::string_view tiff = app1.substr(6);
  if (tiff.size() < 8) return 1;
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return 1;
  const auto u16 = [&](std::size_t at) -> std::uint32_t {
    const auto b0 = static_cast<std::uint8_t>(tiff[at]), b1 = static_cast<std::uint8_t>(tiff[at + 1]);
    return little ? b0 | (b1 << 8) : (b0 << 8) | b1;
  };
  const auto u32 = [&](std::size_t at) -> std::uint64_t {
    return little ? u16(at) | (std::uint64_t{u16(at + 2)} << 16) : (std::uint64_t{u16(at)} << 16) | u16(at + 2);
  };
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > tiff.size()) return 1;
  const std::uint64_t entries = u16(ifd);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = ifd + 2 + 12 * i;
    if (at + 12 > tiff.size()) break;
    // SHORT, one value, held in the entry itself.
    if (u16(at) == 0x0112 && u16(at + 2) == 3 && u32(at + 4) == 1) {
      return static_cast<std::uint16_t>(u16(at + 8));
    }
  }
  return 1;
}

// False when libjpeg gave up. No object with a destructor may be created in
// here: a jump out of libjpeg would skip it.
bool run_jpeg(JpegJob& job) {
  if (setjmp(job.jump)) return false;
  jpeg_create_decompress(&job.cinfo);
  job.created = true;
  job.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  job.cinfo.progress = &job.progress;
  jpeg_mem_src(&job.cinfo, reinterpret_cast<const unsigned char*>(job.bytes.data()),
               static_cast<unsigned long>(job.bytes.size()));
  // Of the segments libjpeg does not need, only EXIF is kept, for the
  // orientation the picture is meant to be shown in; comments and the
  // other application segments are skipped unsaved.
  jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&job.cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = job.cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    const std::uint16_t tag = exif_orientation(
        std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
    if (tag != 1) {
      job.orientation = tag;
      break;
    }
  }
  if (!check_image_size(job.cinfo.image_width, job.cinfo.image_height)) {
    job.header_too_big = true;
    return false;
  }
  const bool cmyk = job.cinfo.jpeg_color_space == JCS_CMYK || job.cinfo.jpeg_color_space == JCS_YCCK;
  job.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&job.cinfo);
  if (job.cinfo.output_components != (cmyk ? 4 : 3)) ERREXIT(&job.cinfo, JERR_CONVERSION_NOTIMPL);

  const std::size_t width = job.cinfo.output_width;
  job.page.width = job.cinfo.output_width;
  job.page.height = job.cinfo.output_height;
  job.page.channels = 3;
  job.page.pixels.resize(width * job.page.height * 3);
  if (cmyk) job.cmyk_row.resize(width * 4);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    std::uint8_t* rgb = job.page.pixels.data() + std::size_t{job.cinfo.output_scanline} * width * 3;
    JSAMPROW row = cmyk ? job.cmyk_row.data() : rgb;
    if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) ERREXIT(&job.cinfo, JERR_INPUT_EMPTY);
    if (cmyk) cmyk_to_rgb(job.cmyk_row.data(), rgb, width, job.cinfo.saw_Adobe_marker);
  }
  return true;
}

std::string_view failure(const JpegJob& job) {
  if (job.too_many_scans) return "JPEG progressivo con troppe scansioni";
  if (job.truncated) return "file JPEG incompleto";
  switch (job.err.msg_code) {
    case JERR_BAD_PRECISION:
      return "JPEG con più di 8 bit per campione, non gestito";
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_J_COLORSPACE:
      return "spazio colore JPEG non gestito";
    case JERR_NO_BACKING_STORE:
    case JERR_OUT_OF_MEMORY:
      return "memoria insufficiente per decodificare il JPEG";
    default:
      return "file JPEG danneggiato";
  }
}

}  // namespace

base::Status decode_jpeg(std::string_view bytes, const ImagePageSink& sink) {
  JpegJob job;
  job.bytes = bytes;
  job.cinfo.err = jpeg_std_error(&job.err);
  job.err.error_exit = on_error;
  job.err.emit_message = on_message;
  job.err.output_message = on_output;
  job.progress.progress_monitor = on_progress;
  job.cinfo.client_data = &job;
  base::OnExit release([&job] {
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
  });

  const bool done = run_jpeg(job);
  // A truncated file decodes to the end with grey filling the rest.
  if (!done || job.truncated) {
    // The start of frame is read before the first scan: a size it already
    // declared is the reason given, even when the file ends right after.
    if (job.header_too_big || !check_image_size(job.cinfo.image_width, job.cinfo.image_height)) {
      return too_big();
    }
    return unreadable(failure(job));
  }
  // Phones store a photo as the sensor saw it and say how to turn it.
  apply_orientation(job.page, job.orientation);
  return deliver(job.page, sink);
}

}  // namespace corvane::io::image_detail
