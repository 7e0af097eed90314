#include "io/pdf/pdf_handler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/ooxml/docx_writer.h"
#include "io/pdf/pages.h"
#include "io/pdf/pdfium.h"
#include "io/pdf/redact.h"
#include "io/pdf/text_output.h"
#include "io/pdf/upright.h"
#include "io/xmlzip/package_texts.h"

namespace corvane::io {

namespace {

using base::fail;
using document::OutputMode;

// A page needs this many visible characters to count as having text.
constexpr std::size_t kMinVisible = 8;

// Latin, Greek and Cyrillic vowels (Russian and Ukrainian, for the
// documents of residents from abroad).
bool is_vowel(char32_t c) {
  static constexpr std::array<char32_t, 78> kVowels = {
      U'a', U'e', U'i', U'o', U'u', U'A', U'E', U'I', U'O', U'U', U'à', U'è', U'é',
      U'ì', U'í', U'ò', U'ó', U'ù', U'ú', U'À', U'È', U'É', U'Ì', U'Ò', U'Ù', U'ä',
      U'ö', U'ü', U'Ä', U'Ö', U'Ü', U'α', U'ε', U'η', U'ι', U'ο', U'υ', U'ω', U'Α',
      U'Ε', U'Η', U'Ι', U'Ο', U'Υ', U'Ω', U'ά', U'έ', U'ή', U'ί', U'ό', U'ύ', U'ώ',
      U'а', U'е', U'ё', U'и', U'о', U'у', U'ы', U'э', U'ю', U'я', U'А', U'Е', U'Ё',
      U'И', U'О', U'У', U'Ы', U'Э', U'Ю', U'Я', U'і', U'ї', U'є', U'І', U'Ї', U'Є'};
  return std::find(kVowels.begin(), kVowels.end(), c) != kVowels.end();
}

// Latin (to Latin Extended-B), Greek and Cyrillic letters.
bool is_counted_letter(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  if (c < 0xAA || !base::is_alphabetic(c)) return false;
  return c < 0x250 || (c >= 0x370 && c < 0x530);
}

bool is_bad(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0x2E80 && c <= 0xD7FF);
}

// Appends one character to the document's text; growing the text zeroes
// the storage it leaves, which holds every page read so far.
void append_char(std::string& text, char32_t cp) {
  std::string one;  // at most four bytes: kept inline, never allocated
  base::append_utf8(one, cp);
  base::append_wiping(text, one);
}

// 100000 as "100.000".
std::string thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return digits;
}

// A page beyond a budget.
std::string too_complex(std::size_t page_number, std::size_t budget, std::string_view what) {
  return "PDF troppo complesso: la pagina " + std::to_string(page_number) + " contiene più di " +
         thousands(budget) + " " + std::string(what);
}

// "1, 2, 3"
std::string page_list(const std::vector<std::size_t>& pages) {
  std::string out;
  for (const std::size_t p : pages) {
    if (!out.empty()) out += ", ";
    out += std::to_string(p);
  }
  return out;
}

std::string_view mode_note(OutputMode mode) {
  switch (mode) {
    case OutputMode::Docx:
      return "PDF convertito in documento modificabile (DOCX): verifica la conversione rispetto "
             "all'originale.";
    case OutputMode::RedactedPdf:
      return "PDF oscurato: ogni pagina è ricreata come immagine con i dati coperti; testo, livelli "
             "nascosti, annotazioni e metadati originali non vengono copiati.";
    case OutputMode::Text:
      break;
  }
  return "PDF convertito in solo testo.";
}

// What the page walk gathers for the notes.
struct WalkLists {
  std::vector<std::size_t> ocr;         // read by OCR
  std::vector<std::size_t> illegible;   // digital text replaced by OCR's
  std::vector<std::size_t> unreadable;  // no readable text
  std::vector<std::size_t> unflattened; // form fields and annotations not read
  std::vector<std::size_t> unseen;      // filled fields or comments nothing draws
  std::vector<std::size_t> pictures_unread;  // pictures on pages with text, no OCR to read them
  std::size_t first_unread = 0;         // 1-based; 0 when every page was read
  std::size_t page_count = 0;
};

