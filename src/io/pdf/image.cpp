#include "io/pdf/image.h"

#include <optional>
#include <span>
#include <utility>

#include "base/wipe.h"
#include "io/pdf/image_decode.h"
#include "io/pdf/pdfium.h"

namespace corvane::io {

namespace {

using base::fail;

base::Error failed_step(const char* what) {
  return fail(pdf_error_text(binding_failure(what)));
}

// The library takes 24-bit pixels in blue, green, red order.
void rgb_to_bgr(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
}

// Appends a page the size of the picture and the picture as an image object
// scaled over all of it. The library copies the pixels into the document;
// the raster may be wiped once this returns.
base::Status add_picture_page(const PdfDocument& doc, Raster& picture, int index) {
  const Pdfium& lib = doc.lib();
  const float width = picture_points(picture.width);
  const float height = picture_points(picture.height);
  PageHandle page(lib, lib.call(&PdfiumApi::FPDFPage_New, doc.get(), index, double{width},
                                double{height}));
  if (!page) return failed_step("pagina non creata");

  rgb_to_bgr(picture.pixels);
  BitmapHandle bitmap(lib, lib.call(&PdfiumApi::FPDFBitmap_CreateEx,
                                    static_cast<int>(picture.width),
                                    static_cast<int>(picture.height), kBitmapBgr,
                                    static_cast<void*>(picture.pixels.data()),
                                    static_cast<int>(picture.width * 3)));
  if (!bitmap) return failed_step("immagine non trasferita nella pagina");
  PageObjectHandle image(lib, lib.call(&PdfiumApi::FPDFPageObj_NewImageObj, doc.get()));
  if (!image) return failed_step("oggetto immagine non creato");
  if (!lib.call(&PdfiumApi::FPDFImageObj_SetBitmap, static_cast<FPDF_PAGE*>(nullptr), 0,
                image.get(), bitmap.get())) {
    return failed_step("immagine non trasferita nella pagina");
  }
  // An image object fills the unit square: scaling it by the page size
  // from the origin (the lower-left corner) covers the page.
  const FS_MATRIX cover{width, 0.0f, 0.0f, height, 0.0f, 0.0f};
  if (!lib.call(&PdfiumApi::FPDFPageObj_SetMatrix, image.get(), &cover)) {
    return failed_step("immagine non posizionata nella pagina");
  }
  lib.call(&PdfiumApi::FPDFPage_InsertObject, page.get(), image.release());
  if (!lib.call(&PdfiumApi::FPDFPage_GenerateContent, page.get())) {
    return failed_step("contenuto della pagina non scritto");
  }
  return base::Status::success();
}

}  // namespace

float picture_points(std::uint32_t pixels) {
  return static_cast<float>(pixels) * 72.0f / 200.0f;
}

base::Result<PicturePdf> picture_pdf(std::string_view bytes) {
  // The library is loaded and the document made when the first page is
  // decoded: a picture refused for its size or its damage never loads it.
  std::optional<PdfDocument> doc;
  int pages = 0;
  base::Result<std::vector<std::string>> notes =
      decode_image(bytes, [&doc, &pages](Raster& picture) -> base::Status {
        if (!doc) {
          base::Result<const Pdfium*> lib = load_pdfium();
          if (!lib) return fail(lib.error());
          base::Result<PdfDocument> created = PdfDocument::create(**lib);
          if (!created) return fail(created.error());
          doc.emplace(std::move(*created));
        }
        return add_picture_page(*doc, picture, pages++);
      });
  if (!notes) return std::move(notes).take_error();
  // Every decoder hands over at least one page or fails.
  if (!doc) return fail("immagine non leggibile: nessuna pagina");

  base::Result<std::string> saved = save_pdf(*doc);
  if (!saved) return std::move(saved).take_error();
  return PicturePdf{std::move(*saved), std::move(*notes)};
}

base::Result<PdfHandler> open_image(std::string_view bytes, document::OutputMode mode,
                                    const PageOcr* ocr) {
  base::Result<PicturePdf> pdf = picture_pdf(bytes);
  if (!pdf) return std::move(pdf).take_error();
  // The handler keeps its own copy of the PDF.
  base::WipeOnExit wipe_pdf(pdf->pdf);
  base::Result<PdfHandler> handler = open_pdf(pdf->pdf, mode, ocr);
  if (!handler) return std::move(handler).take_error();
  for (std::string& note : pdf->notes) handler->append_note(std::move(note));
  handler->append_note("Immagine ricodificata: metadati EXIF, posizione GPS e miniature eliminati.");
  return handler;
}

}  // namespace corvane::io
