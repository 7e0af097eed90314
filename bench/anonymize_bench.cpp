// Expansion and the leak scans on generated texts, each against a plain
// baseline on the same input:
// - expand_accepted with many occurrences of one value, against testing
//   every span against every finding so far (quadratic in the occurrences);
// - the occurrence and count scans of anonymize_document with many distinct
//   values, against folding every gap afresh for every value entry and
//   compiling a short value's pattern once per gap;
// - anonymize_document on the detection corpus (100 KB and 1 MB) with the
//   analysis's findings as the review, against the same call done one value
//   at a time: the expansion folding and searching the whole text once per
//   accepted value, every gap and output text searched once per value. The
//   baseline checks that both give the same text, output and leaks;
// - the automaton's scan, the needle set's building and mask_text on the
//   corpus, each by itself;
// - mask_text linking one-word persons to many full names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "detect_corpus.h"
#include "engine/anonymize.h"
#include "engine/automaton.h"
#include "engine/folded.h"
#include "ops/analyze.h"

namespace {

using corvane::detect::EntityKind;
using corvane::detect::Finding;
using corvane::detect::ReviewState;
namespace engine = corvane::engine;

std::string repeated_text(int occurrences) {
  std::string text;
  for (int i = 0; i < occurrences; ++i) text += "Il sig. Quillard firma il verbale n. " + std::to_string(i) + ". ";
  return text;
}

Finding accepted(std::string_view text, std::size_t start, std::size_t len, EntityKind kind) {
  Finding f;
  f.text = std::string(text.substr(start, len));
  f.start = start;
  f.end = start + len;
  f.score = 1.0f;
  f.review = ReviewState::Accepted;
  f.kind = kind;
  return f;
}

std::vector<Finding> naive_expand(std::string_view text, const std::vector<Finding>& findings) {
  std::vector<Finding> out = findings;
  for (const Finding& f : findings) {
    for (const engine::Span& s : engine::find_folded(text, f.text, true)) {
      bool taken = false;
      for (const Finding& r : out) taken = taken || (s.start < r.end && r.start < s.end);
      if (taken) continue;
      out.push_back(accepted(text, s.start, s.end - s.start, f.kind));
    }
  }
  return out;
}

void BM_Expand(benchmark::State& state) {
  const std::string text = repeated_text(static_cast<int>(state.range(0)));
  const std::vector<Finding> findings = {accepted(text, text.find("Quillard"), 8, EntityKind::Persona)};
  for (auto _ : state) benchmark::DoNotOptimize(engine::expand_accepted(text, findings).size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Expand)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExpandBaseline(benchmark::State& state) {
  const std::string text = repeated_text(static_cast<int>(state.range(0)));
  const std::vector<Finding> findings = {accepted(text, text.find("Quillard"), 8, EntityKind::Persona)};
  for (auto _ : state) benchmark::DoNotOptimize(naive_expand(text, findings).size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ExpandBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A text with `values` distinct names, each accepted once and written once
// more further on, and a two-letter code per paragraph (the short path).
struct Document {
  std::string text;
  std::vector<Finding> findings;
};

Document many_values(int values) {
  Document d;
  for (int i = 0; i < values; ++i) {
    const std::string name = "Persona" + std::to_string(1000 + i) + " Cognome" + std::to_string(i);
    d.text += "Paragrafo " + std::to_string(i) + ": ";
    d.findings.push_back(accepted(d.text + name, d.text.size(), name.size(), EntityKind::Persona));
    d.text += name + " firma; codice ";
    d.findings.push_back(accepted(d.text + "AB", d.text.size(), 2, EntityKind::Documento));
    d.text += "AB. Testo di riempimento senza dati personali, ripetuto per dare corpo al paragrafo.\n";
  }
  return d;
}

class PlainText : public corvane::document::DocumentHandler {
 public:
  explicit PlainText(std::string text) : text_(std::move(text)) {}
  std::string_view format() const override { return "txt"; }
  std::string_view text() const override { return text_; }
  corvane::base::Result<std::string> write_output(
      const std::vector<corvane::document::Replacement>& rs) const override {
    std::string out;
    std::uint64_t cursor = 0;
    for (const auto& r : corvane::document::sorted_by_start(rs)) {
      if (r.start < cursor || r.end > text_.size()) continue;
      out.append(text_, cursor, r.start - cursor).append(r.replacement);
      cursor = r.end;
    }
    out.append(text_, cursor);
    return out;
  }
  corvane::base::Result<std::vector<corvane::document::OutputText>> output_texts(
      std::string_view bytes) const override {
    return std::vector<corvane::document::OutputText>{{std::string(bytes), "testo", true}};
  }
  std::vector<std::string> notes() const override { return {}; }

 private:
  std::string text_;
};

void BM_LeakScan(benchmark::State& state) {
  const Document d = many_values(static_cast<int>(state.range(0)));
  const PlainText handler(d.text);
  for (auto _ : state) {
    auto r = engine::anonymize_document(handler, d.findings, corvane::mask::AnonymizationMode::Reversible, {});
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}
BENCHMARK(BM_LeakScan)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// Only the two scans, done the plain way on the same call's results (made
// once, outside the timing): a lower bound for the plain road, to set
// against the whole optimised call above.
void BM_LeakScanBaseline(benchmark::State& state) {
  const Document d = many_values(static_cast<int>(state.range(0)));
  const PlainText handler(d.text);
  auto r = engine::anonymize_document(handler, d.findings, corvane::mask::AnonymizationMode::Reversible, {});
  const std::vector<Finding> expanded = engine::expand_accepted(d.text, d.findings);
  std::vector<std::string> values;
  for (const Finding& f : expanded) values.push_back(f.text);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const Finding& f : expanded) pairs.emplace_back(f.start, f.end);
  std::sort(pairs.begin(), pairs.end());
  for (auto _ : state) {
    std::uint64_t cursor = 0;
    std::size_t hits = 0;
    auto scan_gap = [&](std::uint64_t from, std::uint64_t to) {
      const std::string_view gap = std::string_view(d.text).substr(from, to - from);
      for (const std::string& v : values) hits += engine::find_folded(gap, v, true).size();
    };
    for (auto [s, e] : pairs) {
      if (s > cursor) scan_gap(cursor, s);
      cursor = std::max(cursor, e);
    }
    scan_gap(cursor, d.text.size());
    for (const std::string& v : values) {
      hits += engine::count_folded(v, r->text) + engine::count_folded(v, r->output);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}
BENCHMARK(BM_LeakScanBaseline)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The detection corpus with the analysis's findings as the review: accepted
// as the analysis proposes, the others rejected (as the anonymize operation
// reads an unticked finding).
struct Reviewed {
  std::string text;
  std::vector<Finding> findings;
};

const Reviewed& reviewed_corpus(std::size_t bytes) {
  static std::map<std::size_t, Reviewed> docs;
  Reviewed& d = docs[bytes];
  if (d.text.empty()) {
    d.text = corvane::bench::detect_corpus(bytes, 7).substr(0, bytes);
    const auto analysis = corvane::ops::op_analyze(d.text, "auto");
    for (const corvane::ops::FindingJs& js : analysis->findings) {
      Finding f;
      f.source = corvane::detect::FindingSource::Manuale;
      f.text = js.text;
      f.start = js.start;
      f.end = js.end;
      f.score = js.score;
      f.review = js.accepted ? ReviewState::Accepted : ReviewState::Rejected;
      f.kind = corvane::detect::from_key(js.kind).value_or(EntityKind::Persona);
      d.findings.push_back(std::move(f));
    }
  }
  return d;
}

// The call one value at a time, as it stood before the one-pass search:
// same steps and order, each value searched by itself in each haystack.
struct Plain {
  std::string text;
  std::string output;
  std::vector<engine::Leak> leaks;
};

Plain one_value_at_a_time(const PlainText& handler, const std::vector<Finding>& findings) {
  const std::string_view text = handler.text();
  std::vector<Finding> expanded = findings;
  {
    std::vector<std::string_view> handled;
    // Every finding's span, by start; spans are short, so only those that
    // start at most the longest length before a span can reach into it.
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> covered;
    std::uint64_t longest = 0;
    auto cover = [&](std::uint64_t s, std::uint64_t e) {
      covered.emplace(s, e);
      longest = std::max(longest, e > s ? e - s : 0);
    };
    for (const Finding& f : findings) {
      if (f.review == ReviewState::Accepted) cover(f.start, f.end);
    }
    const engine::Shields shields(findings);
    auto overlaps = [&](std::uint64_t s, std::uint64_t e) {
      auto it = covered.lower_bound({s > longest ? s - longest : 0, 0});
      for (; it != covered.end() && it->first < e; ++it) {
        if (s < it->second) return true;
      }
      return false;
    };
    for (const Finding& f : findings) {
      if (f.review != ReviewState::Accepted) continue;
      if (std::find(handled.begin(), handled.end(), f.text) != handled.end()) continue;
      handled.push_back(f.text);
      for (const engine::Span& sp : engine::find_folded(text, f.text, true)) {
        if (overlaps(sp.start, sp.end) || shields.shields(text, sp)) continue;
        Finding added = accepted(text, sp.start, sp.end - sp.start, f.kind);
        added.source = corvane::detect::FindingSource::Propagazione;
        added.score = f.score;
        expanded.push_back(std::move(added));
        cover(sp.start, sp.end);
      }
    }
  }
  const corvane::mask::MaskResult masked =
      corvane::mask::mask_text(text, expanded, corvane::mask::AnonymizationMode::Reversible, {});
  Plain plain;
  plain.text = masked.text;
  plain.output = *handler.write_output(masked.replacements);
  std::vector<std::string> texts;
  for (const corvane::document::OutputText& t : *handler.output_texts(plain.output)) texts.push_back(t.text);
  std::vector<std::string_view> distinct;
  std::vector<std::optional<engine::FoldedNeedle>> needles;
  for (const std::string_view v : masked.values) {
    if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
  }
  for (std::string_view v : distinct) needles.emplace_back(std::in_place, v);
  auto needle_of = [&](std::string_view v) -> const engine::FoldedNeedle& {
    return *needles[static_cast<std::size_t>(std::find(distinct.begin(), distinct.end(), v) - distinct.begin())];
  };
  std::vector<const engine::FoldedNeedle*> entry_needles;
  for (const std::string_view v : masked.values) entry_needles.push_back(&needle_of(v));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const Finding& f : expanded) pairs.emplace_back(f.start, f.end);
  std::sort(pairs.begin(), pairs.end());
  std::uint64_t cursor = 0;
  auto scan_gap = [&](std::uint64_t from, std::uint64_t to) {
    const std::string_view gap = text.substr(from, to - from);
    const engine::FoldedText folded = engine::fold_alnum_indexed(gap);
    for (const engine::FoldedNeedle* n : entry_needles) {
      for (const engine::Span& sp : n->find(folded, gap, true)) {
        plain.leaks.push_back(engine::Leak{std::string(engine::kLeakOccurrence), from + sp.start, from + sp.end});
      }
    }
  };
  for (const auto& [s, e] : pairs) {
    if (s > cursor) scan_gap(cursor, s);
    cursor = std::max(cursor, e);
  }
  scan_gap(cursor, text.size());
  std::vector<engine::FoldedText> folded_texts;
  for (const std::string& t : texts) folded_texts.push_back(engine::fold_alnum_indexed(t));
  const engine::FoldedText folded_masked = engine::fold_alnum_indexed(masked.text);
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    const bool words_only = needles[d]->weight() <= 7;
    std::uint64_t in_file = 0;
    for (std::size_t t = 0; t < texts.size(); ++t) in_file += needles[d]->find(folded_texts[t], texts[t], words_only).size();
    const std::uint64_t in_text = needles[d]->find(folded_masked, masked.text, words_only).size();
    if (in_file > in_text) {
      std::string message(in_file - in_text == 1 ? engine::kLeakCountOne : engine::kLeakCount);
      if (in_file - in_text > 1) message.replace(message.find("{}"), 2, std::to_string(in_file - in_text));
      message += ": testo";
      plain.leaks.push_back(engine::Leak{std::move(message), 0, 0});
    }
  }
  if (!plain.leaks.empty()) plain.output.clear();
  return plain;
}

void BM_AnonymizeCorpus(benchmark::State& state) {
  const Reviewed& d = reviewed_corpus(static_cast<std::size_t>(state.range(0)));
  const PlainText handler(d.text);
  for (auto _ : state) {
    auto r = engine::anonymize_document(handler, d.findings, corvane::mask::AnonymizationMode::Reversible, {});
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["findings"] = static_cast<double>(d.findings.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}
BENCHMARK(BM_AnonymizeCorpus)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_AnonymizeCorpusOneValueAtATime(benchmark::State& state) {
  const Reviewed& d = reviewed_corpus(static_cast<std::size_t>(state.range(0)));
  const PlainText handler(d.text);
  Plain last;
  for (auto _ : state) {
    last = one_value_at_a_time(handler, d.findings);
    benchmark::DoNotOptimize(last.text.size());
  }
  auto r = engine::anonymize_document(handler, d.findings, corvane::mask::AnonymizationMode::Reversible, {});
  if (!r.ok() || r->text != last.text || r->output != last.output || r->leaks != last.leaks) {
    state.SkipWithError("the one-pass call and the baseline disagree");
  }
  state.counters["findings"] = static_cast<double>(d.findings.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}
BENCHMARK(BM_AnonymizeCorpusOneValueAtATime)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The distinct accepted values of the reviewed corpus, in the order met.
std::vector<std::string_view> accepted_values(const Reviewed& d) {
  std::vector<std::string_view> values;
  std::set<std::string_view> met;
  for (const Finding& f : d.findings) {
    if (f.review == ReviewState::Accepted && met.insert(f.text).second) values.push_back(f.text);
  }
  return values;
}

// The automaton of the corpus's folded values run over its folded text, by
// itself: the values grow with the text (3,536 at 1 MB, 33,641 at 10 MB), so
// the rate per byte shows what a larger automaton costs a scan.
void BM_AutomatonScan(benchmark::State& state) {
  const Reviewed& d = reviewed_corpus(static_cast<std::size_t>(state.range(0)));
  engine::Automaton automaton;
  for (std::string_view v : accepted_values(d)) automaton.add_bytes(engine::fold_alnum(v));
  automaton.build();
  const engine::FoldedText folded = engine::fold_alnum_indexed(d.text);
  for (auto _ : state) {
    std::size_t ends = 0;
    automaton.scan_bytes(folded.folded, [&](std::uint32_t, std::size_t) { ++ends; });
    benchmark::DoNotOptimize(ends);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(folded.folded.size()));
}
BENCHMARK(BM_AutomatonScan)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The needle set over the corpus's accepted values built, by itself: its
// grouping and automaton cost per value, so the 10 MB run should take about
// ten times the 1 MB one (9.5 times the values), not more.
void BM_NeedleSetCorpus(benchmark::State& state) {
  const Reviewed& d = reviewed_corpus(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string_view> values = accepted_values(d);
  for (auto _ : state) {
    const engine::FoldedNeedleSet set(values);
    benchmark::DoNotOptimize(set.size());
  }
  state.counters["values"] = static_cast<double>(values.size());
}
BENCHMARK(BM_NeedleSetCorpus)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// mask_text on the corpus's expanded findings, by itself: the findings grow
// a little faster than the text (x12.2 from 1 MB to 10 MB).
void BM_MaskCorpus(benchmark::State& state) {
  const Reviewed& d = reviewed_corpus(static_cast<std::size_t>(state.range(0)));
  const std::vector<Finding> expanded = engine::expand_accepted(d.text, d.findings);
  for (auto _ : state) {
    const corvane::mask::MaskResult r =
        corvane::mask::mask_text(d.text, expanded, corvane::mask::AnonymizationMode::Reversible, {});
    benchmark::DoNotOptimize(r.text.size());
  }
  state.counters["findings"] = static_cast<double>(expanded.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.text.size()));
}
BENCHMARK(BM_MaskCorpus)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// mask_text with `names` distinct two-word persons, each mentioned once more
// by its surname alone: every one-word mention is linked to its full name.
// Time should grow with the names, not with their square.
void BM_MaskManyNames(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  std::string text;
  std::vector<Finding> findings;
  auto add = [&](const std::string& value) {
    findings.push_back(accepted(text + value, text.size(), value.size(), EntityKind::Persona));
    text += value + " dichiara che ";
  };
  for (int i = 0; i < names; ++i) add("Nome" + std::to_string(i) + " Cognome" + std::to_string(i));
  for (int i = names - 1; i >= 0; --i) add("Cognome" + std::to_string(i));
  for (auto _ : state) {
    const corvane::mask::MaskResult r =
        corvane::mask::mask_text(text, findings, corvane::mask::AnonymizationMode::Reversible, {});
    benchmark::DoNotOptimize(r.mapping.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MaskManyNames)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
