/*
 * Checks how picture metadata is dropped and read, using JPEG, PNG and GIF bytes built by small
 * helpers. Each stripping case compares the output byte for byte with what should stay, then
 * strips that output again to show a second pass changes nothing. Bytes that cannot be walked give
 * no value from both without_picture_metadata and picture_metadata. On a package,
 * strip_package_pictures rewrites only members whose bytes are pictures and from which something
 * was dropped.
 */
#include "io/xmlzip/pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::io {
namespace {

// Big-endian, keeping only the low 16 bits: 0x1234 gives the bytes 0x12 0x34.
std::string be16(std::size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }

// Two be16 halves, high first: 8 gives 00 00 00 08.
std::string be32(std::size_t n) { return be16(n >> 16) + be16(n & 0xFFFF); }

// A JPEG marker segment: FF, the marker, the length, the payload.
std::string segment(unsigned marker, const std::string& payload) {
  // The length counts its own two bytes but not the marker, so a 14-byte payload is written with
  // length 16.
  return std::string{'\xFF', static_cast<char>(marker)} + be16(payload.size() + 2) + payload;
}

const std::string kSoi("\xFF\xD8", 2);
const std::string kEoi("\xFF\xD9", 2);
// JFIF, ICC and Adobe segments carry colour information, which the stripping cases expect to be
// kept.
const std::string kJfif = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
const std::string kIcc = segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + "desc sRGB");
const std::string kAdobe = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12));
// A quantisation table (DB) and a frame header (C0), which every JPEG case needs between the
// markers and the scan.
const std::string kTables = segment(0xDB, std::string(65, '\x01')) + segment(0xC0, std::string(15, '\x02'));
// A scan header and entropy data with a stuffed 0xFF00 and a restart marker.
const std::string kScan = segment(0xDA, std::string(10, '\x03')) + std::string("ab\xFF\x00" "cd\xFF\xD0" "ef", 10);

// EXIF IFD0 in big-endian order with the given entries (tag, type, value).
std::string exif(const std::vector<std::pair<unsigned, std::string>>& short_entries, const std::string& artist) {
  // A TIFF header in big-endian order ("MM" and 42) whose first IFD starts at offset 8.
  std::string tiff = std::string("MM\0\x2A", 4) + be32(8);
  const std::size_t count = short_entries.size() + (artist.empty() ? 0 : 1);
  tiff += be16(count);
  // The Artist string follows the IFD: 8 header bytes, 2 for the count, 12 per entry and 4 for the
  // next-IFD offset, so one entry puts it at 26.
  const std::size_t strings_at = 8 + 2 + 12 * count + 4;
  // Each short entry is of type 3 with count 1, and its 2-byte value is padded to fill the 4-byte
  // value field.
  for (const auto& [tag, value] : short_entries) tiff += be16(tag) + be16(3) + be32(1) + value + std::string(2, '\0');
  // Artist is tag 0x013B of ASCII type 2, with a count that includes the closing NUL and an offset
  // that points past the IFD.
  if (!artist.empty()) tiff += be16(0x013B) + be16(2) + be32(artist.size() + 1) + be32(strings_at);
  // A next-IFD offset of zero ends the chain.
  tiff += be32(0);
  if (!artist.empty()) tiff += artist + std::string(1, '\0');
  return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// The big-endian length counts only the data, not the type or the CRC.
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(data.size()) + type + data + std::string(4, '\x7F');  // the walk copies CRCs as they are
}

const std::string kPngSig("\x89PNG\r\n\x1A\n", 8);
const std::string kIhdr = png_chunk("IHDR", std::string("\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0", 13));
const std::string kIdat = png_chunk("IDAT", "pixels");
const std::string kIend = png_chunk("IEND", "");

// GIF89a, 1 x 1, a global colour table of two entries.
const std::string kGifHead = std::string("GIF89a\x01\0\x01\0\x80\0\0", 13) + std::string("\0\0\0\xFF\xFF\xFF", 6);
const std::string kGifImage = std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0", 15);
std::string gif_extension(unsigned label, const std::string& first, const std::string& second = "") {
  // Introducer 0x21, the label, then the first sub-block with its one size byte, so sizes above
  // 255 do not fit.
  std::string out{'\x21', static_cast<char>(label), static_cast<char>(first.size())};
  out += first;
  if (!second.empty()) out += static_cast<char>(second.size()) + second;
  // A zero-size sub-block ends the extension.
  return out + std::string(1, '\0');
}
// The looping application extension and the graphic control block must survive stripping, unlike
// comment and XMP extensions.
const std::string kLoop = gif_extension(0xFF, "NETSCAPE2.0", std::string("\x01\0\0", 3));
const std::string kGraphicControl = gif_extension(0xF9, std::string("\x04\0\x0A\0", 4));

struct StripCase {
  const char* name;
  std::string in;
  std::string out;
};

