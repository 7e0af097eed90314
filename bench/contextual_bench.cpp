// Contextual stage benchmarks on generated input. The seventeen contextual
// rules over the ~1 MB detection corpus are set, in the same run, beside the
// pattern stage over the same text: the ratio of their times is the cost of
// the contextual stage relative to the pattern stage. Hostile lines of
// growing length go through every contextual rule; their time per byte must
// stay flat.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "base/regex.h"
#include "detect/contextual.h"
#include "detect/patterns.h"
#include "detect_corpus.h"

namespace {

using corvane::detect::apply_context_rules;
using corvane::detect::builtin_context_rules;
using corvane::detect::ContextRule;
using corvane::detect::Finding;

const std::string& corpus() {
  static const std::string text = corvane::bench::detect_corpus();
  return text;
}

void BM_ContextStage(benchmark::State& state) {
  const std::string& text = corpus();
  const auto& rules = builtin_context_rules();  // compiled outside the timing
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<Finding> out;
    apply_context_rules(rules, text, out);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_ContextStage)->Unit(benchmark::kMillisecond);

// Baseline: the pattern stage over the same text.
void BM_PatternStage(benchmark::State& state) {
  const std::string& text = corpus();
  corvane::detect::builtin_pattern_rules();
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<Finding> out;
    corvane::detect::detect_patterns(text, out);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_PatternStage)->Unit(benchmark::kMillisecond);

constexpr const char* kHostileUnits[] = {"A", "a.", "A'", "A.", "Ab-", "A ", "00184 ", "\r\n"};
constexpr int kUnitCount = static_cast<int>(std::size(kHostileUnits));

// One contextual rule over a hostile line: range(0) the rule, range(1) the
// line's unit, range(2) its length in bytes.
void BM_HostileRule(benchmark::State& state) {
  const std::string text = corvane::bench::hostile_line(kHostileUnits[state.range(1)],
                                                        static_cast<std::size_t>(state.range(2)));
  const ContextRule& rule = builtin_context_rules()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(rule.name) + " \"" + kHostileUnits[state.range(1)] + "\"");
  for (auto _ : state) {
    std::vector<Finding> out;
    apply_context_rules(std::span<const ContextRule>(&rule, 1), text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostileRule)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 16, 1),
                   benchmark::CreateDenseRange(0, kUnitCount - 1, 1),
                   {1 << 16, 1 << 18}})
    ->Unit(benchmark::kMillisecond);

// The company rule with and without its skip, on the same line of "A'"
// (a capital after every punctuation mark, no legal form): range(0) 1 for the
// built rule, 0 for the Part's pattern compiled as written; range(1) the
// length. Without the skip the time grows with the square of the length.
void BM_CompanyRuleSkip(benchmark::State& state) {
  static const corvane::base::Regex plain = corvane::base::Regex::must(
      R"re(\b(?P<m>\p{Lu}[\p{L}&'’.-]*(?:\s+\p{Lu}[\p{L}&'’.-]*){0,4}\s+(?i:S\.?r\.?l\.?s?|S\.?p\.?A\.?|S\.?n\.?c\.?|S\.?a\.?s\.?|S\.?c\.?a\.?r\.?l\.?|Soc\.\s*Coop\.?|Onlus|ETS))(?:$|[^\p{L}\p{N}]))re");
  const corvane::base::Regex& re = state.range(0) == 1 ? builtin_context_rules()[16].regex : plain;
  const std::string text =
      corvane::bench::hostile_line("A'", static_cast<std::size_t>(state.range(1)));
  state.SetLabel(state.range(0) == 1 ? "con salto" : "senza salto");
  for (auto _ : state) {
    const auto matches = re.find_all(text);
    benchmark::DoNotOptimize(matches.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CompanyRuleSkip)
    ->ArgsProduct({{0, 1}, {1 << 13, 1 << 14}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
