// What each rule of the pattern and contextual stages costs on its own: every
// built-in expression alone, all its matches over the ~1 MB detection corpus,
// beside one plain scan of the same text with a trivial expression (the floor
// of any pass over the text). Tells which rules a prefilter pays for.
#include <benchmark/benchmark.h>

#include <string>

#include "base/regex.h"
#include "detect/contextual.h"
#include "detect/patterns.h"
#include "detect_corpus.h"

namespace {

using corvane::base::Regex;

const std::string& corpus() {
  static const std::string text = corvane::bench::detect_corpus();
  return text;
}

void run_all(benchmark::State& state, const Regex& re, std::string_view label) {
  const std::string& text = corpus();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto matches = re.find_all(text);
    found = matches.size();
    benchmark::DoNotOptimize(matches.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["matches"] = static_cast<double>(found);
  state.SetLabel(std::string(label));
}

void BM_PatternRule(benchmark::State& state) {
  const auto& r = corvane::detect::builtin_pattern_rules()[static_cast<std::size_t>(state.range(0))];
  run_all(state, r.regex, r.name);
}
BENCHMARK(BM_PatternRule)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

void BM_ContextRule(benchmark::State& state) {
  const auto& r = corvane::detect::builtin_context_rules()[static_cast<std::size_t>(state.range(0))];
  run_all(state, r.regex, r.name);
}
BENCHMARK(BM_ContextRule)->DenseRange(0, 16)->Unit(benchmark::kMillisecond);

// The floor: one pass of a trivial expression that never matches here.
void BM_PlainPass(benchmark::State& state) {
  static const Regex never = Regex::must("@@");
  run_all(state, never, "@@");
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

}  // namespace
