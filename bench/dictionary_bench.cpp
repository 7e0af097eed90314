// The codice-fiscale cross-check and the dictionary name finder on generated
// Italian text. Baselines on the same input: one scan with the stage's own
// word pattern (what any stage must pay), and, for a roster of many codes,
// the pair test done code by code with pair_matches_cf.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "detect_corpus.h"
#include "detect/crosscheck.h"
#include "detect/dictionary.h"
#include "detect/validators.h"

namespace {

using corvane::detect::Finding;

// Check character of the first 15 characters of a codice fiscale.
char cf_check_char(std::string_view s) {
  // Same computation as in the corpus header: even 0-based positions go through the table, odd
  // ones add their plain value, and the sum modulo 26 picks the letter.
  static constexpr int odd[] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18,
                                20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  int sum = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    // Only 'A'–'Z' and '0'–'9' map into the table's 26 entries, and at least 15 characters must be
    // present.
    const int v = (s[i] >= '0' && s[i] <= '9') ? s[i] - '0' : s[i] - 'A';
    sum += (i % 2 == 0) ? odd[v] : v;
  }
  return static_cast<char>('A' + sum % 26);
}

// Ten first names and ten surnames; the surnames include two-word and apostrophe forms.
const std::string_view kFirst[] = {"Marco", "Anna", "Luca", "Giulia", "Paola", "Stefano",
                                   "Kevin", "Maria", "Davide", "Elena"};
const std::string_view kLast[] = {"Ferrari", "Rossi", "Bianchetti", "De Luca", "Verdi",
                                  "Kwan", "Esposito", "D'Angelo", "Russo", "Colombo"};

// About 256 KiB of letters, forms and addresses with names in every shape.
const std::string& letter_corpus() {
  static const std::string text = [] {
    std::string t;
    // Letters are appended whole until the text passes 256 KiB, so the last one may end beyond
    // that size.
    for (unsigned i = 0; t.size() < (256u << 10); ++i) {
      // Since 7 and 10 share no factor, every ten letters use each surname once while the pairing
      // shifts. For example i = 1 gives Anna D'Angelo and i = 2 gives Luca Verdi.
      const std::string_view f = kFirst[i % 10], l = kLast[(i * 7) % 10];
      t += "Gentile Cliente,\nLe scrivo in merito al contratto di locazione firmato da ";
      t.append(f).append(" ").append(l);
      // Every letter carries the same fixed code, so only some of the name pairs around it can
      // correspond to it.
      t += " (codice fiscale FRRMRC80A01H501W), residente in Via Giuseppe Garibaldi 12, "
           "20121 Milano. Il sig. ";
      // The same person appears again in surname-first order, after "Il sig.".
      t.append(l).append(" ").append(f);
      // A fixed initial-plus-surname and a long run of capitalised common words follow in every
      // letter.
      t += " e M. Rossi hanno consegnato gli Allegati Tecnici Del Condominio San Marco.\n"
           "Cordiali saluti\nUfficio Amministrazione\n\n";
    }
    return t;
  }();
  return text;
}

// A roster: one line per person, surname, first name and that person's code.
struct Roster {
  std::string text;
  std::vector<Finding> codes;
};

const Roster& roster() {
  // Built once on first use; the benchmarks share it afterwards.
  static const Roster r = [] {
    Roster out;
    const std::string_view letters = "bcdfglmnprstvz";
    // Three consonants picked by i, so surname and name codes vary by person.
    auto word = [&](int i, char vowel) {
      std::string w;
      // Five letters: consonant, vowel, consonant, 'o', consonant. The first consonant is
      // uppercased and the other three come from i in base 14.
      w += static_cast<char>(letters[i % 14] - 'a' + 'A');
      w += vowel;
      w += letters[(i / 14) % 14];
      w += 'o';
      // 14³ = 2744 combinations exceed the 2000 people, so every surname is distinct. For example
      // i = 15 gives "Cacob", and with "i" appended, "Cacobi".
      w += letters[(i / 196) % 14];
      return w;
    };
    for (int i = 0; i < 2000; ++i) {
      const std::string surname = word(i, 'a') + "i";
      // First names come from i·7 + 3, e.g. i = 15 gives 108 and "Senob" + "a" = "Senoba".
      const std::string first = word(i * 7 + 3, 'e') + "a";
      // The code is built from the surname and name codes with a fixed tail, and then completed by
      // its check character.
      std::string code = corvane::detect::cf_surname_code(surname) +
                         corvane::detect::cf_name_code(first) + "80A01H501";
      code += cf_check_char(code);
      out.text += surname + " " + first + ", CF " + code + "\n";
      // Only kind, score and text are set; no position in the roster text is recorded.
      Finding f;
      f.kind = corvane::detect::EntityKind::Cf;
      f.score = 0.95f;
      f.text = code;
      out.codes.push_back(std::move(f));
    }
    return out;
  }();
  return r;
}

// The pointers address the elements of v, so they stay valid only while v is neither changed nor
// destroyed. Here the callers pass static vectors.
std::vector<const Finding*> refs(const std::vector<Finding>& v) {
  std::vector<const Finding*> out;
  for (const Finding& f : v) out.push_back(&f);
  return out;
}