std::vector<std::string> build_notes(OutputMode mode, const WalkLists& l) {
  std::vector<std::string> notes;
  notes.emplace_back(mode_note(mode));
  if (!l.ocr.empty()) {
    notes.push_back("Testo riconosciuto con OCR sul dispositivo nelle pagine: " + page_list(l.ocr) +
                    ". L'OCR può sbagliare: rileggi con attenzione e aggiungi a mano ciò che manca.");
  }
  if (!l.illegible.empty()) {
    notes.push_back("Il testo digitale delle pagine " + page_list(l.illegible) +
                    " è illeggibile (caratteri codificati in modo non standard): è stato sostituito "
                    "con quello riconosciuto dall'OCR.");
  }
  if (!l.unreadable.empty()) {
    notes.push_back("ATTENZIONE: pagine senza testo leggibile: " + page_list(l.unreadable) +
                    ". Il loro contenuto non viene analizzato (OCR non disponibile o nessun testo "
                    "riconosciuto).");
  }
  if (l.first_unread != 0) {
    const std::string which =
        l.first_unread == l.page_count
            ? "la pagina " + std::to_string(l.first_unread) + " non si può leggere"
            : "le pagine da " + std::to_string(l.first_unread) + " a " +
                  std::to_string(l.page_count) + " non si possono leggere";
    notes.push_back("ATTENZIONE: " + which +
                    " (pagina danneggiata): il contenuto non viene analizzato e manca nel "
                    "documento prodotto.");
  }
  if (!l.unflattened.empty()) {
    notes.push_back("ATTENZIONE: nelle pagine " + page_list(l.unflattened) +
                    " i campi dei moduli e le annotazioni non si possono leggere: non vengono "
                    "analizzati né riprodotti.");
  }
  if (!l.pictures_unread.empty()) {
    notes.push_back("ATTENZIONE: le immagini nelle pagine " + page_list(l.pictures_unread) +
                    " non sono state lette (OCR non disponibile): il loro contenuto non viene "
                    "analizzato né oscurato; controllale a mano.");
  }
  if (!l.unseen.empty()) {
    notes.push_back("ATTENZIONE: nelle pagine " + page_list(l.unseen) +
                    " campi dei moduli o commenti compilati sono privi di aspetto grafico: il loro "
                    "testo non viene analizzato né riprodotto (stampa di nuovo il documento in PDF "
                    "per includerlo).");
  }
  return notes;
}

// The combining mark a spacing accent stands for, or 0.
char32_t combining_for(char32_t accent) {
  switch (accent) {
    case 0x60: return 0x300;   // grave
    case 0xB4: return 0x301;   // acute
    case 0x2C6: return 0x302;  // circumflex
    case 0x2DC: return 0x303;  // tilde
    case 0x2D8: return 0x306;  // breve
    case 0xA8: return 0x308;   // diaeresis
    case 0x2DA: return 0x30A;  // ring
    case 0x2C7: return 0x30C;  // caron
    case 0xB8: return 0x327;   // cedilla
    default: return 0;
  }
}

struct AccentedLetter {
  std::string text;  // NFC
  PdfBox box;
};

// A spacing accent drawn over the letter that follows it, as TeX sets
// accents in fonts without composed glyphs: the letter with the accent
// composed onto it (a dotless i or j takes it as i or j) and the union of
// the two boxes. Only when the accent lies over the letter: at least half
// of its width within the letter's, so a back quote beside a word stays.
std::optional<AccentedLetter> accent_over_next(char32_t accent, const std::optional<PdfBox>& box,
                                               const LayerChar& next) {
  const char32_t mark = combining_for(accent);
  if (mark == 0 || !box || next.generated || !next.box) return std::nullopt;
  char32_t letter = next.unicode;
  if ((letter >= 0xD800 && letter <= 0xDFFF) || !base::is_alphabetic(letter)) return std::nullopt;
  const PdfBox& a = *box;
  const PdfBox& l = *next.box;
  const float overlap = std::min(a.right, l.right) - std::max(a.left, l.left);
  if (!(overlap > 0.0f && 2.0f * overlap >= a.right - a.left)) return std::nullopt;
  if (letter == 0x131) letter = U'i';
  if (letter == 0x237) letter = U'j';
  std::string decomposed;
  base::append_utf8(decomposed, letter);
  base::append_utf8(decomposed, mark);
  return AccentedLetter{base::nfc(decomposed),
                        {std::min(a.left, l.left), std::min(a.bottom, l.bottom),
                         std::max(a.right, l.right), std::max(a.top, l.top)}};
}

