// OCR of an A4 page of Italian text rendered at 200 dpi with the real models:
// the page read by the product's engine and by engines set up otherwise
// (spinning threads, one line after the other, batched lines), a page taken
// from the page cache against one read, detection alone, and the page at
// 100 dpi (whose small letters take the second, enlarged pass). Then whole
// runs of corvane-host against what Tesseract and poppler's pdftoppm spend
// on the same pictures: the page as a PNG opened and anonymized into text,
// and a digital PDF of ten such pages (each with its own number, so no two
// produced pages are one picture for the page cache) into a redacted PDF.
// The in-process lines give CPU time of the whole process (the runtime's
// threads included); the lines with other programs give the CPU those
// programs used (their "Time" is that CPU).
// Needs the runtime and the models beside the host
// (scripts/scarica_modelli_ocr.py), the PDF library (scripts/scarica_pdfium.py),
// and tesseract with its Italian data and pdftoppm for the comparison lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/io/pdf/image_fixtures.h"
#include "../tests/ocr/letter_page.h"
#include "base/base64.h"
#include "base/json.h"
#include "ocr/model_search.h"
#include "ocr/page_cache.h"
#include "ocr/page_ocr.h"
#include "tools/nm-client/host_process.h"

extern char** environ;

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// The host's build folder, beside this program's.
fs::path host_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "host"; }

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// The engines compared: the product's; the same with the runtime's idle
// threads spinning (its default); every line read by one call after the
// other on one thread; and lines of similar widths batched into calls of up
// to six, each spread over four runtime threads (how lines were read
// before), with and without spinning.
enum Setting : int { kProduct, kSpinning, kLineByLine, kBatched, kBatchedSpinning };
const char* const kSettingNames[] = {"product", "spinning", "line_by_line", "batched", "batched_spinning"};

ocr::EngineSettings settings_of(int which) {
  ocr::EngineSettings s;
  switch (which) {
    case kSpinning:
      s.detection.spin = s.recognition.spin = true;
      break;
    case kLineByLine:
      s.workers = 1;
      break;
    case kBatched:
    case kBatchedSpinning:
      s.workers = 1;
      s.batch = 6;
      s.recognition.intra = ocr::kDetectionThreads;
      s.detection.spin = s.recognition.spin = which == kBatchedSpinning;
      break;
    default:
      break;
  }
  return s;
}

const ocr::OcrEngine& engine(int which = kProduct) {
  static std::map<int, const ocr::OcrEngine*> built;
  auto it = built.find(which);
  if (it != built.end()) return *it->second;
  const fs::path host = host_dir();
  auto rt = ocr::shared_runtime(host / ocr::kOnnxRuntimeFile);
  if (!rt) die(rt.error());
  const fs::path models = host / "models" / "ocr";
  auto e = ocr::OcrEngine::build(*rt, (models / ocr::kDetectionModelFile).string(),
                                 (models / ocr::kRecognitionModelFile).string(), settings_of(which));
  if (!e) die(e.error());
  return *built.emplace(which, e->release()).first->second;
}

const io::Raster& page(double dpi) {
  static std::map<double, io::Raster> pages;
  auto it = pages.find(dpi);
  if (it == pages.end()) {
    auto r = ocr::testing::render_first_page(ocr::testing::letter_pdf(), dpi);
    if (!r) die(r.error());
    it = pages.emplace(dpi, std::move(*r)).first;
  }
  return it->second;
}

std::size_t chars_of(const io::OcrPage& p) {
  std::size_t n = 0;
  for (const auto& line : p.lines) n += line.size();
  return n;
}

void read_pages(benchmark::State& state, const ocr::OcrEngine& e, const io::Raster& p) {
  const double before = peak_rss_mb();
  std::size_t chars = 0;
  for (auto _ : state) {
    auto read = ocr::ocr_page_text(e, p);
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    chars = chars_of(*read);
  }
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_OcrPage(benchmark::State& state) {
  state.SetLabel(kSettingNames[state.range(0)]);
  read_pages(state, engine(static_cast<int>(state.range(0))), page(200.0));
}
BENCHMARK(BM_OcrPage)
    ->ArgName("setting")
    ->DenseRange(kProduct, kBatchedSpinning)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// At 100 dpi the letters are small: the page is read twice, the second time enlarged.
void BM_OcrPageSmallLetters(benchmark::State& state) { read_pages(state, engine(), page(100.0)); }
BENCHMARK(BM_OcrPageSmallLetters)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The page cache: every iteration reads the page into an empty cache (miss),
// or takes it from a cache that holds it (hit).
void BM_OcrPageCache(benchmark::State& state) {
  const bool hit = state.range(0) != 0;
  const io::Raster& p = page(200.0);
  ocr::PageCache cache(ocr::kCachedPages, ocr::kCachedBytes);
  if (hit && !ocr::cached_page_text(engine(), p, cache)) die("page not read");
  for (auto _ : state) {
    if (!hit) {
      state.PauseTiming();
      cache.set_limits(0, 0);
      cache.set_limits(ocr::kCachedPages, ocr::kCachedBytes);
      state.ResumeTiming();
    }
    auto read = ocr::cached_page_text(engine(), p, cache);
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(read->lines.data());
  }
}
BENCHMARK(BM_OcrPageCache)
    ->ArgName("hit")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_DetectWords(benchmark::State& state) {
  const io::Raster& p = page(200.0);
  std::size_t words = 0;
  for (auto _ : state) {
    auto found = engine().detect_words(p);
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    words = found->size();
  }
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_DetectWords)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// --- Whole programs, by the CPU they use. ---

double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// A scratch folder of this run, with the page as a PNG and the ten-page PDF.
struct Inputs {
  fs::path dir;
  std::string png;
  std::string pdf;
  fs::path png_file;
  fs::path pdf_file;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs made;
    made.dir = fs::temp_directory_path() / ("corvane_ocr_bench_" + std::to_string(::getpid()));
    fs::create_directories(made.dir);
    const io::Raster& p = page(200.0);
    made.png = io::fixtures::make_png({p.width, p.height, PNG_COLOR_TYPE_RGB, 8, p.pixels});
    made.pdf = ocr::testing::letter_pdf(10);
    made.png_file = made.dir / "pagina.png";
    made.pdf_file = made.dir / "dieci_pagine.pdf";
    std::ofstream(made.png_file, std::ios::binary) << made.png;
    std::ofstream(made.pdf_file, std::ios::binary) << made.pdf;
    std::atexit([] { fs::remove_all(inputs().dir); });
    return made;
  }();
  return in;
}

