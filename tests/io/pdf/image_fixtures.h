// Pictures for the tests and benchmarks, written by the same libraries'
// encoders (libpng, libjpeg, libtiff) so that every variant (grey, palette,
// transparency, 16-bit, CMYK, several pages, metadata) can be made to
// measure, plus builders for hand-made byte sequences that no encoder would
// write. An encoder that fails gives no bytes, which no decoder accepts.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::io::fixtures {

using Bytes = std::vector<std::uint8_t>;

// Samples of `count` pixels all equal to `pixel`.
inline Bytes repeat(const Bytes& pixel, std::size_t count) {
  Bytes out;
  out.reserve(pixel.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  Bytes rows = {};  // packed as PNG stores them, 16-bit samples big-endian
  std::vector<png_color> palette = {};
  Bytes palette_alpha = {};                   // tRNS of a palette image
  std::optional<png_color_16> trns = {};      // tRNS colour of a grey or RGB image
  bool interlaced = false;
  std::vector<std::pair<std::string, std::string>> texts = {};  // tEXt chunks
  int compression = 6;
};

inline std::string make_png(const PngSpec& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(spec.height);
  std::vector<png_text> texts;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_compression_level(png, spec.compression);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  if (!spec.palette_alpha.empty()) {
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()),
                 nullptr);
  }
  if (spec.trns) png_set_tRNS(png, info, nullptr, 0, &*spec.trns);
  for (const auto& [key, value] : spec.texts) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(value.c_str());
    t.text_length = value.size();
    texts.push_back(t);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  const std::size_t stride = png_get_rowbytes(png, info);
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    rows[y] = const_cast<png_bytep>(spec.rows.data() + y * stride);
  }
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  J_COLOR_SPACE space = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  Bytes samples = {};
  bool adobe_marker = true;  // only for CMYK
  bool progressive = false;
  std::string comment = {};  // COM segment
  std::string app1 = {};     // APP1 segment (EXIF)
};

inline std::string make_jpeg(const JpegSpec& spec) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = spec.width;
  cinfo.image_height = spec.height;
  cinfo.in_color_space = spec.space;
  cinfo.input_components = spec.space == JCS_GRAYSCALE ? 1 : spec.space == JCS_CMYK ? 4 : 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, spec.space == JCS_RGB ? JCS_YCbCr : spec.space);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  if (spec.space == JCS_CMYK) cinfo.write_Adobe_marker = spec.adobe_marker;
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!spec.comment.empty()) {
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(spec.comment.data()),
                      static_cast<unsigned>(spec.comment.size()));
  }
  if (!spec.app1.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(spec.app1.data()),
                      static_cast<unsigned>(spec.app1.size()));
  }
  const std::size_t stride = std::size_t{spec.width} * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(spec.samples.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// An EXIF segment body: "Exif", a TIFF header (little-endian, or big-endian
// as Apple's cameras write it) and one IFD with the orientation and an
// image description.
inline std::string exif_segment(std::uint16_t orientation, const std::string& description,
                                bool big_endian = false) {
  std::string tiff = big_endian ? std::string("MM\0*", 4) + std::string("\0\0\0\x08", 4)
                                : std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  const auto u16 = [&](std::uint16_t v) {
    return big_endian ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
  };
  const auto u32 = [&](std::uint32_t v) {
    return big_endian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
  };
  const std::uint32_t text_at = 8 + 2 + 2 * 12 + 4;
  tiff += u16(2);
  tiff += u16(0x010E) + u16(2) + u32(description.size() + 1) + u32(text_at);  // ImageDescription
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);          // Orientation
  tiff += u32(0);
  tiff += description + std::string(1, '\0');
  return std::string("Exif\0\0", 6) + tiff;
}

struct TiffPage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t samples_per_pixel = 3;
  std::uint16_t bits_per_sample = 8;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  Bytes samples = {};  // contiguous, 16-bit samples in the machine's byte order
  std::uint16_t extra = 0;  // an EXTRASAMPLE_* for the last sample, or 0
  std::vector<std::uint16_t> colormap = {};  // red, green, blue tables one after another
  std::uint32_t subfile_type = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  std::uint16_t compression = COMPRESSION_NONE;
};

// Written through a file: libtiff's writer needs one it can seek in.
inline std::string make_tiff(const std::vector<TiffPage>& pages, bool big = false) {
  // One file per process: tests run in parallel processes.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("corvane_fixture_" + std::to_string(::getpid()) + ".tif"))
                               .string();
  TIFF* tif = TIFFOpen(path.c_str(), big ? "w8" : "w");
  if (!tif) return {};
  for (const TiffPage& p : pages) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, p.subfile_type);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits_per_sample);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.extra != 0) {
      const std::uint16_t extra[] = {p.extra};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!p.colormap.empty()) {
      const std::size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                   p.colormap.data() + 2 * n);
    }
    TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(p.samples.data()),
                          static_cast<tmsize_t>(p.samples.size()));
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return out;
}

// Little-endian classic TIFF with one IFD of LONG entries, no pixel data:
// what a file that only claims a size looks like.
inline std::string tiff_header_only(
    const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  const auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  const auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  std::string out = std::string("II*\0", 4) + u32(8) + u16(entries.size());
  for (const auto& [tag, value] : entries) out += u16(tag) + u16(4) + u32(1) + u32(value);
  return out + u32(0);
}

// A PNG signature and IHDR chunk claiming a size, then nothing.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
  const std::uint32_t crc =
      crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc);
}

// SOI and a baseline start of frame claiming a size, then nothing.
inline std::string jpeg_header_only(std::uint16_t width, std::uint16_t height) {
  std::string sof = "\xFF\xD8\xFF\xC0";
  sof += std::string{0, 17, 8, char(height >> 8), char(height), char(width >> 8), char(width), 3};
  for (char id = 1; id <= 3; ++id) sof += std::string{id, 0x11, 0};
  return sof;
}

}  // namespace corvane::io::fixtures