// The characters of a page's text layer, boxes in the displayed frame.
// More than kMaxPageChars of them are refused before any is read.
base::Result<std::vector<LayerChar>> read_layer(const Pdfium& lib, FPDF_PAGE page,
                                                std::size_t page_number) {
  std::vector<LayerChar> layer;
  TextPageHandle text_page(lib, lib.call(&PdfiumApi::FPDFText_LoadPage, page));
  if (!text_page) return layer;
  const PageFrame frame = page_frame(lib, page);
  const int n = lib.call(&PdfiumApi::FPDFText_CountChars, text_page.get());
  if (n > 0 && static_cast<std::size_t>(n) > kMaxPageChars) {
    return fail(too_complex(page_number, kMaxPageChars, "caratteri"));
  }
  layer.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (int j = 0; j < n; ++j) {
    LayerChar c;
    c.unicode = lib.call(&PdfiumApi::FPDFText_GetUnicode, text_page.get(), j);
    c.generated = lib.call(&PdfiumApi::FPDFText_IsGenerated, text_page.get(), j) == 1;
    FS_RECTF r{};
    if (lib.call(&PdfiumApi::FPDFText_GetLooseCharBox, text_page.get(), j, &r)) {
      const PdfBox user{std::min(r.left, r.right), std::min(r.top, r.bottom),
                        std::max(r.left, r.right), std::max(r.top, r.bottom)};
      c.box = to_displayed(frame, user);
    }
    layer.push_back(c);
  }
  return layer;
}

}  // namespace

std::size_t append_layer_text(const std::vector<LayerChar>& layer, std::size_t page,
                              std::string& text, std::vector<PdfChar>& chars) {
  const std::size_t page_start = text.size();
  // A line break never follows another, opens the page or ends it: the
  // page separator, a blank line, is ours alone.
  const auto line_break = [&] {
    if (text.size() > page_start && text.back() != '\n') base::append_wiping(text, "\n");
  };
  std::size_t visible = 0;
  for (std::size_t j = 0; j < layer.size(); ++j) {
    const LayerChar& first = layer[j];
    char32_t cp = first.unicode;
    std::optional<PdfBox> box = first.box;
    if (cp >= 0xD800 && cp <= 0xDBFF && j + 1 < layer.size() && layer[j + 1].unicode >= 0xDC00 &&
        layer[j + 1].unicode <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (layer[j + 1].unicode - 0xDC00);
      if (!box) box = layer[j + 1].box;
      ++j;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp == 0 || cp == 0x0D) continue;
    if (cp == 0x0A && first.generated) {
      line_break();
      continue;
    }
    const std::size_t start = text.size();
    if (cp == 0x02) {
      // The library's mark for a hyphen that ends a line, with no line
      // break after it: written as the hyphen and the line end it stands for.
      base::append_wiping(text, "-");
      ++visible;
      if (box) chars.push_back({start, text.size(), page, *box});
      line_break();
      continue;
    }
    if (cp < 0x20 && cp != U'\t') {
      // A glyph mapped to a control (formula fonts map some to a line feed):
      // it separates words and nothing more.
      base::append_wiping(text, " ");
      continue;
    }
    if (j + 1 < layer.size() && !first.generated) {
      if (std::optional<AccentedLetter> merged = accent_over_next(cp, box, layer[j + 1])) {
        base::append_wiping(text, merged->text);
        base::wipe(merged->text);
        ++visible;
        chars.push_back({start, text.size(), page, merged->box});
        ++j;
        continue;
      }
    }
    append_char(text, cp);
    if (first.generated || base::is_white_space(cp)) continue;
    ++visible;
    if (box) chars.push_back({start, text.size(), page, *box});
  }
  if (text.size() > page_start && text.back() == '\n') text.pop_back();
  return visible;
}

bool is_legible(std::string_view page_text) {
  std::size_t k = 0;
  std::size_t letters = 0;
  std::size_t vowels = 0;
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < page_text.size();) {
    const base::Utf8Char c = base::decode_utf8(page_text, pos);
    pos += c.len;
    if (base::is_white_space(c.cp)) continue;
    ++k;
    if (is_counted_letter(c.cp)) {
      ++letters;
      if (is_vowel(c.cp)) ++vowels;
    } else if (is_bad(c.cp)) {
      ++bad;
    }
  }
  return k < 8 || (10 * bad <= 3 * k && (letters < 40 || 100 * vowels >= 18 * letters));
}

