// The whole-text UTF-8 check that the analysis makes of every document, on
// the generated detection corpus (Italian prose: ASCII with an accented
// letter every few dozen bytes) and on plain ASCII of the same size.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "base/unicode.h"
#include "detect_corpus.h"

namespace {

const std::string& text(int kind) {
  static const std::string corpus = corvane::bench::detect_corpus(1 << 20);
  static const std::string ascii(1 << 20, 'a');
  return kind == 0 ? corpus : ascii;
}

void BM_IsValidUtf8(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::base::is_valid_utf8(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
  state.SetLabel(state.range(0) == 0 ? "corpus" : "ascii");
}
BENCHMARK(BM_IsValidUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
