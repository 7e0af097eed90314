// The regex layer on hostile single lines ("AAAA...", "a.a.a...",
// "A'A'A'...") at three sizes: the time per byte must stay flat as the line
// grows (the reported complexity should be O(N)). The "literal" pattern is
// the baseline of one trivial scan over the same input.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/regex.h"

namespace {

using corvane::base::Regex;

enum Input { kLetters = 0, kDotted = 1, kApostrophes = 2 };

const std::string& hostile_line(int kind, std::size_t size) {
  static std::string cache[3][3];
  const int slot = size <= (256u << 10) ? 0 : size <= (1u << 20) ? 1 : 2;
  std::string& s = cache[kind][slot];
  if (s.size() == size) return s;
  static constexpr std::string_view unit[] = {"A", "a.", "A'"};
  s.clear();
  s.reserve(size);
  while (s.size() < size) s.append(unit[kind]);
  s.resize(size);
  return s;
}

// Patterns shaped like the detection rules: words with \b, letters with
// apostrophes, fixed-shape codes, e-mail addresses, spaced digit groups.
const Regex& pattern(int which) {
  static const Regex patterns[] = {
      Regex::must("@@"),
      Regex::must(R"(\b\w+\b)"),
      Regex::must(R"(\b\p{Lu}[^\W\d_]*(?:'[^\W\d_]+)?(?:\s+\p{Lu}[^\W\d_]*){1,2}\b)"),
      Regex::must(R"((?i)\b[a-z]{6}\d{2}[a-z]\d{2}[a-z]\d{3}[a-z]\b)"),
      Regex::must(R"([\w.+-]+@[\w-]+(?:\.[\w-]+)+)"),
      Regex::must(R"(\b(?:\d[ .]?){9,15}\d\b)"),
  };
  return patterns[which];
}

constexpr const char* kPatternNames[] = {"literal", "words", "name", "codice_fiscale", "email", "digits"};
constexpr const char* kInputNames[] = {"AAAA", "a.a.a", "A'A'A'"};

void BM_FindAll(benchmark::State& state, int which, int input) {
  const std::string& line = hostile_line(input, static_cast<std::size_t>(state.range(0)));
  const Regex& re = pattern(which);
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = re.find_all(line).size();
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
  state.SetComplexityN(state.range(0));
  state.counters["matches"] = static_cast<double>(matches);
}

// The same search as a find() loop that keeps no results: the engine's own
// cost, without building the list of matches.
void BM_FindLoop(benchmark::State& state, int which, int input) {
  const std::string& line = hostile_line(input, static_cast<std::size_t>(state.range(0)));
  const Regex& re = pattern(which);
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    std::size_t pos = 0;
    while (auto m = re.find(line, pos)) {
      ++matches;
      pos = m->end > m->start ? m->end : m->end + 1;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
  state.SetComplexityN(state.range(0));
  state.counters["matches"] = static_cast<double>(matches);
}

const bool registered = [] {
  for (int p = 0; p < 6; ++p) {
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::string("find_all/") + kPatternNames[p] + "/" + kInputNames[i];
      benchmark::RegisterBenchmark(name.c_str(), BM_FindAll, p, i)
          ->Arg(256 << 10)
          ->Arg(1 << 20)
          ->Arg(4 << 20)
          ->Unit(benchmark::kMillisecond)
          ->Complexity(benchmark::oN);
      const std::string loop = std::string("find_loop/") + kPatternNames[p] + "/" + kInputNames[i];
      benchmark::RegisterBenchmark(loop.c_str(), BM_FindLoop, p, i)
          ->Arg(256 << 10)
          ->Arg(1 << 20)
          ->Arg(4 << 20)
          ->Unit(benchmark::kMillisecond)
          ->Complexity(benchmark::oN);
    }
  }
  return true;
}();

}  // namespace