namespace {

// A page drawn at 200 dpi and read by OCR the right way up; boxes in pixels
// of that drawing, `sx` and `sy` its pixels per point.
struct PageReading {
  UprightRead upright;
  float sx = 0.0f;
  float sy = 0.0f;
  float height = 0.0f;  // of the page, in points

  PageReading() = default;
  PageReading(PageReading&&) = default;
  // The recognised characters are the page's content.
  ~PageReading() { base::wipe(upright.page.lines); }

  PdfBox points(const OcrChar& c) const { return {c.x0 / sx, height - c.y1 / sy, c.x1 / sx, height - c.y0 / sy}; }
};

// A box in points as pixels of a drawing of `size` at sx × sy pixels per
// point, cut to the drawing; empty when it lies outside.
struct PixelBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
PixelBox pixel_box(const PdfBox& b, float height, float sx, float sy, PixelSize size) {
  const auto at = [](double v, int hi) {
    return static_cast<std::uint32_t>(std::clamp(saturating_cast<int>(v), 0, hi));
  };
  return {at(std::floor(b.left * sx), size.width), at(std::floor((height - b.top) * sy), size.height),
          at(std::ceil(b.right * sx), size.width), at(std::ceil((height - b.bottom) * sy), size.height)};
}

// Every channel of every pixel within this of white: nothing drawn.
constexpr std::uint8_t kBlankTolerance = 8;

// Draws the page as `drawing` says and reads it. With `pictures` (boxes in
// points), only what they cover is read: the rest of the drawing is left
// white and the part around them all is what OCR is given.
base::Result<PageReading> read_drawn_page(const PdfDocument& doc, const LoadedPage& page, std::size_t index,
                                          const PageOcr& ocr, const std::vector<PdfBox>& pictures,
                                          const OcrDrawing& drawing = {}) {
  const Pdfium& lib = doc.lib();
  const float w = lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.page.get());
  const float h = lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.page.get());
  const base::Result<PixelSize> size =
      page_pixel_size(w, h, saturating_round<int>(w * drawing.pixels_per_point), index + 1);
  if (!size) return fail(pdf_error_text(binding_failure(size.error())));
  base::Result<PageRaster> picture = render_page(doc, page.page.get(), *size, !page.flatten_failed);
  if (!picture) return fail(picture.error());
  Raster image = to_rgb(*picture);
  PageReading r;
  r.height = h;
  r.sx = static_cast<float>(size->width) / w;
  r.sy = static_cast<float>(size->height) / h;
  if (!drawing.blank.empty()) {
    for (const PdfBox& b : drawing.blank) {
      const PixelBox p = pixel_box(b, h, r.sx, r.sy, *size);
      for (std::uint32_t y = p.y0; y < p.y1; ++y) {
        std::uint8_t* row = image.pixels.data() + (std::size_t{y} * image.width + p.x0) * 3;
        std::fill(row, row + std::size_t{p.x1 > p.x0 ? p.x1 - p.x0 : 0} * 3, std::uint8_t{0xFF});
      }
    }
    constexpr std::uint8_t faintest = 255 - kBlankTolerance;
    if (std::all_of(image.pixels.begin(), image.pixels.end(), [](std::uint8_t v) { return v >= faintest; })) {
      // Nothing left to read.
      image.pixels.clear();
      return r;
    }
  }

  PixelBox around{image.width, image.height, 0, 0};
  if (!pictures.empty()) {
    std::vector<PixelBox> shown;
    for (const PdfBox& b : pictures) {
      const PixelBox p = pixel_box(b, h, r.sx, r.sy, *size);
      if (p.x0 >= p.x1 || p.y0 >= p.y1) continue;
      shown.push_back(p);
      around = {std::min(around.x0, p.x0), std::min(around.y0, p.y0), std::max(around.x1, p.x1),
                std::max(around.y1, p.y1)};
    }
    if (shown.empty()) {
      image.pixels.clear();
      return r;
    }
    Raster part;
    part.width = around.x1 - around.x0;
    part.height = around.y1 - around.y0;
    part.pixels.assign(std::size_t{part.width} * part.height * 3, 0xFF);
    for (const PixelBox& p : shown) {
      for (std::uint32_t y = p.y0; y < p.y1; ++y) {
        const std::uint8_t* from = image.pixels.data() + (std::size_t{y} * image.width + p.x0) * 3;
        std::copy(from, from + std::size_t{p.x1 - p.x0} * 3,
                  part.pixels.data() + (std::size_t{y - around.y0} * part.width + (p.x0 - around.x0)) * 3);
      }
    }
    image = std::move(part);
  }
  base::Result<UprightRead> read = read_upright(ocr, image);
  image.pixels.clear();
  if (!read) return fail(read.error());
  r.upright = std::move(*read);
  if (r.upright.page.width == 0 || r.upright.page.height == 0) {
    return fail("OCR: immagine della pagina " + std::to_string(index + 1) + " senza dimensioni");
  }
  if (!pictures.empty()) {
    // Back to pixels of the whole drawing.
    for (std::vector<OcrChar>& line : r.upright.page.lines) {
      for (OcrChar& c : line) {
        c.x0 += static_cast<float>(around.x0), c.x1 += static_cast<float>(around.x0);
        c.y0 += static_cast<float>(around.y0), c.y1 += static_cast<float>(around.y0);
      }
    }
  } else {
    // A reader may give its boxes in pixels of a picture of another size.
    r.sx = static_cast<float>(r.upright.page.width) / w;
    r.sy = static_cast<float>(r.upright.page.height) / h;
  }
  return r;
}

