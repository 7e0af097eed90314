// Analysis benchmarks. op_analyze on the generated detection corpus at
// 10 KB, 100 KB and 1 MB, beside detection alone on the same text (the
// share of profile rules, propagation and wire records) and beside the
// same analysis without the CRF stage (composed here from the other
// stages, since CORVANE_CRF is read once per process). Propagation alone,
// on the corpus's own kept list and on filler text with a growing number of
// distinct strong values, with one expression scan per value and with the
// single pass that finds the places where any value could match: time per
// byte must stay flat for a fixed number of values; with one scan per value
// it grows with their number, with the single pass it hardly does. The
// same value kept many times costs one search.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "detect/contextual.h"
#include "detect/crf.h"
#include "detect/crosscheck.h"
#include "detect/dictionary.h"
#include "detect/finding.h"
#include "detect/patterns.h"
#include "detect/pipeline.h"
#include "detect_corpus.h"
#include "engine/analysis.h"
#include "engine/parallel.h"
#include "engine/profile.h"
#include "engine/profile_rules.h"
#include "ops/analyze.h"

namespace {

using corvane::detect::EntityKind;
using corvane::detect::Finding;

const std::string& corpus(std::size_t bytes) {
  static std::map<std::size_t, std::string> texts;
  auto it = texts.find(bytes);
  if (it == texts.end()) it = texts.emplace(bytes, corvane::bench::detect_corpus(bytes)).first;
  return it->second;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_OpAnalyze(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(0)));
  std::size_t findings = 0;
  for (auto _ : state) {
    auto result = corvane::ops::op_analyze(text, "generico");
    findings = result.ok() ? result->findings.size() : 0;
    benchmark::DoNotOptimize(findings);
  }
  set_bytes(state, text.size());
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["crf_off_by_env"] = corvane::ops::process_detector().crf ? 0 : 1;
}
BENCHMARK(BM_OpAnalyze)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

// The same with the profile word the host sends ("auto": the text is
// classified first).
void BM_OpAnalyzeAuto(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::ops::op_analyze(text, "auto"));
  set_bytes(state, text.size());
}
BENCHMARK(BM_OpAnalyzeAuto)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

// op_analyze of 10 MB on as many of this process's cores as the argument
// says (the analysis runs on the cores the thread may use), wall time.
void BM_OpAnalyzeThreads(benchmark::State& state) {
  const std::string& text = corpus(10 << 20);
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < state.range(0); ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof some, &some);
  state.counters["threads"] = corvane::engine::detection_threads();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::ops::op_analyze(text, "generico"));
  sched_setaffinity(0, sizeof all, &all);
  set_bytes(state, text.size());
}
BENCHMARK(BM_OpAnalyzeThreads)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Detection alone: the baseline of the analysis on the same text.
void BM_Detect(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(0)));
  const auto& detector = corvane::ops::process_detector();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::detect(detector, text));
  set_bytes(state, text.size());
}
BENCHMARK(BM_Detect)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Each detection stage alone on the same text (argument: the stage, in
// pipeline order, then 5 for the overlap resolution of all candidates).
void BM_DetectStage(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(1)));
  const auto& detector = corvane::ops::process_detector();
  std::vector<Finding> earlier;  // what the cross-check reads
  corvane::detect::detect_patterns(detector.patterns, text, earlier);
  std::vector<const Finding*> strong;
  for (const Finding& f : earlier) {
    if (f.kind == EntityKind::Cf && f.score >= 0.9f) strong.push_back(&f);
  }
  const std::vector<Finding> candidates = corvane::detect::detect_candidates(detector, text);
  for (auto _ : state) {
    std::vector<Finding> out;
    switch (state.range(0)) {
      case 0:
        corvane::detect::detect_patterns(detector.patterns, text, out);
        break;
      case 1:
        corvane::detect::apply_context_rules(detector.context_rules, text, out);
        break;
      case 2:
        out = corvane::detect::crosscheck_cf_names(text, strong);
        break;
      case 3:
        out = corvane::detect::detect_dictionary_names(text);
        break;
      case 4:
        out = corvane::detect::detect_persons_crf(text);
        break;
      default:
        out = corvane::detect::resolve_overlaps(candidates);
        break;
    }
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, text.size());
  static constexpr const char* kNames[] = {"patterns", "context", "crosscheck",
                                           "dictionary", "crf", "resolution"};
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DetectStage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1 << 20, 10 << 20}})
    ->Unit(benchmark::kMillisecond);

