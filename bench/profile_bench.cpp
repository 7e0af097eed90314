// Profile stage benchmarks on generated input. classify_profile and
// profile_rules (under each profile with rules of its own) run over the
// ~1 MB detection corpus beside the pattern and contextual stages over the
// same text: the ratios of their times place the profile stage among the
// detection stages. The corpus with CR LF line ends shows the cost of
// reading CR before LF as the line end. Lines padded with long blank runs,
// where four rules fall back to their stand-in expressions, must keep a
// flat time per byte.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "detect/contextual.h"
#include "detect/patterns.h"
#include "detect_corpus.h"
#include "engine/profile.h"
#include "engine/profile_rules.h"

namespace {

using corvane::detect::Finding;
using corvane::engine::Profile;

const std::string& corpus() {
  static const std::string text = corvane::bench::detect_corpus();
  return text;
}

const std::string& corpus_crlf() {
  static const std::string text = [] {
    std::string out;
    for (char c : corpus()) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }();
  return text;
}

void BM_ClassifyProfile(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto kind = corvane::engine::classify_profile(text);
    benchmark::DoNotOptimize(kind);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClassifyProfile)->Unit(benchmark::kMillisecond);

// range(0): the profile; range(1): 1 for CR LF line ends.
void BM_ProfileRules(benchmark::State& state) {
  const auto profile = static_cast<Profile>(state.range(0));
  const std::string& text = state.range(1) ? corpus_crlf() : corpus();
  state.SetLabel(std::string(corvane::engine::key(profile)) + (state.range(1) ? " crlf" : ""));
  (void)corvane::engine::profile_rules(text, profile);  // expressions compiled outside the timing
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<Finding> out = corvane::engine::profile_rules(text, profile);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_ProfileRules)
    ->ArgsProduct({{static_cast<int>(Profile::Generico), static_cast<int>(Profile::Identita),
                    static_cast<int>(Profile::Sanitario), static_cast<int>(Profile::Fiscale),
                    static_cast<int>(Profile::Curriculum)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Baselines: the pattern and contextual stages over the same text.
void BM_PatternStage(benchmark::State& state) {
  const std::string& text = corpus();
  corvane::detect::builtin_pattern_rules();
  for (auto _ : state) {
    std::vector<Finding> out;
    corvane::detect::detect_patterns(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PatternStage)->Unit(benchmark::kMillisecond);

void BM_ContextStage(benchmark::State& state) {
  const std::string& text = corpus();
  const auto& rules = corvane::detect::builtin_context_rules();
  for (auto _ : state) {
    std::vector<Finding> out;
    corvane::detect::apply_context_rules(rules, text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ContextStage)->Unit(benchmark::kMillisecond);

// A label followed by a blank run of range(1) bytes and a character that
// completes nothing, under the profile whose rule it wakes (range(0)).
constexpr const char* kPaddedHeads[] = {"nato a", "Data visita", "Tessera sanitaria", "Pratica",
                                        "COGNOME"};
constexpr Profile kPaddedProfiles[] = {Profile::Generico, Profile::Sanitario, Profile::Sanitario,
                                       Profile::Fiscale, Profile::Identita};

void BM_PaddedLabel(benchmark::State& state) {
  const auto i = static_cast<std::size_t>(state.range(0));
  std::string text = kPaddedHeads[i];
  text += corvane::bench::hostile_line(" ", static_cast<std::size_t>(state.range(1)));
  text += '!';
  state.SetLabel(kPaddedHeads[i]);
  for (auto _ : state) {
    std::vector<Finding> out = corvane::engine::profile_rules(text, kPaddedProfiles[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PaddedLabel)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {1 << 12, 1 << 14, 1 << 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
