// ODF reading and writing on generated documents, each against a baseline of
// the same size: deep nesting against flat elements at open, and changed runs
// outside cells against changed runs inside cells at write. Equal times in
// each pair show that neither depth nor the place of a run makes the work
// grow faster than the document.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "io/odf/odf.h"
#include "io/xmlzip/logical.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace {

using corvane::document::Replacement;
using corvane::io::OdfHandler;
using corvane::io::open_odf;
using corvane::io::write_package;
using corvane::io::ZipPackage;

std::string package(std::string_view mime, std::string_view kind, const std::string& body) {
  ZipPackage p;
  p.put("mimetype", std::string(mime));
  p.put("content.xml",
        "<office:document-content><office:body><" + std::string(kind) + ">" + body + "</" +
            std::string(kind) + "></office:body></office:document-content>");
  return write_package(p).value();
}

// `n` sections, each with one text outside any paragraph and one paragraph;
// nested inside each other or side by side.
std::string sections(int n, bool nested) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    body += "<text:section>fuori<text:p>dentro</text:p>";
    if (!nested) body += "</text:section>";
  }
  if (nested) {
    for (int i = 0; i < n; ++i) body += "</text:section>";
  }
  return body;
}

void open_document(benchmark::State& state, bool nested) {
  const int n = static_cast<int>(state.range(0));
  const std::string bytes =
      package("application/vnd.oasis.opendocument.text", "office:text", sections(n, nested));
  for (auto _ : state) {
    auto h = open_odf(bytes);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_OdfOpenFlat(benchmark::State& state) { open_document(state, false); }
void BM_OdfOpenNested(benchmark::State& state) { open_document(state, true); }
BENCHMARK(BM_OdfOpenFlat)->Arg(2000)->Arg(20000);
BENCHMARK(BM_OdfOpenNested)->Arg(2000)->Arg(20000);

// The plain rules, which look through every open element for each text, on
// the nested document: what open_odf would cost without remembering.
void BM_OdfPlainRulesNested(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto events = corvane::io::parse_xml_events(
      "<office:document-content><office:body><office:text>" + sections(n, true) +
      "</office:text></office:body></office:document-content>");
  const corvane::io::OdfTextRules rules;
  for (auto _ : state) {
    corvane::io::LogicalText logical;
    auto runs = corvane::io::collect_logical_text(*events, rules, 0, logical);
    benchmark::DoNotOptimize(runs);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OdfPlainRulesNested)->Arg(2000)->Arg(20000);

// One numeric cell, then `n` paragraphs: in cells of their own, or outside
// any table after it. Every paragraph's text is replaced.
void write_sheet(benchmark::State& state, bool in_cells) {
  const int n = static_cast<int>(state.range(0));
  std::string body =
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="7">)"
      R"(<text:p>7</text:p></table:table-cell></table:table-row>)";
  if (in_cells) {
    for (int i = 0; i < n; ++i) {
      body += R"(<table:table-row><table:table-cell office:value-type="float" office:value="1">)"
              R"(<text:p>Rossi</text:p></table:table-cell></table:table-row>)";
    }
    body += "</table:table>";
  } else {
    body += "</table:table>";
    for (int i = 0; i < n; ++i) body += "<text:p>Rossi</text:p>";
  }
  auto h = open_odf(package("application/vnd.oasis.opendocument.spreadsheet",
                            "office:spreadsheet", body));
  if (!h.ok()) {
    state.SkipWithError(h.error().c_str());
    return;
  }
  std::vector<Replacement> r;
  const std::string_view text = h->text();
  for (std::size_t at = text.find("Rossi"); at != std::string_view::npos;
       at = text.find("Rossi", at + 1)) {
    r.push_back(Replacement{"[PERSONA_1]", at, at + 5});
  }
  for (auto _ : state) {
    auto out = h->write_output(r);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_OdfWriteRunsInCells(benchmark::State& state) { write_sheet(state, true); }
void BM_OdfWriteRunsOutsideCells(benchmark::State& state) { write_sheet(state, false); }
BENCHMARK(BM_OdfWriteRunsInCells)->Arg(2000)->Arg(20000);
BENCHMARK(BM_OdfWriteRunsOutsideCells)->Arg(2000)->Arg(20000);

}  // namespace