// What is dropped and what stays, byte for byte: the pixel data and the
// colour information are copied as they were.
TEST(Pictures, MetadataIsDroppedAndTheRestCopied) {
  // Each expected output is the input with only the metadata pieces removed and every other byte
  // in the same order.
  const std::vector<StripCase> cases = {
      {"jpeg_exif_xmp_comment_dropped",
       kSoi + kJfif + exif({}, "Carola Bochenek") + segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>") +
           segment(0xED, "Photoshop 3.0") + segment(0xFE, "Carola") + kTables + kScan + kEoi,
       kSoi + kJfif + kTables + kScan + kEoi},
      {"jpeg_colour_markers_kept", kSoi + kIcc + kAdobe + kTables + kScan + kEoi,
       kSoi + kIcc + kAdobe + kTables + kScan + kEoi},
      {"jpeg_after_end_dropped", kSoi + kTables + kScan + kEoi + "Carola", kSoi + kTables + kScan + kEoi},
      {"jpeg_orientation_kept_alone",
       kSoi + exif({{0x0112, be16(6)}, {0x0100, be16(2)}}, "Carola") + kTables + kScan + kEoi,
       kSoi + exif({{0x0112, be16(6)}}, "") + kTables + kScan + kEoi},
      {"jpeg_default_orientation_dropped", kSoi + exif({{0x0112, be16(1)}}, "") + kTables + kScan + kEoi,
       kSoi + kTables + kScan + kEoi},
      {"jpeg_truncated_scan_kept", kSoi + kTables + kScan, kSoi + kTables + kScan},
      {"png_text_chunks_dropped",
       kPngSig + kIhdr + png_chunk("tEXt", std::string("Author\0Carola", 13)) + png_chunk("zTXt", "x") +
           png_chunk("iTXt", "XML:com.adobe.xmp") + png_chunk("eXIf", "MM") + png_chunk("tIME", "1234567") +
           png_chunk("iCCP", std::string("sRGB\0\0", 6)) + kIdat + kIend + "Carola",
       kPngSig + kIhdr + png_chunk("iCCP", std::string("sRGB\0\0", 6)) + kIdat + kIend},
      // Runs of chunks kept or dropped alike are held as one stretch: the
      // bytes around each run must still be cut at the right places.
      {"png_runs_of_chunks_kept_and_dropped",
       kPngSig + kIhdr + kIdat + kIdat + kIdat + png_chunk("tIME", "1") + png_chunk("tIME", "2") + kIdat +
           png_chunk("tEXt", "x") + kIdat + kIdat + kIend,
       kPngSig + kIhdr + kIdat + kIdat + kIdat + kIdat + kIdat + kIdat + kIend},
      {"gif_comment_and_xmp_dropped_loop_kept",
       kGifHead + kLoop + gif_extension(0xFE, "Carola") + gif_extension(0xFF, "XMP DataXMP", "<x/>") +
           kGraphicControl + kGifImage + "\x3B" + "Carola",
       kGifHead + kLoop + kGraphicControl + kGifImage + "\x3B"},
  };
  for (const StripCase& c : cases) {
    const std::optional<std::string> out = without_picture_metadata(c.in);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.out) << c.name;
    // Running the strip on its own output must give that output back unchanged.
    EXPECT_EQ(without_picture_metadata(*out), *out) << c.name << ": stripping twice changes more";
  }
}

TEST(Pictures, WhatCannotBeWalkedIsLeftAlone) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not_a_picture", "PK\x03\x04"},
      {"jpeg_length_past_end", kSoi + "\xFF\xE1\x10\x01" "Carola"},
      {"jpeg_garbage_between_segments", kSoi + "xx" + kTables},
      {"png_chunk_past_end", kPngSig + std::string("\0\0\x10\0tEXtCarola", 14)},
      // Zeros would read as one empty chunk every 12 bytes.
      {"png_signature_then_zeros", kPngSig + std::string(1200, '\0')},
      {"png_chunk_type_not_letters", kPngSig + kIhdr + png_chunk("ID4T", "pixels") + kIend},
      {"gif_unknown_block", kGifHead + "\x55"},
      {"gif_sub_block_past_end", kGifHead + "\x21\xFE\x30" "Carola"},
  };
  for (const auto& [name, data] : cases) {
    // Both functions fail on the same bytes, so metadata is never read from a picture that could
    // not be stripped.
    EXPECT_FALSE(without_picture_metadata(data).has_value()) << name;
    EXPECT_FALSE(picture_metadata(data).has_value()) << name;
  }
}

// Only pictures change in a package, whatever their names, and only when
// something was dropped.
TEST(Pictures, PackagePicturesAreStrippedByTheirBytes) {
  ZipPackage package;
  const std::string clean = kSoi + kTables + kScan + kEoi;
  package.put("word/media/image1.bin", kSoi + segment(0xFE, "Carola") + kTables + kScan + kEoi);
  package.put("word/media/image2.jpeg", clean);
  package.put("word/document.xml", "<w:document>" + segment(0xFE, "Carola") + "</w:document>");
  // The shared pointer is taken before stripping, so pointer equality afterwards shows the member
  // was not put back.
  const std::shared_ptr<const std::string> untouched = package.lookup_shared("word/media/image2.jpeg");
  strip_package_pictures(package);
  EXPECT_EQ(*package.lookup("word/media/image1.bin"), clean);
  EXPECT_EQ(package.lookup_shared("word/media/image2.jpeg"), untouched);
  // The JPEG comment segment sits inside XML, and these bytes do not begin like a picture, so the
  // member is left as it was.
  EXPECT_NE(package.lookup("word/document.xml")->find("Carola"), std::string::npos);
}

}  // namespace
}  // namespace corvane::io
