/*
 * Turns a page picture into lines of boxed characters. read_page runs the engine once and takes
 * the median height of the letters and digits. When that median is below kSmallGlyphs, it runs the
 * engine again on a Lanczos-enlarged copy, divides the boxes back to the original scale, and then
 * restores accents from the word table. cached_page_text and EngineOcr::page_text sit in front of
 * read_page and use the page cache keyed by engine id and pixels; only read_page counts a
 * recognition. EngineOcr builds its engine once under a once_flag and keeps the result, whether
 * success or failure.
 */
#include "ocr/page_ocr.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/secret.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "ocr/model_search.h"
#include "ocr/resample.h"

namespace corvane::ocr {

namespace {

// Common words whose accented vowel recognition tends to read as a plain one.
constexpr const char* kAccentedWords[] = {
    "città", "più", "perché", "poiché", "affinché", "benché", "finché", "nonché", "purché", "già",
    "può", "così", "cioè", "però", "perciò", "giù", "ciò", "virtù", "gioventù", "università",
    "attività", "società", "comunità", "identità", "qualità", "quantità", "età", "novità", "verità",
    "libertà", "possibilità", "necessità", "responsabilità", "capacità", "disponibilità", "validità",
    "modalità", "località", "nazionalità", "proprietà", "pubblicità", "priorità", "maternità",
    "paternità", "invalidità", "infermità", "gravità", "volontà", "lunedì", "martedì", "mercoledì",
    "giovedì", "venerdì", "caffè", "ventitré", "trentatré", "pietà", "metà", "realtà", "difficoltà",
    "facoltà", "unità", "entità", "sanità", "attualità", "eventualità", "formalità", "finalità",
    "legalità", "regolarità", "conformità", "solidarietà", "anzianità", "residualità", "obbligatorietà",
};

// The enlargement aims to bring the median height to this value: a median of 14 gives a factor of
// 2.
constexpr float kTargetGlyphHeight = 28.0f;
// A median of 6 would ask for about 4.67; the factor stops at 3.
constexpr float kMaxFactor = 3.0f;
constexpr std::size_t kMinMedianCount = 10;

// Each step advances by the byte length that decode_utf8 reports for the code point it read.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, pos);
    out.push_back(c.cp);
    pos += c.len;
  }
  return out;
}

// Both è and é map to e; every other code point is returned unchanged.
char32_t plain_vowel(char32_t c) {
  switch (c) {
    case U'à': return U'a';
    case U'è': case U'é': return U'e';
    case U'ì': return U'i';
    case U'ò': return U'o';
    case U'ù': return U'u';
    default: return c;
  }
}

// ASCII is tested directly; from 0xAA up, base::is_alphabetic decides. '?' is not a letter.
bool is_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xAA && base::is_alphabetic(c));
}

bool is_upper(char32_t c) { return (c >= U'A' && c <= U'Z') || base::is_uppercase(c); }

char32_t upper(char32_t c) {
  std::string one;
  base::append_utf8(one, c);
  const std::string up = base::to_upper(one);
  const base::Utf8Char u = base::decode_utf8(up, 0);
  // The result is used only when the upper-case string is exactly one code point; otherwise `c`
  // stays as it is.
  return u.len == up.size() ? u.cp : c;
}

std::uint32_t truncated(float v) {
  // NaN, zero and negative values give 0, and values too large for 32 bits saturate.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<float> median_glyph_height(const OcrLines& lines) {
  std::vector<float> heights;
  for (const auto& line : lines) {
    for (const io::OcrChar& c : line) {
      const bool alnum = (c.ch < 0x80 && std::isalnum(static_cast<unsigned char>(c.ch))) ||
                         (c.ch >= 0xAA && (base::is_alphabetic(c.ch) || base::is_numeric(c.ch)));
      const float h = c.y1 - c.y0;
      if (alnum && h > 0.0f) heights.push_back(h);
    }
  }
  // For 11 heights the result is the one at index 5; for 10 it is also index 5, the upper of the
  // two middle values.
  if (heights.size() < kMinMedianCount) return std::nullopt;
  std::sort(heights.begin(), heights.end());
  return heights[heights.size() / 2];
}

