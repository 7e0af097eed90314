#include "io/xmlzip/pictures.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace corvane::io {
namespace {

// One stretch of the picture's bytes as the walk met it: copied into the
// stripped picture (as it is, or as `replacement` when that is set), or
// left out.
struct Piece {
  std::size_t from = 0;
  std::size_t to = 0;
  bool keep = true;
  std::optional<std::string> replacement;
};

struct Walk {
  std::vector<Piece> pieces;
  std::vector<std::string> metadata;  // only when asked for

  // Pieces that follow one another, kept or dropped alike and without a
  // replacement, are held as one: a picture of millions of tiny chunks or
  // segments takes no more room than one of a few.
  void add(Piece piece) {
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      if (last.to == piece.from && last.keep == piece.keep && !last.replacement && !piece.replacement) {
        last.to = piece.to;
        return;
      }
    }
    pieces.push_back(std::move(piece));
  }
};

// A text of the metadata; an empty one holds nothing to find and is not kept.
void add_text(std::vector<std::string>& out, std::string_view text) {
  if (!text.empty()) out.emplace_back(text);
}
void add_text(std::vector<std::string>& out, std::string&& text) {
  if (!text.empty()) out.push_back(std::move(text));
}

unsigned byte_at(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

std::uint32_t be16(std::string_view d, std::size_t i) { return byte_at(d, i) << 8 | byte_at(d, i + 1); }

std::uint32_t be32(std::string_view d, std::size_t i) { return be16(d, i) << 16 | be16(d, i + 2); }

// A compressed stream inflated, at most 16 MiB of it; nothing when it is not
// a zlib stream (a reader shows nothing of it either).
std::optional<std::string> inflated(std::string_view compressed) {
  constexpr std::size_t kCap = 16u << 20;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < kCap) {
    const std::size_t at = out.size();
    out.resize(at + 65536);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    zs.avail_out = 65536;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated: keep what came out
  }
  inflateEnd(&zs);
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::nullopt;
  return out;
}

// --- JPEG -----------------------------------------------------------------

bool starts_with(std::string_view payload, std::string_view magic) { return payload.starts_with(magic); }

// The EXIF orientation (1 to 8) of an APP1 payload after "Exif\0\0", or 0.
unsigned exif_orientation(std::string_view tiff) {
  if (tiff.size() < 8) return 0;
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return 0;
  auto u16 = [&](std::size_t i) -> std::uint32_t {
    return little ? byte_at(tiff, i) | byte_at(tiff, i + 1) << 8 : be16(tiff, i);
  };
  auto u32 = [&](std::size_t i) -> std::uint32_t {
    return little ? u16(i) | u16(i + 2) << 16 : u16(i) << 16 | u16(i + 2);
  };
  const std::uint32_t ifd = u32(4);
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return 0;
  const std::uint32_t count = u16(ifd);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t e = ifd + 2 + std::size_t{12} * k;
    if (e + 12 > tiff.size()) return 0;
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      const std::uint32_t v = u16(e + 8);
      return v >= 1 && v <= 8 ? v : 0;
    }
  }
  return 0;
}

// An APP1 segment whose EXIF block holds only the orientation.
std::string orientation_only_app1(unsigned orientation) {
  std::string s("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08" "\x00\x01"
                "\x01\x12\x00\x03\x00\x00\x00\x01" "\x00\x00\x00\x00" "\x00\x00\x00\x00",
                36);
  s[29] = static_cast<char>(orientation);  // low byte of the SHORT value
  return s;
}

