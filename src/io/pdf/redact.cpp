#include "io/pdf/redact.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/pdf/pages.h"
#include "io/pdf/pdfium.h"

namespace corvane::io {

namespace {

using base::fail;

// Line boxes: a character joins the current one when the bottoms differ by
// less than this share of its height (at least kMinHeight).
constexpr float kLineTolerance = 0.6f;
constexpr float kMinHeight = 1.0f;
// Margin added on all four sides, as a share of the line box's height.
constexpr float kMargin = 0.18f;
// The picture: 2 pixels per point (144 dpi).
constexpr float kPixelsPerPoint = 2.0f;
constexpr int kPdf17 = 17;
// A page without readable text is redrawn only when its picture shows
// nothing: every channel of every pixel within this of white.
constexpr std::uint8_t kBlankTolerance = 8;

struct LineBox {
  std::size_t page = 0;
  PdfBox box;
};

base::Error step_failed(const std::string& what) {
  return fail(pdf_error_text(binding_failure(what)));
}

// The label of a box as one text object, white, placed on the box.
base::Status place_label(const PdfDocument& out, FPDF_FONT font, FPDF_PAGE page,
                         const RedactionBox& r) {
  const Pdfium& lib = out.lib();
  const float h = r.box.top - r.box.bottom;
  const float w = r.box.right - r.box.left;
  const float size = label_size(w, h, base::char_count(r.label));
  PageObjectHandle text(lib, lib.call(&PdfiumApi::FPDFPageObj_CreateTextObj, out.get(), font, size));
  if (!text) return step_failed("etichetta non creata");
  const std::vector<unsigned short> wide = to_wide(r.label);
  if (!lib.call(&PdfiumApi::FPDFText_SetText, text.get(), wide.data())) {
    return step_failed("testo dell'etichetta non impostato");
  }
  if (!lib.call(&PdfiumApi::FPDFPageObj_SetFillColor, text.get(), 255u, 255u, 255u, 255u)) {
    return step_failed("colore dell'etichetta non impostato");
  }
  lib.call(&PdfiumApi::FPDFPageObj_Transform, text.get(), 1.0, 0.0, 0.0, 1.0,
           static_cast<double>(r.box.left + 0.08f * h), static_cast<double>(r.box.bottom + 0.25f * h));
  lib.call(&PdfiumApi::FPDFPage_InsertObject, page, text.release());
  if (!lib.call(&PdfiumApi::FPDFPage_GenerateContent, page)) {
    return step_failed("contenuto della pagina non generato");
  }
  return {};
}

// The painted picture as the only image of `page`, covering it: handed over
// as 3-byte BGR, so the image carries no soft mask.
base::Status place_picture(const PdfDocument& out, FPDF_PAGE page, const PageRaster& picture,
                           base::Wiped<std::vector<std::uint8_t>>& bgr, float width, float height) {
  const Pdfium& lib = out.lib();
  const std::size_t w = static_cast<std::size_t>(picture.size.width);
  const std::size_t h = static_cast<std::size_t>(picture.size.height);
  const std::size_t stride = (w * 3 + 3) & ~std::size_t{3};
  bgr.resize(stride * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = &picture.bgra[y * w * 4];
    std::uint8_t* dst = &bgr[y * stride];
    for (std::size_t x = 0; x < w; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  BitmapHandle bitmap(lib, lib.call(&PdfiumApi::FPDFBitmap_CreateEx, picture.size.width,
                                    picture.size.height, kBitmapBgr, static_cast<void*>(bgr.data()),
                                    static_cast<int>(stride)));
  if (!bitmap) return step_failed("immagine della pagina non creata");
  PageObjectHandle image(lib, lib.call(&PdfiumApi::FPDFPageObj_NewImageObj, out.get()));
  if (!image) return step_failed("oggetto immagine non creato");
  FPDF_PAGE pages[] = {page};
  if (!lib.call(&PdfiumApi::FPDFImageObj_SetBitmap, pages, 1, image.get(), bitmap.get())) {
    return step_failed("immagine della pagina non impostata");
  }
  lib.call(&PdfiumApi::FPDFPageObj_Transform, image.get(), static_cast<double>(width), 0.0, 0.0,
           static_cast<double>(height), 0.0, 0.0);
  lib.call(&PdfiumApi::FPDFPage_InsertObject, page, image.release());
  if (!lib.call(&PdfiumApi::FPDFPage_GenerateContent, page)) {
    return step_failed("contenuto della pagina non generato");
  }
  return {};
}

std::string unreadable_page(std::size_t i) {
  return "la pagina " + std::to_string(i + 1) +
         " non contiene testo leggibile (né digitale né riconosciuto con OCR): il PDF oscurato "
         "non sarebbe sicuro. Usa l'uscita DOCX o solo testo.";
}

// Whether the picture is all background: nothing drawn that a box could
// have to cover.
bool shows_nothing(const PageRaster& picture) {
  constexpr std::uint8_t faintest = 255 - kBlankTolerance;
  return std::all_of(picture.bgra.begin(), picture.bgra.end(),
                     [](std::uint8_t v) { return v >= faintest; });
}

// Paints every box of a page opaque black into its picture.
void paint_boxes(PageRaster& picture, const std::vector<RedactionBox>& boxes, float page_height,
                 float sx, float sy) {
  const auto w = static_cast<std::uint32_t>(picture.size.width);
  const auto h = static_cast<std::uint32_t>(picture.size.height);
  for (const RedactionBox& r : boxes) {
    const PixelBox p = pixel_box(r.box, page_height, sx, sy, w, h);
    for (std::uint32_t y = p.y0; y < p.y1; ++y) {
      std::uint8_t* row = &picture.bgra[(static_cast<std::size_t>(y) * w + p.x0) * 4];
      for (std::uint32_t x = p.x0; x < p.x1; ++x, row += 4) {
        row[0] = 0;
        row[1] = 0;
        row[2] = 0;
        row[3] = 255;
      }
    }
  }
}

// The pictures of one page, kept from page to page (fresh memory costs a
// page fault every 4 KiB) and zeroed at the end.
struct PagePictures {
  PageRaster rendered;
  base::Wiped<std::vector<std::uint8_t>> bgr;
};

// Redraws source page `i` as the only page of a new document and gives
// that document's bytes. The library keeps an image it is given raw until
// the document is saved; saved page by page, only one page's raw picture
// is ever held.
base::Result<std::string> redacted_page(const PdfDocument& source, std::size_t i,
                                        const PdfPage& record, const std::vector<RedactionBox>& boxes,
                                        PagePictures& work) {
  const Pdfium& lib = source.lib();
  const LoadedPage page = load_flattened_page(source, static_cast<int>(i));
  if (!page.page) return step_failed("pagina " + std::to_string(i + 1) + " non caricata");
  const float W = record.width;
  const float H = record.height;
  if (!(W > 0.0f && H > 0.0f)) return step_failed("pagina " + std::to_string(i + 1) + " senza dimensioni valide");
  const float lib_width = lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.page.get());
  const float lib_height = lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.page.get());
  const base::Result<PixelSize> size = page_pixel_size(
      lib_width, lib_height, saturating_round<int>(kPixelsPerPoint * W), i + 1);
  if (!size) return step_failed(size.error());
  base::Result<PageRaster> picture = render_page(source, page.page.get(), *size, !page.flatten_failed,
                                                 std::move(work.rendered));
  if (!picture) return fail(picture.error());
  work.rendered = std::move(*picture);
  // A page without readable text has no boxes to place: it can only be
  // redrawn when there is nothing on it (an empty verso).
  if (!record.readable && !shows_nothing(work.rendered)) return fail(unreadable_page(i));
  const float sx = static_cast<float>(size->width) / W;
  const float sy = static_cast<float>(size->height) / H;
  paint_boxes(work.rendered, boxes, H, sx, sy);

  base::Result<PdfDocument> out = PdfDocument::create(lib);
  if (!out) return fail(out.error());
  const FontHandle font(lib, lib.call(&PdfiumApi::FPDFText_LoadStandardFont, out->get(),
                                      static_cast<FPDF_BYTESTRING>("Helvetica-Bold")));
  if (!font) return step_failed("carattere Helvetica-Bold non caricato");
  {
    const PageHandle target(lib, lib.call(&PdfiumApi::FPDFPage_New, out->get(), 0,
                                          static_cast<double>(W), static_cast<double>(H)));
    if (!target) return step_failed("pagina " + std::to_string(i + 1) + " non aggiunta");
    if (base::Status placed = place_picture(*out, target.get(), work.rendered, work.bgr, W, H);
        !placed) {
      return fail(placed.error());
    }
    for (const RedactionBox& r : boxes) {
      if (r.label.empty()) continue;
      if (base::Status s = place_label(*out, font.get(), target.get(), r); !s) return fail(s.error());
    }
  }
  return save_pdf(*out);
}

// Pages are counted from 1, as a viewer shows them.
std::string page_place(int index) { return "pagina " + std::to_string(index + 1); }

}  // namespace

std::vector<std::vector<RedactionBox>> redaction_boxes(
    const std::vector<PdfChar>& chars, const std::vector<document::Replacement>& replacements,
    std::size_t page_count) {
  std::vector<std::vector<RedactionBox>> pages(page_count);
  for (const document::Replacement& rep : replacements) {
    std::vector<LineBox> lines;
    // chars is in ascending start order: the selected ones are one run.
    auto it = std::lower_bound(chars.begin(), chars.end(), rep.start,
                               [](const PdfChar& c, std::uint64_t start) { return c.start < start; });
    for (; it != chars.end() && it->start < rep.end; ++it) {
      const PdfChar& c = *it;
      if (c.end > rep.end) continue;
      const float ch = std::max(c.box.top - c.box.bottom, kMinHeight);
      if (!lines.empty() && lines.back().page == c.page &&
          std::fabs(lines.back().box.bottom - c.box.bottom) < kLineTolerance * ch) {
        PdfBox& b = lines.back().box;
        b.left = std::min(b.left, c.box.left);
        b.bottom = std::min(b.bottom, c.box.bottom);
        b.right = std::max(b.right, c.box.right);
        b.top = std::max(b.top, c.box.top);
      } else {
        lines.push_back({c.page, c.box});
      }
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const PdfBox& b = lines[k].box;
      const float m = kMargin * (b.top - b.bottom);
      if (lines[k].page >= page_count) continue;
      pages[lines[k].page].push_back(
          {{b.left - m, b.bottom - m, b.right + m, b.top + m}, k == 0 ? std::string(rep.replacement) : std::string()});
    }
  }
  return pages;
}

float label_size(float w, float h, std::size_t characters) {
  const float n = static_cast<float>(std::max<std::size_t>(characters, 1));
  return std::max(3.0f, std::min(0.62f * h, w / (n * 0.62f)));
}

PixelBox pixel_box(const PdfBox& box, float page_height, float sx, float sy, std::uint32_t width,
                   std::uint32_t height) {
  PixelBox p;
  p.x0 = saturating_cast<std::uint32_t>(std::floor(box.left * sx));
  p.y0 = saturating_cast<std::uint32_t>(std::floor((page_height - box.top) * sy));
  p.x1 = std::min(saturating_cast<std::uint32_t>(std::ceil(box.right * sx)), width);
  p.y1 = std::min(saturating_cast<std::uint32_t>(std::ceil((page_height - box.bottom) * sy)), height);
  if (p.x0 >= p.x1 || p.y0 >= p.y1) p = PixelBox{};
  return p;
}

base::Result<std::string> write_redacted_pdf(const PdfContent& source,
                                             const std::vector<document::Replacement>& replacements) {
  const base::Result<const Pdfium*> loaded = load_pdfium();
  if (!loaded) return fail(loaded.error());
  const Pdfium& lib = **loaded;

  base::Result<PdfDocument> in = PdfDocument::load(lib, source.pdf_bytes);
  if (!in) return fail(in.error());
  base::Result<PdfDocument> out = PdfDocument::create(lib);
  if (!out) return fail(out.error());

  const std::vector<std::vector<RedactionBox>> boxes =
      redaction_boxes(source.chars, replacements, source.pages.size());
  const int count = lib.call(&PdfiumApi::FPDF_GetPageCount, in->get());
  // Every page was read at opening, so the counts agree; a document that
  // says otherwise is not redrawn with another page's boxes.
  if (count < 0 || static_cast<std::size_t>(count) != source.pages.size()) {
    return step_failed("il documento ha " + std::to_string(count) + " pagine, ne sono state lette " +
                       std::to_string(source.pages.size()));
  }
  PagePictures work;
  for (std::size_t i = 0; i < source.pages.size(); ++i) {
    base::Result<std::string> one = redacted_page(*in, i, source.pages[i], boxes[i], work);
    if (!one) return fail(one.error());
    const base::OnExit wipe_one([&one] { base::wipe(*one); });
    base::Result<PdfDocument> page_doc = PdfDocument::load(lib, *one);
    if (!page_doc) return fail(page_doc.error());
    const int first = 0;
    if (!lib.call(&PdfiumApi::FPDF_ImportPagesByIndex, out->get(), page_doc->get(), &first, 1ul,
                  static_cast<int>(i))) {
      return step_failed("pagina " + std::to_string(i + 1) + " non aggiunta");
    }
  }
  return save_pdf(*out, kPdf17);
}

std::vector<std::string> uncovered_pieces(std::string_view text, const std::vector<PdfChar>& chars,
                                         const std::vector<PdfBox>& boxes) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  auto cut = [&](std::size_t to) {
    if (to > from) pieces.emplace_back(text.substr(from, to - from));
  };
  for (const PdfChar& c : chars) {
    const bool covered =
        std::any_of(boxes.begin(), boxes.end(), [&](const PdfBox& b) { return middle_inside(c.box, b); });
    if (!covered) continue;
    cut(c.start);
    from = c.end;
  }
  cut(text.size());
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

void add_known_text(std::string_view text, const std::vector<PdfChar>& chars, std::size_t page,
                    const std::vector<TextRange>& replaced, WrittenPage& written) {
  // The document's characters are in page order.
  const auto first = std::partition_point(chars.begin(), chars.end(), [&](const PdfChar& c) { return c.page < page; });
  const auto last = std::partition_point(first, chars.end(), [&](const PdfChar& c) { return c.page == page; });
  const auto is_replaced = [&](std::size_t start, std::size_t end) {
    // The first stretch that ends after `start` is the only one that can
    // overlap [start, end): they are sorted and disjoint.
    const auto r = std::upper_bound(replaced.begin(), replaced.end(), start,
                                    [](std::size_t at, const TextRange& t) { return at < t.end; });
    return r != replaced.end() && r->start < end;
  };
  // The lines OCR still reads: the heights of every replaced character and
  // every box of the page.
  std::vector<std::pair<float, float>> bands;
  for (auto c = first; c != last; ++c) {
    if (is_replaced(c->start, c->end)) bands.emplace_back(c->box.bottom, c->box.top);
  }
  for (const PdfBox& b : written.covered) bands.emplace_back(b.bottom, b.top);
  std::sort(bands.begin(), bands.end());
  std::vector<std::pair<float, float>> merged;
  for (const auto& b : bands) {
    if (!merged.empty() && b.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, b.second);
    } else {
      merged.push_back(b);
    }
  }
  const auto on_a_band = [&](float bottom, float top) {
    const auto m = std::upper_bound(merged.begin(), merged.end(), bottom,
                                    [](float at, const std::pair<float, float>& b) { return at < b.second; });
    return m != merged.end() && m->first < top;
  };
  const auto only_white_space = [&](std::size_t from, std::size_t to) {
    for (std::size_t pos = from; pos < to;) {
      const base::Utf8Char u = base::decode_utf8(text, pos);
      if (!base::is_white_space(u.cp)) return false;
      pos += u.len;
    }
    return true;
  };
  // A known box, cut where it reaches into a band: a letter's descender
  // overhanging the line below is not painted over what is read there.
  const auto add_known_box = [&](const PdfBox& b) {
    float bottom = b.bottom;
    auto m = std::upper_bound(merged.begin(), merged.end(), bottom,
                              [](float at, const std::pair<float, float>& band) { return at < band.second; });
    for (; m != merged.end() && m->first < b.top; ++m) {
      if (m->first > bottom) written.known.push_back({b.left, bottom, b.right, m->first});
      bottom = std::max(bottom, m->second);
    }
    if (bottom < b.top) written.known.push_back({b.left, bottom, b.right, b.top});
  };
  // A line is known as a whole or not at all, so that no value is split
  // between what is read and what is known: nothing of its text is
  // replaced (not even characters without a box), and the height all of
  // its characters share lies on no band.
  const auto line_known = [&](auto begin, auto end) {
    if (is_replaced(begin->start, (end - 1)->end)) return false;
    float bottom = begin->box.bottom;
    float top = begin->box.top;
    for (auto c = begin; c != end; ++c) {
      bottom = std::max(bottom, c->box.bottom);
      top = std::min(top, c->box.top);
    }
    return bottom < top && !on_a_band(bottom - kKnownMargin, top + kKnownMargin);
  };
  // The pieces are found first, then copied into storage of their number:
  // a growing list of texts would leave copies behind in what it frees.
  std::vector<TextRange> pieces;
  bool open = false;
  for (auto line = first; line != last;) {
    // Lines as the boxes take them: the bottoms of neighbours differ by
    // less than kLineTolerance of the height.
    auto end = line + 1;
    for (; end != last; ++end) {
      const float h = std::max(end->box.top - end->box.bottom, kMinHeight);
      if (std::fabs(end->box.bottom - (end - 1)->box.bottom) >= kLineTolerance * h) break;
    }
    if (!line_known(line, end)) {
      open = false;
      line = end;
      continue;
    }
    for (auto c = line; c != end; ++c) {
      add_known_box({c->box.left - kKnownMargin, c->box.bottom - kKnownMargin, c->box.right + kKnownMargin,
                     c->box.top + kKnownMargin});
      if (open && c->start >= pieces.back().end && only_white_space(pieces.back().end, c->start) &&
          !is_replaced(pieces.back().end, c->start)) {
        pieces.back().end = c->end;
      } else {
        pieces.push_back({c->start, c->end});
        open = true;
      }
    }
    line = end;
  }
  written.known_text.reserve(written.known_text.size() + pieces.size());
  for (const TextRange& p : pieces) written.known_text.emplace_back(text.substr(p.start, p.end - p.start));
}

