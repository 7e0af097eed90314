// The scans that tell where rules can start, alone, on the generated
// detection corpus at 10 KB and 1 MB: the byte runs of filter sets like
// those of the pattern rules, the profile's rules, the postcode rules and
// the capitals the dictionary names open with, and the cue words of the
// contextual rules found by LiteralStarts. The filter sets are written
// here as the rules have them; the rules' own stages are measured by
// detect_bench, contextual_bench and profile_bench.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "detect/start_filter.h"
#include "detect_corpus.h"

namespace {

using corvane::detect::byte_run;
using corvane::detect::ByteRun;
using corvane::detect::exact_byte_run;
using corvane::detect::LiteralAnchor;
using corvane::detect::LiteralStarts;
using corvane::detect::opening_word;
using corvane::detect::RunScan;
using corvane::detect::StartRange;

// Builds each corpus size the first time it is asked for and keeps it for the rest of the run.
// Later calls get a reference to the same string. The reference stays valid as more sizes are
// added, because inserting into a std::map never moves existing nodes.
const std::string& corpus(std::size_t bytes) {
  static std::map<std::size_t, std::string> texts;
  auto it = texts.find(bytes);
  if (it == texts.end()) it = texts.emplace(bytes, corvane::bench::detect_corpus(bytes)).first;
  return it->second;
}

constexpr std::string_view kLettersDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kCapitalsDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Returns one of four filter sets chosen by the benchmark's first argument: 0 pattern, 1 profile,
// 2 postcode. Every other value falls through to the default, the dictionary capitals.
std::vector<ByteRun> filter_set(int which) {
  switch (which) {
    case 0:  // the pattern rules
      return {byte_run(kLettersDigits, 16, 0),
              byte_run(kCapitalsDigits, 4, 0),
              byte_run("0123456789", 11, 3),
              byte_run("0123456789 -", 13, 0),
              byte_run("0123456789 -", 16, 0),
              byte_run("0123456789 .-+", 8, 4),
              byte_run("0123456789 .-+", 11, 4),
              byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ", 7, 0),
              byte_run(kCapitalsDigits, 9, 0),
              byte_run("0123456789.", 7, 0)};
    // The character sets here are built with std::string concatenation, because two string_view
    // constants, or a string_view and a literal, cannot be joined with +.
    case 1:  // the profile's shared rules
      return {byte_run(std::string(kCapitalsDigits) + "*", 13, 0), exact_byte_run(kLettersDigits, 15, 0),
              exact_byte_run(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ'\xC3\xE2") +
                                 "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                                 "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D",
                             2, 0)};
    case 2:  // the postcode rules
      return {byte_run("0123456789", 5, 0), byte_run("0123456789 \t", 5, 0)};
    default:  // the capitals of the dictionary names
      return {byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 0)};
  }
}

