// OCR of an A4 page of Italian text rendered at 200 dpi with the real models
// (time per page and the process's peak memory), beside detection alone and
// the same page at 100 dpi, whose small letters take the second, enlarged
// pass. Needs the runtime and the models beside the host
// (scripts/scarica_modelli_ocr.py) and the PDF library (scripts/scarica_pdfium.py).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "../tests/ocr/letter_page.h"
#include "base/settings.h"
#include "ocr/model_search.h"
#include "ocr/page_ocr.h"

namespace {

using namespace corvane;

// The host's build folder, beside this program's.
std::filesystem::path host_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "host";
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

const ocr::OcrEngine& engine() {
  static const ocr::OcrEngine* e = [] {
    const std::filesystem::path host = host_dir();
    base::set_runtime_paths((host / "models" / "ocr").string(), host.string());
    auto built = ocr::load_ocr_models();
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().c_str());
      std::exit(1);
    }
    return built->release();
  }();
  return *e;
}

const io::Raster& page(double dpi) {
  static std::map<double, io::Raster> pages;
  auto it = pages.find(dpi);
  if (it == pages.end()) {
    auto r = ocr::testing::render_first_page(ocr::testing::letter_pdf(), dpi);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::exit(1);
    }
    it = pages.emplace(dpi, std::move(*r)).first;
  }
  return it->second;
}

void BM_OcrPage(benchmark::State& state) {
  const ocr::OcrEngine& e = engine();
  const io::Raster& p = page(static_cast<double>(state.range(0)));
  const double before = peak_rss_mb();
  std::size_t chars = 0;
  for (auto _ : state) {
    auto read = ocr::ocr_page_text(e, p);
    if (!read) state.SkipWithError(read.error().c_str());
    chars = 0;
    for (const auto& line : read->lines) chars += line.size();
  }
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_OcrPage)->Arg(200)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DetectWords(benchmark::State& state) {
  const ocr::OcrEngine& e = engine();
  const io::Raster& p = page(200.0);
  std::size_t words = 0;
  for (auto _ : state) {
    auto found = e.detect_words(p);
    if (!found) state.SkipWithError(found.error().c_str());
    words = found->size();
  }
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_DetectWords)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
