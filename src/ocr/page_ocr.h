// Reading one page picture: a first pass, a second pass on an enlarged copy
// when the letters are small, and the repair of accents that recognition
// loses on common Italian words. Also the process-wide OCR handed to the PDF
// reader: its engine is built once, on first use, and a failure stays the
// answer for the life of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "io/pdf/ocr_port.h"
#include "ocr/engine.h"
#include "ocr/page_cache.h"

namespace corvane::ocr {

using OcrLines = std::vector<std::vector<io::OcrChar>>;

// The median height of the letters and digits with a height above zero;
// none with fewer than ten of them. Of an even count, the upper middle.
std::optional<float> median_glyph_height(const OcrLines& lines);

// Below this median height the page is read again, enlarged.
inline constexpr float kSmallGlyphs = 18.0f;
// The enlarged copy holds at most this many pixels: a large page gets a
// smaller factor rather than gigabytes of working memory.
inline constexpr double kMaxEnlargedPixels = 36'000'000.0;

// The second pass for a picture of width × height and the first pass's
// median: the factor the boxes are divided by and the size of the enlarged
// copy; none when the letters are large enough, or when the pixel cap
// leaves no enlargement.
struct Enlargement {
  float factor = 1.0f;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<Enlargement> enlargement(std::uint32_t width, std::uint32_t height, std::optional<float> median);

// True exactly for à, è, é, ì, ò and ù.
bool is_accented_vowel(char32_t c);

// From a key (a common word with its accented vowels plain, or each one as
// "?") to the accented word; built on first use, then shared read-only.
const std::unordered_map<std::string, std::string>& accent_table();

// Puts back the accents of the table's words, keeping each letter's case.
void repair_accents(OcrLines& lines);

// The diagnostic line written when CORVANE_OCR_DEBUG is set, line feed included.
std::string debug_line(std::uint32_t width, std::uint32_t height, std::optional<float> median);

// One page read with this engine: both passes and the accent repair; boxes
// in pixels of `image`, `width` and `height` those of `image`.
base::Result<io::OcrPage> ocr_page_text(const OcrEngine& engine, const io::Raster& image);
// The same with the first pass's median letter height.
base::Result<ReadPage> read_page(const OcrEngine& engine, const io::Raster& image);

// ocr_page_text, taken from `cache` when the engine read the same picture
// before, and kept there otherwise.
base::Result<io::OcrPage> cached_page_text(const OcrEngine& engine, const io::Raster& image, PageCache& cache);

// How many pages the process has read with an engine (not taken from a cache).
std::uint64_t page_recognitions();

// The OCR of the PDF reader over an engine cell that `build` fills on first
// use (concurrent first callers wait for the one build); pages go through
// the process's page cache.
class EngineOcr : public io::PageOcr {
 public:
  using Builder = std::function<base::Result<std::unique_ptr<OcrEngine>>()>;
  explicit EngineOcr(Builder build) : build_(std::move(build)) {}

  base::Status available() const override;
  base::Result<io::OcrPage> page_text(const io::Raster& image) const override;

 private:
  const base::Result<std::unique_ptr<OcrEngine>>& cell() const;

  Builder build_;
  mutable std::once_flag once_;
  mutable std::optional<base::Result<std::unique_ptr<OcrEngine>>> cell_;
};

// The process's OCR: the model search and the engine of load_ocr_models().
const io::PageOcr& process_ocr();

}  // namespace corvane::ocr
