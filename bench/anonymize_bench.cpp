// Expansion and the leak scans on generated texts, each against a plain
// baseline on the same input:
// - expand_accepted with many occurrences of one value, against testing
//   every span against every finding so far (quadratic in the occurrences);
// - the occurrence and count scans of anonymize_document with many distinct
//   values, against folding every gap afresh for every value entry and
//   compiling a short value's pattern once per gap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/anonymize.h"
#include "engine/folded.h"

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
  corvane::base::Result<std::vector<std::string>> output_texts(std::string_view bytes) const override {
    return std::vector<std::string>{std::string(bytes)};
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

}  // namespace
