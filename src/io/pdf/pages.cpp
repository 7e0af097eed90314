#include "io/pdf/pages.h"

#include <algorithm>

namespace corvane::io {

namespace {

using base::fail;

PdfBox normalized(float a, float b, float c, float d) {
  return {std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

// Whether a shown form field with a value, or a shown FreeText comment with
// text, has no normal appearance: flattening and drawing skip it.
bool has_unseen_annotations(const PdfDocument& doc, FPDF_PAGE page) {
  const Pdfium& lib = doc.lib();
  // Lengths are in bytes of UTF-16 with the final NUL: 2 for an empty text.
  constexpr unsigned long kEmpty = 2;
  const int n = lib.call(&PdfiumApi::FPDFPage_GetAnnotCount, page);
  for (int i = 0; i < n; ++i) {
    const AnnotationHandle annot(lib, lib.call(&PdfiumApi::FPDFPage_GetAnnot, page, i));
    if (!annot) continue;
    const int subtype = lib.call(&PdfiumApi::FPDFAnnot_GetSubtype, annot.get());
    if (subtype != kAnnotFreeText && subtype != kAnnotWidget) continue;
    if (lib.call(&PdfiumApi::FPDFAnnot_GetFlags, annot.get()) & (kAnnotFlagHidden | kAnnotFlagNoView)) {
      continue;
    }
    if (lib.call(&PdfiumApi::FPDFAnnot_GetAP, annot.get(), kAppearanceNormal,
                 static_cast<unsigned short*>(nullptr), 0ul) > kEmpty) {
      continue;
    }
    const unsigned long text =
        subtype == kAnnotFreeText
            ? lib.call(&PdfiumApi::FPDFAnnot_GetStringValue, annot.get(),
                       static_cast<FPDF_BYTESTRING>("Contents"), static_cast<unsigned short*>(nullptr), 0ul)
            : lib.call(&PdfiumApi::FPDFAnnot_GetFormFieldValue, doc.form(), annot.get(),
                       static_cast<unsigned short*>(nullptr), 0ul);
    if (text > kEmpty) return true;
  }
  return false;
}

// The text objects of a loaded page, those inside its form XObjects
// included, counted up to just past `limit` (the walk stops there).
std::size_t count_text_objects(const Pdfium& lib, FPDF_PAGE page, std::size_t limit) {
  std::size_t texts = 0;
  // Form XObjects still to walk; the library bounds how deeply they nest.
  std::vector<FPDF_PAGEOBJECT> forms;
  const auto visit = [&](FPDF_PAGEOBJECT object) {
    const int type = lib.call(&PdfiumApi::FPDFPageObj_GetType, object);
    if (type == kPageObjectText) ++texts;
    if (type == kPageObjectForm) forms.push_back(object);
  };
  const int top = lib.call(&PdfiumApi::FPDFPage_CountObjects, page);
  for (int i = 0; i < top && texts <= limit; ++i) {
    if (FPDF_PAGEOBJECT object = lib.call(&PdfiumApi::FPDFPage_GetObject, page, i)) visit(object);
  }
  while (!forms.empty() && texts <= limit) {
    FPDF_PAGEOBJECT form = forms.back();
    forms.pop_back();
    const int n = lib.call(&PdfiumApi::FPDFFormObj_CountObjects, form);
    for (int i = 0; i < n && texts <= limit; ++i) {
      if (FPDF_PAGEOBJECT object = lib.call(&PdfiumApi::FPDFFormObj_GetObject, form,
                                            static_cast<unsigned long>(i))) {
        visit(object);
      }
    }
  }
  return texts;
}

// Whether a form XObject holds a picture, at any depth.
bool form_holds_picture(const Pdfium& lib, FPDF_PAGEOBJECT form) {
  std::vector<FPDF_PAGEOBJECT> forms{form};
  while (!forms.empty()) {
    FPDF_PAGEOBJECT f = forms.back();
    forms.pop_back();
    const int n = lib.call(&PdfiumApi::FPDFFormObj_CountObjects, f);
    for (int i = 0; i < n; ++i) {
      FPDF_PAGEOBJECT object = lib.call(&PdfiumApi::FPDFFormObj_GetObject, f, static_cast<unsigned long>(i));
      if (!object) continue;
      const int type = lib.call(&PdfiumApi::FPDFPageObj_GetType, object);
      if (type == kPageObjectImage) return true;
      if (type == kPageObjectForm) forms.push_back(object);
    }
  }
  return false;
}

}  // namespace

std::vector<PdfBox> picture_boxes(const Pdfium& lib, FPDF_PAGE page) {
  // Below this a picture cannot show a letter OCR could read.
  constexpr float kSmallestSide = 4.0f;
  const PageFrame frame = page_frame(lib, page);
  const float width = lib.call(&PdfiumApi::FPDF_GetPageWidthF, page);
  const float height = lib.call(&PdfiumApi::FPDF_GetPageHeightF, page);
  std::vector<PdfBox> boxes;
  const int n = lib.call(&PdfiumApi::FPDFPage_CountObjects, page);
  for (int i = 0; i < n; ++i) {
    FPDF_PAGEOBJECT object = lib.call(&PdfiumApi::FPDFPage_GetObject, page, i);
    if (!object) continue;
    const int type = lib.call(&PdfiumApi::FPDFPageObj_GetType, object);
    if (type != kPageObjectImage && !(type == kPageObjectForm && form_holds_picture(lib, object))) continue;
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!lib.call(&PdfiumApi::FPDFPageObj_GetBounds, object, &left, &bottom, &right, &top)) continue;
    PdfBox shown = to_displayed(frame, normalized(left, bottom, right, top));
    shown = {std::max(shown.left, 0.0f), std::max(shown.bottom, 0.0f), std::min(shown.right, width),
             std::min(shown.top, height)};
    // Also false for NaN sides.
    if (shown.right - shown.left >= kSmallestSide && shown.top - shown.bottom >= kSmallestSide) {
      boxes.push_back(shown);
    }
  }
  return boxes;
}

LoadedPage load_flattened_page(const PdfDocument& doc, int index) {
  const Pdfium& lib = doc.lib();
  LoadedPage loaded;
  loaded.page = PageHandle(lib, lib.call(&PdfiumApi::FPDF_LoadPage, doc.get(), index));
  if (!loaded.page) return loaded;
  FPDF_PAGE page = loaded.page.get();
  loaded.text_objects = count_text_objects(lib, page, kMaxPageTextObjects);
  // Flattening reads the whole content again, at the cost of loading it: a
  // page without annotations has nothing to flatten, one past the budget
  // is refused by its reader anyway.
  if (loaded.text_objects > kMaxPageTextObjects ||
      lib.call(&PdfiumApi::FPDFPage_GetAnnotCount, page) <= 0) {
    return loaded;
  }
  loaded.unseen_annotations = has_unseen_annotations(doc, page);
  FS_RECTF shown{};
  const bool has_box = lib.call(&PdfiumApi::FPDF_GetPageBoundingBox, page, &shown);
  const int flattened = lib.call(&PdfiumApi::FPDFPage_Flatten, page, kFlattenForDisplay);
  if (flattened == kFlattenFailed) {
    loaded.flatten_failed = true;
  } else if (flattened == kFlattenDone) {
    // Flattening writes media and crop boxes into the page taken from the
    // page's own entries only: boxes inherited from the page tree are lost
    // and the page would change size. The area shown before becomes both.
    if (has_box) {
      const PdfBox b = normalized(shown.left, shown.top, shown.right, shown.bottom);
      lib.call(&PdfiumApi::FPDFPage_SetMediaBox, page, b.left, b.bottom, b.right, b.top);
      lib.call(&PdfiumApi::FPDFPage_SetCropBox, page, b.left, b.bottom, b.right, b.top);
    }
    // The loaded page still holds its old content and annotations.
    loaded.page.reset();
    loaded.page = PageHandle(lib, lib.call(&PdfiumApi::FPDF_LoadPage, doc.get(), index));
    // The annotations' drawings are now content of the page.
    if (loaded.page) loaded.text_objects = count_text_objects(lib, loaded.page.get(), kMaxPageTextObjects);
  }
  return loaded;
}

PageFrame page_frame(const Pdfium& lib, FPDF_PAGE page) {
  // The area the library shows: the crop box within the media box, both
  // possibly inherited from the page tree; US Letter when it has none.
  FS_RECTF r{0.0f, 792.0f, 612.0f, 0.0f};
  lib.call(&PdfiumApi::FPDF_GetPageBoundingBox, page, &r);
  const int rotation = lib.call(&PdfiumApi::FPDFPage_GetRotation, page);
  return {normalized(r.left, r.top, r.right, r.bottom), (rotation >= 0 && rotation <= 3) ? rotation : 0};
}

base::Result<PageRaster> render_page(const PdfDocument& doc, FPDF_PAGE page, PixelSize size,
                                     bool draw_forms, PageRaster reuse) {
  const Pdfium& lib = doc.lib();
  PageRaster picture = std::move(reuse);
  picture.size = size;
  const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
  // Every byte is drawn over: no need to clear what an earlier page left.
  picture.bgra.resize(stride * static_cast<std::size_t>(size.height));

  BitmapHandle bitmap(lib, lib.call(&PdfiumApi::FPDFBitmap_CreateEx, size.width, size.height,
                                    kBitmapBgra, static_cast<void*>(picture.bgra.data()),
                                    static_cast<int>(stride)));
  if (!bitmap) return fail(pdf_error_text(binding_failure("immagine della pagina non creata")));
  if (!lib.call(&PdfiumApi::FPDFBitmap_FillRect, bitmap.get(), 0, 0, size.width, size.height,
                FPDF_DWORD{0xFFFFFFFF})) {
    return fail(pdf_error_text(binding_failure("immagine della pagina non preparata")));
  }
  lib.call(&PdfiumApi::FPDF_RenderPageBitmap, bitmap.get(), page, 0, 0, size.width, size.height, 0, 0);
  if (draw_forms && doc.has_form()) {
    lib.call(&PdfiumApi::FPDF_SetFormFieldHighlightColor, doc.form(), kFormFieldAll, 0xFFFFFFul);
    lib.call(&PdfiumApi::FPDF_SetFormFieldHighlightAlpha, doc.form(), static_cast<unsigned char>(0));
    lib.call(&PdfiumApi::FPDF_FFLDraw, doc.form(), bitmap.get(), page, 0, 0, size.width, size.height,
             0, 0);
  }

  const int w = lib.call(&PdfiumApi::FPDFBitmap_GetWidth, bitmap.get());
  const int h = lib.call(&PdfiumApi::FPDFBitmap_GetHeight, bitmap.get());
  const int format = lib.call(&PdfiumApi::FPDFBitmap_GetFormat, bitmap.get());
  const int got_stride = lib.call(&PdfiumApi::FPDFBitmap_GetStride, bitmap.get());
  const auto* buffer = static_cast<const std::uint8_t*>(lib.call(&PdfiumApi::FPDFBitmap_GetBuffer, bitmap.get()));
  if (format != kBitmapBgra && format != kBitmapBgrx) {
    PdfFailure f;
    f.kind = PdfFailure::Kind::BitmapFormat;
    f.description = "formato dei pixel " + std::to_string(format);
    return fail(pdf_error_text(f));
  }
  // The library drew into our own buffer, which is what we read.
  if (w != size.width || h != size.height || buffer != picture.bgra.data() ||
      static_cast<std::size_t>(got_stride) != stride) {
    return fail(pdf_error_text(binding_failure("immagine della pagina non leggibile")));
  }
  return picture;
}

Raster to_rgb(const PageRaster& picture) {
  Raster rgb;
  rgb.width = static_cast<std::uint32_t>(picture.size.width);
  rgb.height = static_cast<std::uint32_t>(picture.size.height);
  rgb.channels = 3;
  const std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
  rgb.pixels.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    rgb.pixels[i * 3 + 0] = picture.bgra[i * 4 + 2];
    rgb.pixels[i * 3 + 1] = picture.bgra[i * 4 + 1];
    rgb.pixels[i * 3 + 2] = picture.bgra[i * 4 + 0];
  }
  return rgb;
}

}  // namespace corvane::io
