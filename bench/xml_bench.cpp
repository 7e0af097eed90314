// XML events on large parts: tokenising, writing back, collecting the logical
// text and applying replacements, on a generated word-processing part of 5
// and 50 MB, and tokenising nested elements of growing depth. Time per byte
// (and per level) should stay flat: every operation is one forward pass.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "io/xmlzip/logical.h"
#include "io/xmlzip/xml.h"

namespace {

using namespace corvane::io;

constexpr std::size_t kMiB = 1024 * 1024;

// Event lists of the large cases exceed the size above which the allocator
// maps fresh pages for each block and returns them when it is freed; every
// iteration would then time the kernel's page faults rather than the passes.
// Served from the heap and never trimmed, all sizes run in the same regime.
const bool kHeapKept = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// Paragraphs of a DOCX body until `bytes` is reached.
const std::string& word_part(std::size_t mib) {
  static std::string cache[64];
  std::string& out = cache[mib];
  if (!out.empty()) return out;
  const std::size_t bytes = mib * kMiB;
  out.reserve(bytes + 512);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  std::size_t n = 0;
  while (out.size() < bytes) {
    out += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Normale\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>"
           "<w:t xml:space=\"preserve\">Il sig. Mario Rossi &amp; figli, nato il ";
    out += std::to_string(n % 28 + 1);
    out += "/01/1980</w:t></w:r><w:r><w:tab/><w:t>via dell&apos;Orso ";
    out += std::to_string(n);
    out += "</w:t></w:r></w:p>\n";
    ++n;
  }
  out += "</w:body></w:document>";
  return out;
}

std::string nested(std::size_t depth) {
  std::string out;
  out.reserve(depth * 16);
  for (std::size_t i = 0; i < depth; ++i) out += "<w:r a=\"1\">";
  out += "testo";
  for (std::size_t i = 0; i < depth; ++i) out += "</w:r>";
  return out;
}

class WordRules : public TextRules {
 public:
  bool is_text_parent(OpenElements open) const override { return !open.empty() && open.back() == "w:t"; }
  std::optional<std::string> end_separator(std::string_view name, OpenElements) const override {
    if (name == "w:p") return std::string("\n");
    return std::nullopt;
  }
  std::optional<std::string> empty_element_text(const XmlEvent& tag, OpenElements) const override {
    if (tag.name() == "w:tab") return std::string("\t");
    return std::nullopt;
  }
};

XmlEvents parsed(const std::string& xml) {
  auto r = parse_xml_events(xml);
  if (!r.ok()) std::abort();
  return std::move(r).value();
}

void BM_Tokenise(benchmark::State& state) {
  const std::string& xml = word_part(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = parse_xml_events(xml);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Tokenise)->Arg(5)->Arg(50)->MinWarmUpTime(1.0)->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_WriteBack(benchmark::State& state) {
  const std::string& xml = word_part(static_cast<std::size_t>(state.range(0)));
  const XmlEvents events = parsed(xml);
  for (auto _ : state) {
    std::string out = write_xml_events(events);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_WriteBack)->Arg(5)->Arg(50)->MinWarmUpTime(1.0)->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_Collect(benchmark::State& state) {
  const std::string& xml = word_part(static_cast<std::size_t>(state.range(0)));
  const XmlEvents events = parsed(xml);
  for (auto _ : state) {
    LogicalText logical;
    auto runs = collect_logical_text(events, WordRules(), 0, logical);
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Collect)->Arg(5)->Arg(50)->MinWarmUpTime(1.0)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// One replacement per paragraph ("Mario Rossi"), applied to a fresh copy of
// the part each time (the copy is not timed).
void BM_Apply(benchmark::State& state) {
  const std::string& xml = word_part(static_cast<std::size_t>(state.range(0)));
  XmlPart base{"word/document.xml", parsed(xml), {}};
  LogicalText logical;
  base.runs = collect_logical_text(base.events, WordRules(), 0, logical);
  std::vector<corvane::document::Replacement> reps;
  const std::string name = "Mario Rossi";
  for (std::size_t at = logical.text.find(name); at != std::string::npos; at = logical.text.find(name, at + 1)) {
    reps.push_back({"[PERSONA_1]", at, at + name.size()});
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<XmlPart> parts{base};
    state.ResumeTiming();
    auto r = apply_to_runs(parts, logical, reps, std::string_view("w:t"));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["replacements"] = static_cast<double>(reps.size());
}
BENCHMARK(BM_Apply)->Arg(5)->Arg(50)->MinWarmUpTime(1.0)->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_TokeniseDepth(benchmark::State& state) {
  const std::string xml = nested(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = parse_xml_events(xml);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TokeniseDepth)->Arg(100'000)->Arg(1'000'000)->MinWarmUpTime(1.0)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
