#include "io/pdf/upright.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/pdf/pdf_handler.h"

namespace corvane::io {

namespace {

bool is_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xAA && base::is_alphabetic(c));
}

// Where the pixel (x, y) of the picture shown by orientation `tag` comes
// from in the stored picture of sw × sh pixels.
struct SourcePixel {
  std::uint16_t tag;
  std::uint32_t sw, sh;
  std::pair<std::uint32_t, std::uint32_t> operator()(std::uint32_t x, std::uint32_t y) const {
    switch (tag) {
      case 2: return {sw - 1 - x, y};
      case 3: return {sw - 1 - x, sh - 1 - y};
      case 4: return {x, sh - 1 - y};
      case 5: return {y, x};
      case 6: return {y, sh - 1 - x};
      case 7: return {sw - 1 - y, sh - 1 - x};
      case 8: return {sw - 1 - y, x};
      default: return {x, y};
    }
  }
};

// The orientation tag that turns a picture by `quarter_turns` clockwise.
std::uint16_t turn_tag(int quarter_turns) {
  static constexpr std::array<std::uint16_t, 4> kTags = {1, 6, 3, 8};
  return kTags[static_cast<std::size_t>(quarter_turns & 3)];
}

// Brings a box of the picture turned by `quarter_turns` clockwise back to
// the picture of w × h pixels it was turned from.
void turn_back(OcrChar& c, int quarter_turns, float w, float h) {
  const OcrChar t = c;
  switch (quarter_turns) {
    case 1:  // (x, y) turned shows the point (y, h - x)
      c.x0 = t.y0, c.x1 = t.y1, c.y0 = h - t.x1, c.y1 = h - t.x0;
      break;
    case 2:
      c.x0 = w - t.x1, c.x1 = w - t.x0, c.y0 = h - t.y1, c.y1 = h - t.y0;
      break;
    case 3:  // (x, y) turned shows the point (w - y, x)
      c.x0 = w - t.y1, c.x1 = w - t.y0, c.y0 = t.x0, c.y1 = t.x1;
      break;
    default:
      break;
  }
}

// The recognised lines as one text, "\n" between them (the caller wipes it).
std::string lines_text(const OcrPage& page) {
  std::string text;
  for (const std::vector<OcrChar>& line : page.lines) {
    if (!text.empty()) base::append_wiping(text, "\n");
    for (const OcrChar& c : line) {
      std::string one;
      base::append_utf8(one, c.ch);
      base::append_wiping(text, one);
    }
  }
  return text;
}

struct Words {
  std::size_t with_letters = 0;  // words holding a letter
  std::size_t long_words = 0;    // of them, those with three letters or more
  std::size_t long_letters = 0;  // the letters of those
};

Words count_words(std::string_view text) {
  Words w;
  std::size_t letters = 0;
  const auto end_word = [&] {
    if (letters > 0) ++w.with_letters;
    if (letters >= 3) {
      ++w.long_words;
      w.long_letters += letters;
    }
    letters = 0;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    pos += c.len;
    if (base::is_white_space(c.cp)) {
      end_word();
    } else if (is_letter(c.cp)) {
      ++letters;
    }
  }
  end_word();
  return w;
}

// A copy of `picture` shown by orientation `tag` (2 to 8).
Raster oriented(const Raster& picture, std::uint16_t tag) {
  const bool swap = tag >= 5;
  Raster shown;
  shown.width = swap ? picture.height : picture.width;
  shown.height = swap ? picture.width : picture.height;
  shown.channels = picture.channels;
  shown.pixels.resize(picture.pixels.size());
  const std::size_t n = picture.channels;
  const SourcePixel from{tag, picture.width, picture.height};
  std::uint8_t* out = shown.pixels.data();
  for (std::uint32_t y = 0; y < shown.height; ++y) {
    for (std::uint32_t x = 0; x < shown.width; ++x, out += n) {
      const auto [sx, sy] = from(x, y);
      const std::uint8_t* in = picture.pixels.data() + (std::size_t{sy} * picture.width + sx) * n;
      for (std::size_t k = 0; k < n; ++k) out[k] = in[k];
    }
  }
  return shown;
}

}  // namespace

void apply_orientation(Raster& picture, std::uint16_t tag) {
  if (tag < 2 || tag > 8 || picture.width == 0 || picture.height == 0) return;
  picture = oriented(picture, tag);
}

bool reads_as_text(std::string_view text) {
  if (!is_legible(text)) return false;
  const Words w = count_words(text);
  return w.with_letters > 0 && 2 * w.long_words >= w.with_letters;
}

base::Result<UprightRead> read_upright(const PageOcr& ocr, const Raster& picture) {
  base::Result<OcrPage> first = ocr.page_text(picture);
  if (!first) return base::fail(first.error());
  UprightRead best{std::move(*first), false, 0};
  std::size_t best_letters = 0;
  {
    std::string text = lines_text(best.page);
    const base::WipeOnExit wipe_text(text);
    best.reads_as_text = reads_as_text(text);
    best_letters = count_words(text).long_letters;
  }
  // A picture where nothing was recognised shows nothing in any turn.
  if (best.reads_as_text || best.page.lines.empty()) return best;

  for (int turns = 1; turns < 4; ++turns) {
    Raster turned = oriented(picture, turn_tag(turns));
    base::Result<OcrPage> read = ocr.page_text(turned);
    turned.pixels.clear();
    if (!read) {
      base::wipe(best.page.lines);
      return base::fail(read.error());
    }
    std::string text = lines_text(*read);
    const base::WipeOnExit wipe_text(text);
    const std::size_t letters = count_words(text).long_letters;
    if (!reads_as_text(text) || (best.reads_as_text && letters <= best_letters)) {
      base::wipe(read->lines);
      continue;
    }
    for (std::vector<OcrChar>& line : read->lines) {
      for (OcrChar& c : line) {
        turn_back(c, turns, static_cast<float>(picture.width), static_cast<float>(picture.height));
      }
    }
    read->width = picture.width;
    read->height = picture.height;
    base::wipe(best.page.lines);
    best = {std::move(*read), true, turns};
    best_letters = letters;
  }
  return best;
}

}  // namespace corvane::io
