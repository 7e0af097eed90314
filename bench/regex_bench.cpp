// The regex layer on hostile single lines ("AAAA...", "a.a.a...",
// "A'A'A'...") at three sizes: the time per byte must stay flat as the line
// grows (the reported complexity should be O(N)). The "literal" pattern is
// the baseline of one trivial scan over the same input. The "unicode/..."
// pairs run rule-shaped patterns over about 1 MB of Italian-like text, once
// through Regex and once through PCRE2 directly with its own \w and \b
// (same JIT, same options): the ratio is the cost of the Unicode rewrite.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/regex.h"

// pcre2.h needs the code unit width defined before it is included, so that the plain names used
// below (pcre2_compile, pcre2_match, ...) resolve to the 8-bit library that matches these byte
// strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

using corvane::base::Regex;

// The values index both the unit table in hostile_line and kInputNames, so the three must stay in
// the same order.
enum Input { kLetters = 0, kDotted = 1, kApostrophes = 2 };

// Builds a line of exactly `size` bytes by repeating one unit. It keeps one cached string per kind
// and per size band, so each registered size is built only once per kind.
const std::string& hostile_line(int kind, std::size_t size) {
  static std::string cache[3][3];
  // For example, the registered 256 KiB, 1 MiB and 4 MiB fall in slots 0, 1 and 2. Another size in
  // the same band would overwrite that slot.
  const int slot = size <= (256u << 10) ? 0 : size <= (1u << 20) ? 1 : 2;
  std::string& s = cache[kind][slot];
  // A cached line is reused only if its length is exactly the requested size; otherwise the slot
  // is rebuilt.
  if (s.size() == size) return s;
  static constexpr std::string_view unit[] = {"A", "a.", "A'"};
  s.clear();
  s.reserve(size);
  while (s.size() < size) s.append(unit[kind]);
  // This cuts the last unit in half when `size` is not a multiple of the unit's length, for
  // example an odd size with "a.".
  s.resize(size);
  return s;
}

// Patterns shaped like the detection rules: words with \b, letters with
// apostrophes, fixed-shape codes, e-mail addresses, spaced digit groups.
const Regex& pattern(int which) {
  // Compiled once, on the first call. The order must match kPatternNames, and the registration
  // loop takes indices 0 to 5.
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

// Used only to name the registered benchmarks. Each entry sits at the index of its pattern or
// input kind.
constexpr const char* kPatternNames[] = {"literal", "words", "name", "codice_fiscale", "email", "digits"};
constexpr const char* kInputNames[] = {"AAAA", "a.a.a", "A'A'A'"};

// Times find_all, including building the list of matches. "matches" holds the count from the last
// iteration. SetComplexityN takes the line size, so the oN fit is made against bytes.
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
      // Resumes at the end of the match, or one byte past it if the match was empty, so the loop
      // always ends. For example, an empty match at 10 resumes at 11.
      pos = m->end > m->start ? m->end : m->end + 1;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
  state.SetComplexityN(state.range(0));
  state.counters["matches"] = static_cast<double>(matches);
}

// Appends the four lines in turn until the text reaches 1 MiB, so it ends a little past 1 << 20
// bytes. It is built once and shared by both variants.
const std::string& italian_text() {
  static const std::string text = [] {
    static constexpr std::string_view lines[] = {
        "Il sig. Mario Rossi, nato a Città di Castello il 01/02/1980, CF RSSMRA80A01C745X,\n",
        "residente in via Roma 12, 00144 Roma, tel. 333 1234567, e-mail mario.rossi@example.it.\n",
        "La società Bianchi S.r.l. (P. IVA 01234567890) versa sull'IBAN IT60 X054 2811 1010 0000 0123 456.\n",
        "Carta 4111 1111 1111 1111, targa AB 123 CD; l'autorità competente è il Comune di Forlì.\n",
    };
    std::string t;
    for (std::size_t k = 0; t.size() < (1u << 20); ++k) t.append(lines[k % 4]);
    return t;
  }();
  return text;
}

// Each pattern is compiled both through Regex and as raw PCRE2. The order must match kRuleNames,
// and the loop takes r from 0 to 4.
constexpr const char* kRulePatterns[] = {
    R"(\b\w+\b)",
    R"((?i)\b[A-Z]{6}\d{2}[A-Z]\d{2}[A-Z]\d{3}[A-Z]\b)",
    R"(\b(?:\d[ -]?){12,18}\d\b)",
    R"(\b(?:IT ?)?\d{11}\b)",
    R"(\b\p{Lu}\w+(?:\s+\p{Lu}\w+)+)",
};
constexpr const char* kRuleNames[] = {"words", "codice_fiscale", "card", "partita_iva", "capitalised_names"};

void BM_Rewritten(benchmark::State& state, int which) {
  const std::string& text = italian_text();
  // Compiled before the timed loop, so only the search is measured.
  const Regex re = Regex::must(kRulePatterns[which]);
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    std::size_t pos = 0;
    while (auto m = re.find(text, pos)) {
      ++matches;
      pos = m->end > m->start ? m->end : m->end + 1;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_NativePcre2(benchmark::State& state, int which) {
  const std::string& text = italian_text();
  int err = 0;
  PCRE2_SIZE off = 0;
  const std::string_view pat = kRulePatterns[which];
  // PCRE2_UCP makes \w, \d and \b follow Unicode properties, matching the Regex side.
  // pcre2_compile returns null on a bad pattern.
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pat.data()), pat.size(),
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  if (re == nullptr || pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0) {
    state.SkipWithError("pattern not compiled");
    return;
  }
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  // The JIT stack starts at 64 KiB and may grow to 8 MiB. It is passed to pcre2_match through the
  // match context.
  pcre2_jit_stack* stack = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_jit_stack_assign(mc, nullptr, stack);
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    std::size_t pos = 0;
    // PCRE2_NO_UTF_CHECK skips PCRE2's validity check of the subject on each call. Any result of 0
    // or less, whether no match or an error, ends the loop.
    while (pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, PCRE2_NO_UTF_CHECK, md,
                       mc) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      ++matches;
      // ov[0] and ov[1] are the start and end of the whole match. An empty match advances by one
      // byte, as in BM_FindLoop.
      pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["matches"] = static_cast<double>(matches);
  // Freed in the reverse order of creation.
  pcre2_match_context_free(mc);
  pcre2_jit_stack_free(stack);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

// Registers at static initialisation, before the benchmark runner starts. Names look like
// "unicode/card/native_pcre2" or "find_all/email/a.a.a".
const bool registered = [] {
  for (int r = 0; r < 5; ++r) {
    benchmark::RegisterBenchmark((std::string("unicode/") + kRuleNames[r] + "/rewritten").c_str(), BM_Rewritten, r)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("unicode/") + kRuleNames[r] + "/native_pcre2").c_str(),
                                 BM_NativePcre2, r)
        ->Unit(benchmark::kMillisecond);
  }
  // 6 patterns × 3 inputs × 2 variants gives 36 benchmarks, each run at three sizes so that oN can
  // be fitted.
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
