// Renders the first page of a PDF with the process's PDF library and prints
// a hash of the pixels, so a test can compare renders made in processes that
// were started differently (another FreeType preloaded, for one).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "io/pdf/pdfium.h"

using namespace corvane::io;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  const auto lib = load_pdfium();
  if (!lib) {
    std::fprintf(stderr, "%s\n", lib.error().c_str());
    return 1;
  }
  const Pdfium& pdf = **lib;
  auto doc = PdfDocument::load(pdf, bytes);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().c_str());
    return 1;
  }
  PageHandle page(pdf, pdf.call(&PdfiumApi::FPDF_LoadPage, doc->get(), 0));
  if (!page) return 1;
  const int w = 600;
  const int h = 850;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  BitmapHandle bitmap(pdf, pdf.call(&PdfiumApi::FPDFBitmap_CreateEx, w, h, kBitmapBgra,
                                    static_cast<void*>(pixels.data()), w * 4));
  if (!bitmap) return 1;
  if (!pdf.call(&PdfiumApi::FPDFBitmap_FillRect, bitmap.get(), 0, 0, w, h, 0xFFFFFFFFul)) return 1;
  pdf.call(&PdfiumApi::FPDF_RenderPageBitmap, bitmap.get(), page.get(), 0, 0, w, h, 0, 0);
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::uint8_t b : pixels) hash = (hash ^ b) * 1099511628211ull;
  std::printf("%016llx\n", static_cast<unsigned long long>(hash));
  return 0;
}
