// The CRF person stage over the ~1 MB text of the detection benchmark, in
// tokens per second, set against tokenising the same lines alone: the ratio
// of the two shows what features, emissions and the three passes of decoding
// cost on top of the one pattern scan every line pays.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "detect/crf.h"
#include "detect_corpus.h"

namespace {

using namespace corvane::detect;

const std::string& corpus() {
  static const std::string text = corvane::bench::detect_corpus();
  return text;
}

// Tokens of the corpus, counted once outside any timing.
std::size_t corpus_tokens() {
  static const std::size_t count = [] {
    std::size_t n = 0;
    std::string_view text = corpus();
    std::size_t offset = 0;
    while (offset <= text.size()) {
      std::size_t nl = text.find('\n', offset);
      if (nl == std::string_view::npos) nl = text.size();
      n += crf_tokenize(text.substr(offset, nl - offset)).size();
      offset = nl + 1;
    }
    return n;
  }();
  return count;
}

void BM_CrfStage(benchmark::State& state) {
  const std::string& text = corpus();
  load_crf_model();  // loaded outside the timing
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<Finding> out = detect_persons_crf(text);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens_per_s"] = benchmark::Counter(
      static_cast<double>(corpus_tokens()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_CrfStage)->Unit(benchmark::kMillisecond);

// Baseline: the same lines cut into tokens, nothing decoded.
void BM_CrfTokensOnly(benchmark::State& state) {
  std::string_view text = corpus();
  for (auto _ : state) {
    std::size_t n = 0;
    std::size_t offset = 0;
    while (offset <= text.size()) {
      std::size_t nl = text.find('\n', offset);
      if (nl == std::string_view::npos) nl = text.size();
      n += crf_tokenize(text.substr(offset, nl - offset)).size();
      offset = nl + 1;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens_per_s"] = benchmark::Counter(
      static_cast<double>(corpus_tokens()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CrfTokensOnly)->Unit(benchmark::kMillisecond);

}  // namespace