std::optional<Walk> walk_jpeg(std::string_view d, bool want_metadata) {
  Walk w;
  w.add({0, 2});
  std::size_t pos = 2;
  while (pos < d.size()) {
    if (byte_at(d, pos) != 0xFF) return std::nullopt;
    std::size_t q = pos;
    while (q < d.size() && byte_at(d, q) == 0xFF) ++q;  // fill bytes
    if (q >= d.size()) break;
    const unsigned m = byte_at(d, q);
    const std::size_t marker = pos;
    pos = q + 1;
    if (m == 0xD9) {
      w.add({marker, pos});
      if (pos < d.size()) {
        w.add({pos, d.size(), false});
        if (want_metadata) add_text(w.metadata, d.substr(pos));
      }
      return w;
    }
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {  // markers without a length
      w.add({marker, pos});
      continue;
    }
    if (m == 0x00 || m == 0xD8 || pos + 2 > d.size()) return std::nullopt;
    const std::size_t length = be16(d, pos);
    if (length < 2 || length > d.size() - pos) return std::nullopt;
    const std::string_view payload = d.substr(pos + 2, length - 2);
    pos += length;
    Piece piece{marker, pos};
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      if (want_metadata) add_text(w.metadata, payload);
      piece.keep = (m == 0xE0 && starts_with(payload, std::string_view("JFIF\0", 5))) ||
                   (m == 0xE2 && starts_with(payload, std::string_view("ICC_PROFILE\0", 12))) ||
                   (m == 0xEE && starts_with(payload, "Adobe"));
      if (m == 0xE1 && starts_with(payload, std::string_view("Exif\0\0", 6))) {
        const unsigned orientation = exif_orientation(payload.substr(6));
        if (orientation > 1) {
          piece.keep = true;
          piece.replacement = orientation_only_app1(orientation);
        }
      }
    }
    w.add(std::move(piece));
    if (m == 0xDA) {
      // Entropy-coded data up to the next marker that is not a stuffed
      // 0xFF00 or a restart marker.
      std::size_t i = pos;
      while (i < d.size()) {
        const void* ff = std::memchr(d.data() + i, 0xFF, d.size() - i);
        if (ff == nullptr) {
          i = d.size();
          break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(ff) - d.data());
        if (i + 1 >= d.size()) {
          i = d.size();
          break;
        }
        const unsigned next = byte_at(d, i + 1);
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
          i += 2;
          continue;
        }
        break;
      }
      w.add({pos, i});
      pos = i;
    }
  }
  return w;  // no end-of-image marker: a truncated picture, kept as read
}

// --- PNG ------------------------------------------------------------------

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

bool dropped_png_chunk(std::string_view type) {
  return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "eXIf" || type == "tIME";
}

// The readable texts of one chunk's data.
void png_chunk_metadata(std::string_view type, std::string_view data, std::vector<std::string>& out) {
  const std::size_t nul = data.find('\0');
  if ((type == "zTXt" || type == "iCCP") && nul != std::string_view::npos && nul + 2 <= data.size()) {
    add_text(out, data.substr(0, nul));
    if (std::optional<std::string> text = inflated(data.substr(nul + 2))) add_text(out, std::move(*text));
    return;
  }
  if (type == "iTXt" && nul != std::string_view::npos && nul + 3 <= data.size()) {
    const bool compressed = data[nul + 1] != 0;
    // Keyword, language tag and translated keyword, then the text.
    std::size_t text_at = nul + 3;
    for (int field = 0; field < 2 && text_at <= data.size(); ++field) {
      const std::size_t end = data.find('\0', text_at);
      text_at = end == std::string_view::npos ? data.size() : end + 1;
    }
    text_at = std::min(text_at, data.size());
    add_text(out, data.substr(0, text_at));
    const std::string_view text = data.substr(text_at);
    if (!compressed) {
      add_text(out, text);
    } else if (std::optional<std::string> plain = inflated(text)) {
      add_text(out, std::move(*plain));
    }
    return;
  }
  add_text(out, data);
}