base::Result<std::vector<document::OutputText>> redacted_output_texts(std::string_view bytes, const PageOcr* ocr,
                                                                      const std::vector<WrittenPage>& written) {
  const base::Result<const Pdfium*> loaded = load_pdfium();
  if (!loaded) return fail(loaded.error());
  const Pdfium& lib = **loaded;
  base::Result<PdfDocument> doc = PdfDocument::load(lib, bytes);
  if (!doc) return fail(doc.error());
  const bool ocr_ready = ocr != nullptr && ocr->available().ok();

  std::vector<document::OutputText> texts;
  std::vector<document::OutputText> recognised;
  // Moved-from strings keep short texts in place: all zeroed at the end.
  const base::OnExit wipe_recognised([&recognised] { document::wipe(recognised); });
  const int count = lib.call(&PdfiumApi::FPDF_GetPageCount, doc->get());
  static const WrittenPage kUnknown;
  // Each page is loaded once: its text layer, then what OCR reads on it.
  for (int i = 0; i < count; ++i) {
    const LoadedPage page = load_flattened_page(*doc, i);
    if (!page.page) break;
    if (const TextPageHandle layer(lib, lib.call(&PdfiumApi::FPDFText_LoadPage, page.page.get())); layer) {
      const double w = lib.call(&PdfiumApi::FPDF_GetPageWidthF, page.page.get());
      const double h = lib.call(&PdfiumApi::FPDF_GetPageHeightF, page.page.get());
      const int n = lib.call(&PdfiumApi::FPDFText_GetBoundedText, layer.get(), 0.0, h, w, 0.0,
                             static_cast<unsigned short*>(nullptr), 0);
      std::vector<unsigned short> units(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
      const int got = lib.call(&PdfiumApi::FPDFText_GetBoundedText, layer.get(), 0.0, h, w, 0.0,
                               units.data(), static_cast<int>(units.size()));
      texts.push_back({from_wide(units.data(), static_cast<std::size_t>(std::clamp(got, 0, n))),
                       page_place(i), true});
    }
    if (!ocr_ready) continue;
    const std::size_t index = static_cast<std::size_t>(i);
    const WrittenPage& known = index < written.size() ? written[index] : kUnknown;
    std::string text;
    const base::WipeOnExit wipe_text(text);
    std::vector<PdfChar> chars;
    // The page is a picture of 2 pixels per point: drawn finer, it would
    // only be enlarged.
    const OcrDrawing drawing{kPixelsPerPoint, known.known};
    base::Result<OcrPageText> read = ocr_pdf_page(*doc, page, 0, *ocr, text, chars, drawing);
    if (!read) return fail(read.error());
    std::vector<std::string> pieces = uncovered_pieces(text, chars, known.covered);
    for (std::string& piece : pieces) recognised.push_back({std::move(piece), page_place(i), true});
    base::wipe(pieces);
    for (const std::string& piece : known.known_text) recognised.push_back({piece, page_place(i), true});
  }
  texts.reserve(texts.size() + recognised.size());
  for (document::OutputText& t : recognised) texts.push_back(std::move(t));
  return texts;
}

}  // namespace corvane::io