// Runs a program with the environment of this one plus `extra`; true when it
// exited with 0.
bool run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings(extra);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends a request and reads replies up to the one that is not a part.
base::Result<base::JsonValue> exchange(nmclient::HostProcess& host, const base::JsonValue& request) {
  if (auto s = host.send_frame(base::write_json(request)); !s) return base::fail(s.error());
  for (;;) {
    auto body = host.receive_frame();
    if (!body) return std::move(body).take_error();
    auto reply = base::parse_json(*body);
    if (!reply) return base::fail(reply.error());
    if (reply->find("part") == nullptr) return std::move(*reply);
  }
}

// `open`, then `anonymize` with the findings as the host proposes them, in
// a host started for the purpose; false when either fails.
bool open_and_anonymize(const std::string& bytes, const std::string& ext) {
  auto host = nmclient::HostProcess::start(CORVANE_HOST_EXE);
  if (!host) return false;
  const std::string data = base::base64_encode(bytes);
  base::JsonObject open;
  open.set("op", base::JsonValue("open"));
  open.set("id", base::JsonValue::u64(1));
  open.set("ext", base::JsonValue(ext));
  open.set("data", base::JsonValue(data));
  auto opened = exchange(*host, base::JsonValue(std::move(open)));
  if (!opened || !opened->find("ok")->as_bool()) return false;
  base::JsonObject review;
  review.set("findings", *opened->find("analysis")->find("findings"));
  base::JsonObject anonymize;
  anonymize.set("op", base::JsonValue("anonymize"));
  anonymize.set("id", base::JsonValue::u64(2));
  anonymize.set("ext", base::JsonValue(ext));
  anonymize.set("data", base::JsonValue(data));
  anonymize.set("request", base::JsonValue(std::move(review)));
  auto done = exchange(*host, base::JsonValue(std::move(anonymize)));
  host->close_input();
  host->wait();
  return done && done->find("ok")->as_bool() && done->find("info")->find("leaks")->as_array().empty();
}

template <class Work>
void child_cpu(benchmark::State& state, Work work) {
  for (auto _ : state) {
    const double before = children_cpu();
    if (!work()) {
      state.SkipWithError("a program failed");
      return;
    }
    state.SetIterationTime(children_cpu() - before);
  }
}

const std::vector<std::string> kOneThread = {"OMP_THREAD_LIMIT=1"};

void BM_HostPngToText(benchmark::State& state) {
  child_cpu(state, [] { return open_and_anonymize(inputs().png, "png:txt"); });
}
BENCHMARK(BM_HostPngToText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TesseractPng(benchmark::State& state) {
  child_cpu(state, [] {
    return run({"tesseract", inputs().png_file.string(), (inputs().dir / "tesseract").string(), "-l", "ita"},
               kOneThread);
  });
}
BENCHMARK(BM_TesseractPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HostDigitalPdfToRedacted(benchmark::State& state) {
  child_cpu(state, [] { return open_and_anonymize(inputs().pdf, "pdf:redacted"); });
}
BENCHMARK(BM_HostDigitalPdfToRedacted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Every page drawn at 144 dpi by pdftoppm, each read by Tesseract.
void BM_PdftoppmTesseract(benchmark::State& state) {
  child_cpu(state, [] {
    const fs::path prefix = inputs().dir / "pagina";
    if (!run({"pdftoppm", "-r", "144", "-png", inputs().pdf_file.string(), prefix.string()})) return false;
    for (int i = 1; i <= 10; ++i) {
      const std::string n = (i < 10 ? "-0" : "-") + std::to_string(i);
      const std::string picture = prefix.string() + n + ".png";
      if (!run({"tesseract", picture, (inputs().dir / "tesseract").string(), "-l", "ita"}, kOneThread)) {
        return false;
      }
    }
    return true;
  });
}
BENCHMARK(BM_PdftoppmTesseract)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