// A 10 MB text: detect on the calling thread (argument 1) beside the same
// detection on that many threads (wall time).
void BM_DetectLong(benchmark::State& state) {
  const std::string& text = corpus(10 << 20);
  const auto& detector = corvane::ops::process_detector();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    if (threads == 1) {
      benchmark::DoNotOptimize(corvane::detect::detect(detector, text));
    } else {
      benchmark::DoNotOptimize(corvane::engine::parallel_detect(detector, text, {.threads = threads}));
    }
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_DetectLong)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole of detect on lines without a break that invite slow matching:
// digits, spaced digits, capitalised names, capitals, street words. Each
// kind at 100 KB and 1 MB: the ratio shows whether the pipeline stays linear.
void BM_DetectHostileLine(benchmark::State& state) {
  static constexpr const char* kUnits[] = {"7", "3 ", "Rossi Mario ", "ROSSI MARIO BIANCHI ",
                                           "Via Via Roma ", "nato a Roma il "};
  const char* unit = kUnits[state.range(0)];
  const std::string text =
      corvane::bench::hostile_line(unit, static_cast<std::size_t>(state.range(1)));
  const auto& detector = corvane::ops::process_detector();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::detect(detector, text));
  set_bytes(state, text.size());
  state.SetLabel(unit);
}
BENCHMARK(BM_DetectHostileLine)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {100 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

// The analysis with the first four detection stages only.
std::vector<Finding> analyze_without_crf(std::string_view text) {
  const auto& detector = corvane::ops::process_detector();
  std::vector<Finding> found;
  corvane::detect::detect_patterns(detector.patterns, text, found);
  corvane::detect::apply_context_rules(detector.context_rules, text, found);
  std::vector<const Finding*> strong;
  for (const Finding& f : found) {
    if (f.kind == EntityKind::Cf && f.score >= 0.9f) strong.push_back(&f);
  }
  std::vector<Finding> cross = corvane::detect::crosscheck_cf_names(text, strong);
  std::vector<Finding> names = corvane::detect::detect_dictionary_names(text);
  found.insert(found.end(), cross.begin(), cross.end());
  found.insert(found.end(), names.begin(), names.end());
  found = corvane::detect::resolve_overlaps(std::move(found));
  std::vector<Finding> extra = corvane::engine::profile_rules(text, corvane::engine::Profile::Generico);
  found.insert(found.end(), extra.begin(), extra.end());
  return corvane::engine::propagate(text, corvane::detect::resolve_overlaps(std::move(found)));
}

void BM_AnalyzeWithoutCrf(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(analyze_without_crf(text));
  set_bytes(state, text.size());
}
BENCHMARK(BM_AnalyzeWithoutCrf)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

corvane::engine::VariantSearch mode(const benchmark::State& state, int arg) {
  return state.range(arg) == 0 ? corvane::engine::VariantSearch::PerVariant
                               : corvane::engine::VariantSearch::OnePass;
}

// Propagation alone on the corpus's kept list (what analyze hands it), with
// one scan per variant (second argument 0) or one pass for all (1).
void BM_PropagateCorpus(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(0)));
  const corvane::engine::VariantSearch search = mode(state, 1);
  const auto& detector = corvane::ops::process_detector();
  std::vector<Finding> found = corvane::detect::detect(detector, text);
  std::vector<Finding> extra = corvane::engine::profile_rules(text, corvane::engine::Profile::Generico);
  found.insert(found.end(), extra.begin(), extra.end());
  const std::vector<Finding> kept = corvane::detect::resolve_overlaps(std::move(found));
  std::size_t strong = 0;
  for (const Finding& f : kept) strong += f.score >= corvane::engine::kPropagationThreshold;
  for (auto _ : state) benchmark::DoNotOptimize(corvane::engine::propagate(text, kept, search));
  set_bytes(state, text.size());
  state.counters["kept"] = static_cast<double>(kept.size());
  state.counters["strong"] = static_cast<double>(strong);
}
BENCHMARK(BM_PropagateCorpus)
    ->ArgsProduct({{10 << 10, 100 << 10, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Filler text of `bytes` bytes that opens with `values` distinct strong
// persons; each value comes back once more every ~2 KB.
struct Seeded {
  std::string text;
  std::vector<Finding> kept;
};

Seeded seeded(std::size_t bytes, std::size_t values, std::size_t repeats_of_one = 1) {
  Seeded s;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < values; ++i) {
    names.push_back("Nome" + std::to_string(i) + " Cognome" + std::to_string(i));
  }
  for (std::size_t r = 0; r < repeats_of_one; ++r) {
    for (const std::string& n : names) {
      const std::size_t at = s.text.size();
      s.text += n;
      s.kept.push_back(corvane::detect::make_finding(corvane::detect::FindingSource::Dizionario,
                                                     "nomi.it", s.text, at, s.text.size(), 0.95f,
                                                     EntityKind::Persona));
      s.text += ", ";
    }
  }
  const std::string filler = corvane::bench::detect_corpus(4096, 7);
  std::size_t next = 0;
  while (s.text.size() < bytes) {
    s.text.append(filler, 0, 2048);
    if (!names.empty()) s.text += " " + names[next++ % names.size()] + ". ";
  }
  return s;
}

void BM_PropagateDistinctValues(benchmark::State& state) {
  const Seeded s = seeded(static_cast<std::size_t>(state.range(0)),
                          static_cast<std::size_t>(state.range(1)));
  const corvane::engine::VariantSearch search = mode(state, 2);
  std::size_t added = 0;
  for (auto _ : state) {
    added = corvane::engine::propagate(s.text, s.kept, search).size() - s.kept.size();
    benchmark::DoNotOptimize(added);
  }
  set_bytes(state, s.text.size());
  state.counters["propagated"] = static_cast<double>(added);
}
BENCHMARK(BM_PropagateDistinctValues)
    ->ArgsProduct({{10 << 10, 100 << 10, 1 << 20}, {1, 10, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One value kept 1, 10, 100 and 1000 times: the repeats add no scan.
void BM_PropagateRepeatedValue(benchmark::State& state) {
  const Seeded s = seeded(1 << 20, 1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::engine::propagate(s.text, s.kept));
  set_bytes(state, s.text.size());
}
BENCHMARK(BM_PropagateRepeatedValue)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A line of 1 MB without a break where every word is an occurrence of the
// strong value (about 170 000 propagated findings): the overlap checks stay
// logarithmic, so the time is linear in the matches.
void BM_PropagateHostileLine(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "Rossi ";
  const std::vector<Finding> kept = {corvane::detect::make_finding(
      corvane::detect::FindingSource::Dizionario, "nomi.it", text, 0, 5, 0.95f,
      EntityKind::Persona)};
  const corvane::engine::VariantSearch search = mode(state, 1);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::engine::propagate(text, kept, search));
  set_bytes(state, text.size());
}
BENCHMARK(BM_PropagateHostileLine)
    ->ArgsProduct({{100 << 10, 1 << 20, 4 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