void BM_Baseline_NameRunScan(benchmark::State& state) {
  const std::string& t = letter_corpus();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::name_run_regex().find_all(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Baseline_NameRunScan);

void BM_DictionaryNames(benchmark::State& state) {
  const std::string& t = letter_corpus();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::detect_dictionary_names(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_DictionaryNames);

void BM_Baseline_NameWordScan(benchmark::State& state) {
  // A capital letter followed by one or more letters or apostrophes, either the straight or the
  // typographic one.
  static const corvane::base::Regex word = corvane::base::Regex::must("\\p{Lu}[\\p{L}'’]+");
  const std::string& t = letter_corpus();
  for (auto _ : state) benchmark::DoNotOptimize(word.find_all(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Baseline_NameWordScan);

void BM_CrosscheckOneCode(benchmark::State& state) {
  const std::string& t = letter_corpus();
  Finding cf;
  cf.kind = corvane::detect::EntityKind::Cf;
  cf.score = 0.95f;
  // The code that every letter of the letter corpus carries.
  cf.text = "FRRMRC80A01H501W";
  const Finding* list[] = {&cf};
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::crosscheck_cf_names(t, list));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_CrosscheckOneCode);

void BM_CrosscheckRoster(benchmark::State& state) {
  const Roster& r = roster();
  const std::vector<const Finding*> list = refs(r.codes);
  std::size_t found = 0;
  for (auto _ : state) {
    found = corvane::detect::crosscheck_cf_names(r.text, list).size();
    benchmark::DoNotOptimize(found);
  }
  // Holds the count from the last iteration only.
  state.counters["findings"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.text.size()));
}
BENCHMARK(BM_CrosscheckRoster)->Unit(benchmark::kMillisecond);

// Baseline: the pairs of the roster tested code by code (no triples).
void BM_Baseline_RosterPairsCodeByCode(benchmark::State& state) {
  static const corvane::base::Regex word = corvane::base::Regex::must("\\p{Lu}[\\p{L}'’]+");
  const Roster& r = roster();
  std::vector<corvane::detect::CfCodes> codes;
  // Each roster code is parsed once outside the timing. The dereference relies on every code
  // parsing.
  for (const Finding& f : r.codes) codes.push_back(*corvane::detect::parse_cf_codes(f.text));
  for (auto _ : state) {
    std::vector<corvane::detect::WordSpan> w;
    // Word spans are collected inside the timing, so the baseline pays its own word scan.
    for (const auto& m : word.find_all(r.text)) w.push_back({m.start, m.end});
    int pairs = 0;
    // Only adjacent word pairs are tested, each against every code.
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      pairs += corvane::detect::pair_matches_cf(r.text, codes, w[i], w[i + 1]) ? 1 : 0;
    }
    benchmark::DoNotOptimize(pairs);
    state.counters["findings"] = pairs;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.text.size()));
}
BENCHMARK(BM_Baseline_RosterPairsCodeByCode)->Unit(benchmark::kMillisecond);

// The shared detection corpus (1 MiB) with its valid codici fiscali as the
// strong findings the cross-check receives.
struct Corpus {
  std::string text;
  std::vector<Finding> codes;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    out.text = corvane::bench::detect_corpus();
    // Matches the 16-character letter/digit shape with no word boundaries.
    static const corvane::base::Regex cf =
        corvane::base::Regex::must("[A-Z]{6}\\d{2}[A-Z]\\d{2}[A-Z]\\d{3}[A-Z]");
    for (const auto& m : cf.find_all(out.text)) {
      Finding f;
      f.kind = corvane::detect::EntityKind::Cf;
      f.score = 0.95f;
      f.text = out.text.substr(m.start, m.end - m.start);
      // Only shapes that pass validation become findings, so invalid lookalikes in the text reach
      // the cross-check as plain text only.
      if (corvane::detect::validate_cf(f.text)) out.codes.push_back(std::move(f));
    }
    return out;
  }();
  return c;
}

void BM_Corpus_Baseline_NameRunScan(benchmark::State& state) {
  const std::string& t = corpus().text;
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::name_run_regex().find_all(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Corpus_Baseline_NameRunScan)->Unit(benchmark::kMillisecond);

void BM_Corpus_DictionaryNames(benchmark::State& state) {
  const std::string& t = corpus().text;
  std::size_t found = 0;
  for (auto _ : state) {
    found = corvane::detect::detect_dictionary_names(t).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["findings"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Corpus_DictionaryNames)->Unit(benchmark::kMillisecond);

void BM_Corpus_Crosscheck(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::vector<const Finding*> list = refs(c.codes);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::crosscheck_cf_names(c.text, list));
  // Reports how many validated codes the cross-check received.
  state.counters["codes"] = static_cast<double>(list.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_Corpus_Crosscheck)->Unit(benchmark::kMillisecond);

// Hostile single lines of 256 KiB: one endless word, apostrophe chains,
// short capitalised words joined by blanks (every pair and triple a
// candidate), and one endless word of alternating capitals (a capital start
// at every other byte).
constexpr std::string_view kHostileUnits[] = {"A", "A'", "Ab ", "Ab"};

void BM_Hostile_Baseline_NameRunScan(benchmark::State& state) {
  // The line is rebuilt on each call of the benchmark function, outside the timed loop;
  // DenseRange(0, 3) runs all four units.
  const std::string t = corvane::bench::hostile_line(kHostileUnits[state.range(0)], 256u << 10);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::name_run_regex().find_all(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Hostile_Baseline_NameRunScan)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Hostile_DictionaryNames(benchmark::State& state) {
  const std::string t = corvane::bench::hostile_line(kHostileUnits[state.range(0)], 256u << 10);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::detect_dictionary_names(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Hostile_DictionaryNames)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Hostile_Crosscheck(benchmark::State& state) {
  const std::string t = corvane::bench::hostile_line(kHostileUnits[state.range(0)], 256u << 10);
  Finding cf;
  cf.kind = corvane::detect::EntityKind::Cf;
  cf.score = 0.95f;
  cf.text = "FRRMRC80A01H501W";
  const Finding* list[] = {&cf};
  for (auto _ : state) benchmark::DoNotOptimize(corvane::detect::crosscheck_cf_names(t, list));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Hostile_Crosscheck)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