// For a 2480×3508 picture with median 12: 28/12 ≈ 2.33; 8,699,840 pixels × 2.33² ≈ 47M exceeds the
// cap, so f = sqrt(36M / 8,699,840) ≈ 2.03, giving about 5044×7136. A median of 18 or more, or
// none, gives no enlargement.
std::optional<Enlargement> enlargement(std::uint32_t width, std::uint32_t height, std::optional<float> median) {
  if (!median || !(*median < kSmallGlyphs)) return std::nullopt;
  float f = std::min(kTargetGlyphHeight / *median, kMaxFactor);
  const double pixels = static_cast<double>(width) * height;
  if (pixels * f * f > kMaxEnlargedPixels) {
    f = static_cast<float>(std::sqrt(kMaxEnlargedPixels / pixels));
    // When the picture alone already reaches the cap, the factor would not exceed 1, so no second
    // pass is made.
    if (!(f > 1.0f)) return std::nullopt;
  }
  const std::uint32_t tw = truncated(static_cast<float>(width) * f);
  const std::uint32_t th = truncated(static_cast<float>(height) * f);
  Enlargement e{f, width, height};
  if (tw == width && th == height) return e;
  // Fit within the target keeping the aspect ratio.
  const double r = std::min(static_cast<double>(tw) / width, static_cast<double>(th) / height);
  e.width = static_cast<std::uint32_t>(std::max(1.0, std::round(width * r)));
  e.height = static_cast<std::uint32_t>(std::max(1.0, std::round(height * r)));
  return e;
}

bool is_accented_vowel(char32_t c) {
  return c == U'à' || c == U'è' || c == U'é' || c == U'ì' || c == U'ò' || c == U'ù';
}

const std::unordered_map<std::string, std::string>& accent_table() {
  // "città" gives the keys "citta" and "citt?". Entries without an accented vowel are skipped. The
  // table is leaked so it outlives static destruction.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, std::string>();
    for (const char* word : kAccentedWords) {
      const std::u32string w = decode(word);
      if (std::none_of(w.begin(), w.end(), is_accented_vowel)) continue;
      std::string plain;
      std::string marked;
      for (char32_t c : w) {
        base::append_utf8(plain, plain_vowel(c));
        base::append_utf8(marked, is_accented_vowel(c) ? U'?' : c);
      }
      // A later word replaces an earlier one of the same key (già, giù).
      (*t)[plain] = word;
      (*t)[marked] = word;
    }
    return t;
  }();
  return *table;
}

void repair_accents(OcrLines& lines) {
  const auto& table = accent_table();
  for (auto& line : lines) {
    std::size_t i = 0;
    // A word starts at a letter and runs over letters and '?'. A '?' before the first letter is
    // not part of any word, so "?citta" matches only "citta".
    while (i < line.size()) {
      if (!is_letter(line[i].ch)) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < line.size() && (is_letter(line[end].ch) || line[end].ch == U'?')) ++end;
      std::string word;
      word.reserve((end - i) * 4);
      for (std::size_t k = i; k < end; ++k) base::append_utf8(word, line[k].ch);
      const base::Secret lowered(base::to_lower(word));
      base::wipe(word);
      const auto found = table.find(lowered.str());
      if (found != table.end()) {
        const std::u32string accented = decode(found->second);
        // The replacement is written one code point per position, so it is applied only when the
        // accented word has as many code points as the span read.
        if (accented.size() == end - i) {
          // '?' is ignored when deciding case: "CITT?" counts as all upper and becomes "CITTÀ",
          // while "Perche" keeps only the P upper and becomes "Perché".
          bool all_upper = true;
          for (std::size_t k = i; k < end; ++k) {
            if (line[k].ch != U'?' && !is_upper(line[k].ch)) all_upper = false;
          }
          for (std::size_t k = i; k < end; ++k) {
            const char32_t t = accented[k - i];
            line[k].ch = all_upper || is_upper(line[k].ch) ? upper(t) : t;
          }
        }
      }
      i = end;
    }
  }
}