// One case per filter set at each corpus size, so 4 × 2 = 8 cases. Throughput is reported per
// corpus byte.
void BM_ByteRuns(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(1)));
  // `set` is const and never resized, so the pointers taken into it below stay valid for the whole
  // loop.
  const std::vector<ByteRun> set = filter_set(static_cast<int>(state.range(0)));
  std::vector<const ByteRun*> filters;
  for (const ByteRun& f : set) filters.push_back(&f);
  // Declared once outside the timed loop, so every iteration passes the same output vector to
  // byte_run_ranges.
  std::vector<std::vector<StartRange>> out;
  for (auto _ : state) {
    corvane::detect::byte_run_ranges(filters, text, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Iterations are cast to int64 before multiplying, so the product is computed in 64 bits. For
  // example, 1,000 iterations over the 1,048,576-byte corpus report 1,048,576,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// 10 << 10 is 10,240 bytes and 1 << 20 is 1,048,576 bytes.
BENCHMARK(BM_ByteRuns)
    ->ArgsProduct({{0, 1, 2, 3}, {10 << 10, 1 << 20}})
    ->Unit(benchmark::kMicrosecond);

// The same by each way this machine runs (0 the plain walk), at 1 MB.
void BM_ByteRunsBy(benchmark::State& state) {
  const std::string& text = corpus(1 << 20);
  const std::vector<ByteRun> set = filter_set(static_cast<int>(state.range(0)));
  // The scans available on this machine, in the order the second argument indexes them.
  const std::vector<RunScan> scans = corvane::detect::run_scans_here();
  const auto way = static_cast<std::size_t>(state.range(1));
  // An index past the list is reported as skipped rather than failing the run. If only two scans
  // exist, way 2 ends here with the error and its loop never runs.
  if (way >= scans.size()) {
    state.SkipWithError("not on this machine");
    return;
  }
  std::vector<const ByteRun*> filters;
  for (const ByteRun& f : set) filters.push_back(&f);
  std::vector<std::vector<StartRange>> out;
  for (auto _ : state) {
    corvane::detect::byte_run_ranges(filters, text, out, scans[way]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Only filter sets 0 and 3 are tried, each by ways 0, 1 and 2, giving six cases at 1 MB.
BENCHMARK(BM_ByteRunsBy)->ArgsProduct({{0, 3}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

// Cue words like those of the contextual rules, in several slots.
const LiteralStarts& cue_words() {
  // Built once, on the first call, through an immediately invoked lambda. Every benchmark case
  // then shares the same LiteralStarts.
  static const LiteralStarts starts = [] {
    LiteralStarts s;
    static constexpr LiteralAnchor kTitles[] = {opening_word("sig"),   opening_word("dott."), opening_word("dr."),
                                                opening_word("avv"),   opening_word("prof."), opening_word("ing."),
                                                opening_word("arch."), opening_word("geom."), opening_word("rag."),
                                                opening_word("notaio")};
    static constexpr LiteralAnchor kRoles[] = {
        opening_word("sottoscritt", 1), opening_word("paziente", 1), opening_word("signor", 1),
        opening_word("ricorrente", 1),  opening_word("convenut", 1), opening_word("attore", 1),
        opening_word("imputat", 1),     opening_word("cliente", 1),  opening_word("minore", 1),
        opening_word("cuius", 2),       opening_word("test", 1),     opening_word("curatore", 1)};
    static constexpr LiteralAnchor kLabels[] = {{"paziente"},    {"cognome e nome"}, {"nome e cognome"},
                                                {"nominativo"},  {"intestatari"},    {"richiedente"},
                                                {"dichiarante"}, {"resident"},       {"sede", 1},
                                                {"sito"},        {"sita"},           {"fede", 1}};
    static constexpr LiteralAnchor kStreets[] = {
        opening_word("via"),      opening_word("v.le"),  opening_word("piazza"), opening_word("p.zza"),
        opening_word("corso"),    opening_word("c.so"),  opening_word("largo"),  opening_word("strada"),
        opening_word("contrada"), opening_word("c.da"),  opening_word("localit"), opening_word("loc."),
        opening_word("borgo"),    opening_word("vico"),  opening_word("salita"), opening_word("traversa")};
    // All four groups are added before build(). The shown code calls ranges only after build() has
    // run.
    s.add(kTitles);
    s.add(kRoles);
    s.add(kLabels);
    s.add(kStreets);
    s.build();
    return s;
  }();
  return starts;
}

// One case per corpus size, 10 KB and 1 MB, reusing the single LiteralStarts built by cue_words.
void BM_CueWords(benchmark::State& state) {
  const std::string& text = corpus(static_cast<std::size_t>(state.range(0)));
  const LiteralStarts& starts = cue_words();
  std::vector<std::vector<StartRange>> out;
  for (auto _ : state) {
    // Both the value ranges returns and the output vector go through DoNotOptimize, so the
    // compiler cannot drop the scan as unused.
    benchmark::DoNotOptimize(starts.ranges(text, out));
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is the corpus size times the iteration count, the same measure as the byte-run
  // cases, so the two can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CueWords)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
