// The redacted PDF: redrawing a 10-page and a 100-page A4 document (every
// "Mario Rossi" covered), beside drawing the same pages alone at the same
// 2 pixels per point, in the same run. The documents are built here with
// the PDF library (Helvetica lines of Italian text). Counters: time per
// page, and the process's peak resident memory after the run (run one size
// alone to read its own peak):
//   CORVANE_PDFIUM_DIR=build/src/host build/bench/redact_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "io/pdf/pages.h"
#include "io/pdf/pdf_handler.h"
#include "io/pdf/pdfium.h"
#include "io/pdf/redact.h"

namespace {

using namespace corvane;
using io::PdfiumApi;

const io::Pdfium& library() {
  const base::Result<const io::Pdfium*> lib = io::load_pdfium();
  if (!lib) {
    std::fprintf(stderr, "%s\n", lib.error().c_str());
    std::exit(1);
  }
  return **lib;
}

// An A4 document of `pages` pages, 45 lines of text each.
std::string make_document(int pages) {
  const io::Pdfium& lib = library();
  base::Result<io::PdfDocument> doc = io::PdfDocument::create(lib);
  const io::FontHandle font(lib, lib.call(&PdfiumApi::FPDFText_LoadStandardFont, doc->get(),
                                          static_cast<io::FPDF_BYTESTRING>("Helvetica")));
  const char* lines[] = {
      "Il sottoscritto Mario Rossi, nato a Roma il 01/01/1980, dichiara quanto segue.",
      "La pratica numero 4711 e stata trasmessa all'ufficio competente in data odierna.",
      "Si allega la documentazione richiesta dal regolamento comunale vigente.",
  };
  for (int p = 0; p < pages; ++p) {
    io::PageHandle page(lib, lib.call(&PdfiumApi::FPDFPage_New, doc->get(), p, 595.0, 842.0));
    for (int l = 0; l < 45; ++l) {
      io::FPDF_PAGEOBJECT text = lib.call(&PdfiumApi::FPDFPageObj_CreateTextObj, doc->get(), font.get(), 11.0f);
      const std::vector<unsigned short> wide = io::to_wide(lines[l % 3]);
      lib.call(&PdfiumApi::FPDFText_SetText, text, wide.data());
      lib.call(&PdfiumApi::FPDFPageObj_Transform, text, 1.0, 0.0, 0.0, 1.0, 50.0, 800.0 - 17.0 * l);
      lib.call(&PdfiumApi::FPDFPage_InsertObject, page.get(), text);
    }
    lib.call(&PdfiumApi::FPDFPage_GenerateContent, page.get());
  }
  return *io::save_pdf(*doc);
}

const std::string& document_of(int pages) {
  static std::map<int, std::string> cache;
  auto it = cache.find(pages);
  if (it == cache.end()) it = cache.emplace(pages, make_document(pages)).first;
  return it->second;
}

void peak_memory(benchmark::State& state, int pages) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages) * state.iterations(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(pages) * state.iterations());
}

void BM_Redact(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  base::Result<io::PdfHandler> handler =
      io::open_pdf(document_of(pages), document::OutputMode::RedactedPdf, nullptr);
  if (!handler) {
    state.SkipWithError(handler.error().c_str());
    return;
  }
  std::vector<document::Replacement> reps;
  const std::string_view text = handler->text();
  for (std::size_t p = text.find("Mario Rossi"); p != std::string::npos; p = text.find("Mario Rossi", p + 1)) {
    reps.push_back({"[PERSONA_1]", p, p + 11});
  }
  std::size_t output = 0;
  for (auto _ : state) {
    base::Result<std::string> out = handler->write_output(reps);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      break;
    }
    output = out->size();
  }
  state.counters["boxes"] = static_cast<double>(reps.size());
  state.counters["output_MB"] = static_cast<double>(output) / 1e6;
  peak_memory(state, pages);
}
BENCHMARK(BM_Redact)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Drawing the pages alone: load, flatten, render at 2 pixels per point.
void BM_RenderOnly(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const io::Pdfium& lib = library();
  const std::string& bytes = document_of(pages);
  for (auto _ : state) {
    base::Result<io::PdfDocument> doc = io::PdfDocument::load(lib, bytes);
    for (int i = 0; i < pages; ++i) {
      const io::LoadedPage page = io::load_flattened_page(*doc, i);
      const base::Result<io::PixelSize> size = io::page_pixel_size(595.0f, 842.0f, 1190, i + 1);
      base::Result<io::PageRaster> picture = io::render_page(*doc, page.page.get(), *size, true);
      benchmark::DoNotOptimize(picture);
    }
  }
  peak_memory(state, pages);
}
BENCHMARK(BM_RenderOnly)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