// Whether the middle of `box` lies in the box of one of `digital`.
bool under_digital(const PdfBox& box, std::span<const PdfChar> digital) {
  return std::any_of(digital.begin(), digital.end(), [&](const PdfChar& c) { return middle_inside(box, c.box); });
}

// Reads the pictures of a page that has digital text: every recognised word
// that does not lie wholly on the page's digital characters (`digital`) is
// appended to `text`, after a line break, with a PdfChar per character,
// words of a line joined by a space, lines by "\n". Gives the number of
// characters appended.
base::Result<std::size_t> read_page_pictures(const PdfDocument& doc, const LoadedPage& page, std::size_t index,
                                             const PageOcr& ocr, const std::vector<PdfBox>& pictures,
                                             std::size_t digital_from, std::string& text,
                                             std::vector<PdfChar>& chars) {
  base::Result<PageReading> reading = read_drawn_page(doc, page, index, ocr, pictures);
  if (!reading) return fail(reading.error());
  // `chars` grows below: the page's digital characters are copied out.
  const std::vector<PdfChar> digital(chars.begin() + static_cast<std::ptrdiff_t>(digital_from), chars.end());
  std::size_t count = 0;
  for (const std::vector<OcrChar>& line : reading->upright.page.lines) {
    bool line_started = false;
    for (std::size_t from = 0; from < line.size();) {
      if (base::is_white_space(line[from].ch) || line[from].ch < 0x20) {
        ++from;
        continue;
      }
      std::size_t to = from;
      bool outside = false;
      for (; to < line.size() && !base::is_white_space(line[to].ch) && line[to].ch >= 0x20; ++to) {
        outside = outside || !under_digital(reading->points(line[to]), digital);
      }
      if (outside) {
        append_char(text, line_started ? U' ' : U'\n');
        line_started = true;
        for (std::size_t k = from; k < to; ++k) {
          const std::size_t start = text.size();
          append_char(text, line[k].ch);
          chars.push_back({start, text.size(), index, reading->points(line[k])});
          ++count;
        }
      }
      from = to;
    }
  }
  return count;
}

}  // namespace

base::Result<OcrPageText> ocr_pdf_page(const PdfDocument& doc, const LoadedPage& page, std::size_t index,
                                       const PageOcr& ocr, std::string& text, std::vector<PdfChar>& chars,
                                       const OcrDrawing& drawing) {
  base::Result<PageReading> reading = read_drawn_page(doc, page, index, ocr, {}, drawing);
  if (!reading) return fail(reading.error());
  const std::vector<std::vector<OcrChar>>& lines = reading->upright.page.lines;
  OcrPageText read{0, reading->upright.reads_as_text};
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l > 0) append_char(text, U'\n');
    for (const OcrChar& c : lines[l]) {
      const std::size_t start = text.size();
      // Lines are ours to break: a recognised control is a space.
      const char32_t ch = c.ch < 0x20 ? U' ' : c.ch;
      append_char(text, ch);
      if (base::is_white_space(ch)) continue;
      chars.push_back({start, text.size(), index, reading->points(c)});
      ++read.count;
    }
  }
  return read;
}