std::optional<Walk> walk_png(std::string_view d, bool want_metadata) {
  Walk w;
  w.add({0, kPngSignature.size()});
  std::size_t pos = kPngSignature.size();
  while (pos < d.size()) {
    if (d.size() - pos < 12) return std::nullopt;
    const std::size_t length = be32(d, pos);
    if (length > d.size() - pos - 12) return std::nullopt;
    const std::string_view type = d.substr(pos + 4, 4);
    // A chunk's type is four ASCII letters: anything else is no PNG (a run
    // of zeros behind the signature would read as millions of empty chunks).
    if (!std::all_of(type.begin(), type.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    const std::string_view data = d.substr(pos + 8, length);
    const std::size_t end = pos + 12 + length;
    w.add({pos, end, !dropped_png_chunk(type)});
    if (want_metadata && type != "IDAT" && type != "fdAT") png_chunk_metadata(type, data, w.metadata);
    pos = end;
    if (type == "IEND") {
      if (pos < d.size()) {
        w.add({pos, d.size(), false});
        if (want_metadata) add_text(w.metadata, d.substr(pos));
      }
      return w;
    }
  }
  return w;
}

// --- GIF ------------------------------------------------------------------

// Walks the sub-blocks from `pos` up to and with their terminator: the
// offset after it, or nothing when they run past the end.
std::optional<std::size_t> gif_sub_blocks(std::string_view d, std::size_t pos, std::string* joined) {
  while (pos < d.size()) {
    const std::size_t n = byte_at(d, pos);
    ++pos;
    if (n == 0) return pos;
    if (n > d.size() - pos) return std::nullopt;
    if (joined != nullptr) joined->append(d.substr(pos, n));
    pos += n;
  }
  return std::nullopt;
}

std::size_t gif_colour_table(unsigned flags) { return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0; }

std::optional<Walk> walk_gif(std::string_view d, bool want_metadata) {
  if (d.size() < 13) return std::nullopt;
  Walk w;
  std::size_t pos = 13 + gif_colour_table(byte_at(d, 10));
  if (pos > d.size()) return std::nullopt;
  w.add({0, pos});
  while (pos < d.size()) {
    const unsigned block = byte_at(d, pos);
    if (block == 0x3B) {
      w.add({pos, pos + 1});
      if (pos + 1 < d.size()) {
        w.add({pos + 1, d.size(), false});
        if (want_metadata) add_text(w.metadata, d.substr(pos + 1));
      }
      return w;
    }
    if (block == 0x21) {
      if (pos + 2 > d.size()) return std::nullopt;
      const unsigned label = byte_at(d, pos + 1);
      std::string payload;
      const std::optional<std::size_t> end = gif_sub_blocks(d, pos + 2, &payload);
      if (!end) return std::nullopt;
      const bool loop = label == 0xFF && pos + 3 + 11 <= d.size() && byte_at(d, pos + 2) == 11 &&
                        (d.substr(pos + 3, 11) == "NETSCAPE2.0" || d.substr(pos + 3, 11) == "ANIMEXTS1.0");
      const bool drop = label == 0xFE || (label == 0xFF && !loop);
      w.add({pos, *end, !drop});
      if (want_metadata && label != 0xF9) add_text(w.metadata, std::move(payload));
      pos = *end;
      continue;
    }
    if (block == 0x2C) {
      if (d.size() - pos < 11) return std::nullopt;
      const std::size_t data_at = pos + 10 + gif_colour_table(byte_at(d, pos + 9)) + 1;  // + LZW code size
      if (data_at > d.size()) return std::nullopt;
      const std::optional<std::size_t> end = gif_sub_blocks(d, data_at, nullptr);
      if (!end) return std::nullopt;
      w.add({pos, *end});
      pos = *end;
      continue;
    }
    return std::nullopt;
  }
  return w;
}

std::optional<Walk> walk(std::string_view data, bool want_metadata) {
  if (data.starts_with(kPngSignature)) return walk_png(data, want_metadata);
  if (data.starts_with("\xFF\xD8\xFF")) return walk_jpeg(data, want_metadata);
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return walk_gif(data, want_metadata);
  return std::nullopt;
}

}  // namespace

bool is_picture(std::string_view data) {
  return data.starts_with(kPngSignature) || data.starts_with("\xFF\xD8\xFF") ||
         data.starts_with("GIF87a") || data.starts_with("GIF89a");
}

std::optional<std::string> without_picture_metadata(std::string_view data) {
  const std::optional<Walk> w = walk(data, false);
  if (!w) return std::nullopt;
  std::string out;
  out.reserve(data.size());
  for (const Piece& p : w->pieces) {
    if (!p.keep) continue;
    if (p.replacement) {
      out += *p.replacement;
    } else {
      out.append(data.substr(p.from, p.to - p.from));
    }
  }
  return out;
}

void strip_package_pictures(ZipPackage& package) {
  std::vector<std::pair<std::string, std::string>> stripped;
  for (const ZipEntry& e : package.entries()) {
    if (e.is_packed() || !is_picture(e.data())) continue;
    std::optional<std::string> clean = without_picture_metadata(e.data());
    if (clean && *clean != e.data()) stripped.emplace_back(e.name, std::move(*clean));
  }
  for (auto& [name, data] : stripped) package.put(name, std::move(data));
}

bool is_opaque_member(std::string_view name, std::string_view head) {
  return !is_markup_member(name) && name != "mimetype" && !is_picture(head);
}

std::optional<std::vector<std::string>> picture_metadata(std::string_view data) {
  std::optional<Walk> w = walk(data, true);
  if (!w) return std::nullopt;
  return std::move(w->metadata);
}

}  // namespace corvane::io
