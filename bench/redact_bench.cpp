// The redacted PDF: redrawing a 10-page and a 100-page A4 document (every
// "Mario Rossi" covered), beside drawing the same pages alone at the same
// 2 pixels per point, in the same run; and the 10-page one end to end with
// its read-back by the real OCR (opening, the redacted PDF, what a reader
// could take out of it), CPU of the whole process. The documents are built
// here with the PDF library (Helvetica lines of Italian text). Counters:
// time per page, and the process's peak resident memory after the run (run
// one size alone to read its own peak):
//   CORVANE_PDFIUM_DIR=build/src/host build/bench/redact_bench
// The read-back row needs the runtime and the models beside the host
// (scripts/scarica_modelli_ocr.py).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/pdf/pages.h"
#include "io/pdf/pdf_handler.h"
#include "io/pdf/pdfium.h"
#include "io/pdf/redact.h"
#include "ocr/model_search.h"
#include "ocr/page_ocr.h"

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

// Every "Mario Rossi" of the document's text replaced by one placeholder.
std::vector<document::Replacement> names_replaced(std::string_view text) {
  std::vector<document::Replacement> reps;
  for (std::size_t p = text.find("Mario Rossi"); p != std::string::npos; p = text.find("Mario Rossi", p + 1)) {
    reps.push_back({"[PERSONA_1]", p, p + 11});
  }
  return reps;
}

void BM_Redact(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  base::Result<io::PdfHandler> handler =
      io::open_pdf(document_of(pages), document::OutputMode::RedactedPdf, nullptr);
  if (!handler) {
    state.SkipWithError(handler.error().c_str());
    return;
  }
  const std::vector<document::Replacement> reps = names_replaced(handler->text());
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

// The real engine without the process's page cache, so that every
// iteration reads its pages afresh.
class UncachedOcr final : public io::PageOcr {
 public:
  UncachedOcr() {
    const std::filesystem::path host =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "host";
    auto rt = ocr::shared_runtime(host / ocr::kOnnxRuntimeFile);
    if (!rt) {
      status_ = base::fail(rt.error());
      return;
    }
    const std::filesystem::path models = host / "models" / "ocr";
    auto e = ocr::OcrEngine::build(*rt, (models / ocr::kDetectionModelFile).string(),
                                   (models / ocr::kRecognitionModelFile).string());
    if (!e) {
      status_ = base::fail(e.error());
      return;
    }
    engine_ = std::move(*e);
  }
  base::Status available() const override { return status_; }
  base::Result<io::OcrPage> page_text(const io::Raster& image) const override {
    return ocr::ocr_page_text(*engine_, image);
  }

 private:
  base::Status status_;
  std::unique_ptr<ocr::OcrEngine> engine_;
};

// Opening, the redacted PDF and its read-back, as "anonymize" runs them.
void BM_RedactedWithReadBack(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  static const UncachedOcr ocr;
  if (base::Status s = ocr.available(); !s) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  std::size_t texts = 0;
  for (auto _ : state) {
    base::Result<io::PdfHandler> handler =
        io::open_pdf(document_of(pages), document::OutputMode::RedactedPdf, &ocr);
    if (!handler) {
      state.SkipWithError(handler.error().c_str());
      return;
    }
    const std::vector<document::Replacement> reps = names_replaced(handler->text());
    base::Result<std::string> out = handler->write_output(reps);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    base::Result<std::vector<document::OutputText>> read = handler->output_texts(*out);
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    texts = read->size();
  }
  state.counters["texts"] = static_cast<double>(texts);
  peak_memory(state, pages);
}
BENCHMARK(BM_RedactedWithReadBack)
    ->Arg(10)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