base::Result<PdfHandler> open_pdf(std::string_view bytes, OutputMode mode, const PageOcr* ocr) {
  const base::Result<const Pdfium*> loaded = load_pdfium();
  if (!loaded) return fail(loaded.error());
  const Pdfium& lib = **loaded;

  PdfContent c;
  // The document's text is zeroed on every way out; on success it has
  // moved into the handler, which zeroes it in its turn.
  const base::WipeOnExit wipe_text(c.text);
  c.mode = mode;
  c.pdf_bytes.assign(bytes);
  base::Result<PdfDocument> doc = PdfDocument::load(lib, bytes);
  if (!doc) return fail(doc.error());
  // The engine is asked for at the first page that needs it: a document
  // whose pages all have text never loads the models.
  std::optional<bool> ocr_ready;
  const auto can_ocr = [&] {
    if (!ocr_ready) ocr_ready = ocr != nullptr && ocr->available().ok();
    return *ocr_ready;
  };

  WalkLists lists;
  const int count = lib.call(&PdfiumApi::FPDF_GetPageCount, doc->get());
  lists.page_count = count > 0 ? static_cast<std::size_t>(count) : 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t index = static_cast<std::size_t>(i);
    LoadedPage page = load_flattened_page(*doc, i);
    if (!page.page) {
      lists.first_unread = index + 1;
      break;
    }
    if (page.text_objects > kMaxPageTextObjects) {
      return fail(too_complex(index + 1, kMaxPageTextObjects, "blocchi di testo"));
    }
    if (page.flatten_failed) lists.unflattened.push_back(index + 1);
    if (page.unseen_annotations) lists.unseen.push_back(index + 1);
    if (i > 0) base::append_wiping(c.text, "\n\n");
    const std::size_t text_start = c.text.size();
    const std::size_t chars_start = c.chars.size();
    base::Result<std::vector<LayerChar>> layer = read_layer(lib, page.page.get(), index + 1);
    if (!layer) return fail(layer.error());
    std::size_t visible = append_layer_text(*layer, index, c.text, c.chars);
    base::wipe(*layer);
    bool readable = visible >= kMinVisible &&
                    is_legible(std::string_view(c.text).substr(text_start));
    bool text_only = false;
    if (!readable) {
      // A page without text, or with text that does not read as text.
      const bool illegible = visible >= kMinVisible;
      if (can_ocr()) {
        std::string digital_text = c.text.substr(text_start);
        std::vector<PdfChar> digital_chars(c.chars.begin() + static_cast<std::ptrdiff_t>(chars_start),
                                           c.chars.end());
        base::WipeOnExit wipe_digital(digital_text);
        c.text.resize(text_start);
        c.chars.resize(chars_start);
        base::Result<OcrPageText> recognised = ocr_pdf_page(*doc, page, index, *ocr, c.text, c.chars);
        if (!recognised) return fail(recognised.error());
        // Recognised text counts only when it reads as text in some turn
        // of the page: OCR of a picture on its side makes scattered marks.
        const bool reads = recognised->count >= kMinVisible && recognised->reads_as_text;
        if (illegible && !reads) {
          // Nothing readable recognised to replace the digital text: it
          // stays, still unreadable.
          c.text.resize(text_start);
          base::append_wiping(c.text, digital_text);
          c.chars.resize(chars_start);
          c.chars.insert(c.chars.end(), digital_chars.begin(), digital_chars.end());
        } else {
          visible = recognised->count;
          if (visible > 0) lists.ocr.push_back(index + 1);
          if (illegible) lists.illegible.push_back(index + 1);
          readable = reads;
        }
      }
      if (!readable) lists.unreadable.push_back(index + 1);
    } else if (std::vector<PdfBox> pictures = picture_boxes(lib, page.page.get()); pictures.empty()) {
      text_only = !page.flatten_failed;
    } else {
      // Pictures on a page with text (a scanned signature, a pasted
      // identity card) show what the text layer does not hold.
      if (can_ocr()) {
        base::Result<std::size_t> seen =
            read_page_pictures(*doc, page, index, *ocr, pictures, chars_start, c.text, c.chars);
        if (!seen) return fail(seen.error());
        if (*seen > 0) lists.ocr.push_back(index + 1);
      } else {
        lists.pictures_unread.push_back(index + 1);
      }
    }
    c.pages.push_back({text_start, lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.page.get()),
                       lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.page.get()), readable, text_only});
  }
  if (c.pages.empty()) return fail("PDF senza pagine");
  c.notes = build_notes(mode, lists);
  return PdfHandler(std::move(c), ocr);
}