// A median of 12 prints "12.0" and 12.5 prints "12.5". Non-finite values get no ".0". With no
// median the word "nessuna" is printed.
std::string debug_line(std::uint32_t width, std::uint32_t height, std::optional<float> median) {
  std::string m = "nessuna";
  if (median) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), *median);
    m.assign(buf, r.ptr);
    if (std::isfinite(*median) && m.find_first_of(".e") == std::string::npos) m += ".0";
  }
  return "OCR: " + std::to_string(width) + "x" + std::to_string(height) + " altezza mediana " + m + "\n";
}

namespace {

std::atomic<std::uint64_t> recognitions{0};

void write_debug_line(const io::Raster& image, std::optional<float> median) {
  // The variable is read on each call, so setting it takes effect without a restart.
  if (std::getenv("CORVANE_OCR_DEBUG") == nullptr) return;
  const std::string line = debug_line(image.width, image.height, median);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::uint64_t page_recognitions() { return recognitions.load(); }

base::Result<io::OcrPage> ocr_page_text(const OcrEngine& engine, const io::Raster& image) {
  auto read = read_page(engine, image);
  if (!read) return std::move(read).take_error();
  return std::move(read->page);
}

base::Result<io::OcrPage> cached_page_text(const OcrEngine& engine, const io::Raster& image, PageCache& cache) {
  const PageKey key = page_key(engine.id(), image);
  // A cache hit still writes the diagnostic line with the stored median but does not count a
  // recognition.
  if (std::optional<ReadPage> kept = cache.find(key)) {
    write_debug_line(image, kept->median);
    return std::move(kept->page);
  }
  auto read = read_page(engine, image);
  if (!read) return std::move(read).take_error();
  cache.insert(key, *read);
  return std::move(read->page);
}

base::Result<ReadPage> read_page(const OcrEngine& engine, const io::Raster& image) {
  // Counted before the engine runs, so failed reads are counted too.
  ++recognitions;
  auto first = engine.recognize_lines(image);
  if (!first) return std::move(first).take_error();
  const std::optional<float> median = median_glyph_height(first->lines);
  write_debug_line(image, median);
  io::OcrPage page = std::move(*first);
  if (const std::optional<Enlargement> e = enlargement(image.width, image.height, median)) {
    io::Raster enlarged;
    // The copy is made only when the target size differs; otherwise `enlarged` stays empty and the
    // original is read again.
    if (e->width != image.width || e->height != image.height) {
      enlarged = resize_lanczos3(image, e->width, e->height);
    }
    const bool resized = !enlarged.pixels.empty();
    auto second = engine.recognize_lines(resized ? enlarged : image);
    // The enlarged pixels are released as soon as the second pass returns.
    enlarged.pixels.clear();
    if (!second) {
      // The first pass's characters are wiped before the error returns, as on the success path.
      base::wipe(page.lines);
      return std::move(second).take_error();
    }
    base::wipe(page.lines);
    page.lines = std::move(second->lines);
    // Boxes come back in enlarged pixels: with factor 2, a box 56 tall becomes 28 in `image`.
    for (auto& line : page.lines) {
      for (io::OcrChar& c : line) {
        c.x0 /= e->factor;
        c.y0 /= e->factor;
        c.x1 /= e->factor;
        c.y1 /= e->factor;
      }
    }
  }
  // Accents are repaired on whichever pass was kept, and the page size is set to the original
  // picture's.
  repair_accents(page.lines);
  page.width = image.width;
  page.height = image.height;
  // The median is the first pass's, even when the lines come from the second.
  return ReadPage{std::move(page), median};
}

const base::Result<std::unique_ptr<OcrEngine>>& EngineOcr::cell() const {
  // Concurrent first callers block until the single build finishes, and its result, error
  // included, is returned from then on.
  std::call_once(once_, [this] { cell_.emplace(build_()); });
  return *cell_;
}

base::Status EngineOcr::available() const {
  const auto& c = cell();
  if (c) return base::Status::success();
  return base::fail(c.error());
}

base::Result<io::OcrPage> EngineOcr::page_text(const io::Raster& image) const {
  const auto& c = cell();
  if (!c) return base::fail(c.error());
  return cached_page_text(**c, image, process_page_cache());
}

const io::PageOcr& process_ocr() {
  // Never destroyed: the runtime's worker threads may outlive static
  // destruction at exit.
  static const auto* ocr = new EngineOcr([] { return load_ocr_models(); });
  return *ocr;
}

}  // namespace corvane::ocr
