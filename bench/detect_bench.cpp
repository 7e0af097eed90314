// Detection benchmarks on generated input. The pattern stage over ~1 MB of
// Italian-like text is set against one plain scan of the same text with a
// single trivial pattern: the ratio of the two throughputs shows how far the
// stage is from the cost of one regex pass. Hostile lines of growing length
// go through every built-in rule; their time per byte must stay flat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/regex.h"
#include "detect/patterns.h"
#include "detect_corpus.h"

namespace {

using corvane::base::Regex;
using corvane::detect::builtin_pattern_rules;
using corvane::detect::detect_patterns;
using corvane::detect::Finding;
using corvane::detect::PatternRule;

const std::string& corpus() {
  static const std::string text = corvane::bench::detect_corpus();
  return text;
}

void BM_PatternStage(benchmark::State& state) {
  const std::string& text = corpus();
  builtin_pattern_rules();  // compiled outside the timing
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<Finding> out;
    detect_patterns(text, out);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_PatternStage)->Unit(benchmark::kMillisecond);

void BM_PlainScan(benchmark::State& state) {
  const std::string& text = corpus();
  static const Regex digits = Regex::must("\\d+");
  std::size_t found = 0;
  for (auto _ : state) {
    const auto matches = digits.find_all(text);
    found = matches.size();
    benchmark::DoNotOptimize(matches.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

// The three classic lines, then two that stress the e-mail and IBAN searches.
constexpr const char* kHostileUnits[] = {"A", "a.", "A'", "a@", "AB12 "};

// All eleven rules over one hostile line; range(0) picks the line, range(1)
// its length in bytes.
void BM_HostileLine(benchmark::State& state) {
  const std::string text = corvane::bench::hostile_line(kHostileUnits[state.range(0)],
                                                        static_cast<std::size_t>(state.range(1)));
  state.SetLabel(kHostileUnits[state.range(0)]);
  builtin_pattern_rules();
  for (auto _ : state) {
    std::vector<Finding> out;
    detect_patterns(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_HostileLine)
    ->ArgsProduct({{0}, {1 << 19, 1 << 20, 1 << 21, 1 << 22}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLine)
    ->ArgsProduct({{1}, {1 << 19, 1 << 20, 1 << 21, 1 << 22}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLine)
    ->ArgsProduct({{2}, {1 << 19, 1 << 20, 1 << 21, 1 << 22}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLine)
    ->ArgsProduct({{3}, {1 << 19, 1 << 20, 1 << 21, 1 << 22}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLine)
    ->ArgsProduct({{4}, {1 << 19, 1 << 20, 1 << 21, 1 << 22}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// One rule over a 4 MB hostile line: range(0) the rule, range(1) the line.
void BM_HostileRule(benchmark::State& state) {
  const std::string text = corvane::bench::hostile_line(kHostileUnits[state.range(1)], 1 << 22);
  const PatternRule& rule = builtin_pattern_rules()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(rule.name) + " " + kHostileUnits[state.range(1)]);
  for (auto _ : state) {
    std::vector<Finding> out;
    detect_patterns(std::span<const PatternRule>(&rule, 1), text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostileRule)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The e-mail rule as built in (searched from "@" to "@") against the same
// expression through the plain iteration (a no-op group defeats the special
// search), on a short "a.a.a..." line where the plain one goes quadratic and
// on the corpus. range(0): 0 built-in, 1 plain; range(1): 0 line, 1 corpus.
void BM_EmailSearch(benchmark::State& state) {
  static const std::string line = corvane::bench::hostile_line("a.", 1 << 14);
  const std::string& text = state.range(1) == 0 ? line : corpus();
  PatternRule rule = builtin_pattern_rules()[5];
  if (state.range(0) == 1) {
    rule.regex = Regex::must("(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b(?:)");
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "built-in" : "plain") +
                 (state.range(1) == 0 ? " a.a.a" : " corpus"));
  for (auto _ : state) {
    std::vector<Finding> out;
    detect_patterns(std::span<const PatternRule>(&rule, 1), text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EmailSearch)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