PdfHandler::PdfHandler(PdfContent content, const PageOcr* ocr)
    : c_(std::move(content)), ocr_(ocr), covered_(std::make_unique<Covered>()) {}

PdfHandler::~PdfHandler() { base::wipe(c_.text); }

std::string_view PdfHandler::format() const {
  switch (c_.mode) {
    case OutputMode::Docx:
      return "docx";
    case OutputMode::RedactedPdf:
      return "pdf";
    case OutputMode::Text:
      break;
  }
  return "txt";
}

base::Result<std::string> PdfHandler::write_output(
    const std::vector<document::Replacement>& replacements) const {
  if (c_.mode == OutputMode::RedactedPdf) {
    base::Result<std::string> pdf = write_redacted_pdf(c_, replacements);
    if (pdf) {
      std::vector<std::vector<PdfBox>> boxes;
      for (const std::vector<RedactionBox>& page : redaction_boxes(c_.chars, replacements, c_.pages.size())) {
        boxes.emplace_back();
        for (const RedactionBox& r : page) boxes.back().push_back(r.box);
      }
      std::vector<TextRange> replaced;
      replaced.reserve(replacements.size());
      for (const document::Replacement& r : replacements) {
        if (r.start < r.end) replaced.push_back({static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.end)});
      }
      std::sort(replaced.begin(), replaced.end(),
                [](const TextRange& a, const TextRange& b) { return a.start < b.start; });
      // Overlapping stretches become one.
      std::vector<TextRange> disjoint;
      for (const TextRange& r : replaced) {
        if (!disjoint.empty() && r.start <= disjoint.back().end) {
          disjoint.back().end = std::max(disjoint.back().end, r.end);
        } else {
          disjoint.push_back(r);
        }
      }
      const std::lock_guard<std::mutex> lock(covered_->mutex);
      covered_->written = base::blake2b(*pdf);
      covered_->boxes = std::move(boxes);
      covered_->replaced = std::move(disjoint);
    }
    return pdf;
  }
  std::string masked = document::apply_replacements(c_.text, replacements);
  if (c_.mode == OutputMode::Text) return masked;
  base::WipeOnExit wipe_masked(masked);
  return write_text_docx(reflow_paragraphs(masked));
}

base::Result<std::vector<document::OutputText>> PdfHandler::output_texts(std::string_view bytes) const {
  switch (c_.mode) {
    case OutputMode::Docx:
      return package_texts(bytes, {"word/document.xml"});
    case OutputMode::RedactedPdf: {
      std::vector<WrittenPage> written;
      const base::OnExit wipe_known([&written] {
        for (WrittenPage& p : written) base::wipe(p.known_text);
      });
      std::vector<TextRange> replaced;
      {
        const std::lock_guard<std::mutex> lock(covered_->mutex);
        if (base::blake2b(bytes) == covered_->written) {
          for (const std::vector<PdfBox>& boxes : covered_->boxes) written.push_back({boxes, {}, {}});
          replaced = covered_->replaced;
        }
      }
      // Only the file this handler wrote is known: its pages are the
      // source's pages, in order.
      for (std::size_t i = 0; i < written.size() && i < c_.pages.size(); ++i) {
        if (c_.pages[i].text_only) add_known_text(c_.text, c_.chars, i, replaced, written[i]);
      }
      return redacted_output_texts(bytes, ocr_, written);
    }
    case OutputMode::Text:
      break;
  }
  // The bytes as UTF-8, U+FFFD for every invalid sequence.
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const base::Utf8Char c = base::decode_utf8(bytes, pos);
    base::append_utf8(text, c.cp);
    pos += c.len;
  }
  std::vector<document::OutputText> texts;
  texts.push_back({std::move(text), "testo", true});
  return texts;
}

}  // namespace corvane::io
