// XLSX write costs on one generated worksheet of number cells, each number
// replaced by a placeholder, measured against baselines on the same input:
// - write_output with every value cell turned into an inline string, versus
//   write_output with no replacement (copying, serialising and zipping the
//   same parts): the extra cost of the conversion, which must stay a fixed
//   ratio as the sheet grows;
// - the conversion alone, splicing all cells in one pass (as the handler
//   does) versus splicing each cell's value element out of the event list in
//   descending order, one pass per cell.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "io/ooxml/xlsx.h"
#include "io/xmlzip/zip.h"

namespace {

using corvane::document::Replacement;
using namespace corvane::io;

std::string workbook_bytes(int rows) {
  std::string sheet = "<worksheet><sheetData>";
  for (int i = 1; i <= rows; ++i) {
    const std::string r = std::to_string(i);
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(3330000000LL + i) +
             "</v></c><c r=\"B" + r + "\" t=\"inlineStr\"><is><t>nota</t></is></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  ZipPackage package;
  package.put("xl/workbook.xml", "<workbook><sheets><sheet name=\"Dati\"/></sheets></workbook>");
  package.put("xl/worksheets/sheet1.xml", std::move(sheet));
  return *write_package(package);
}

struct Input {
  XlsxHandler handler;
  std::vector<Replacement> all_numbers;
};

Input make_input(int rows) {
  XlsxHandler h = std::move(*open_xlsx(workbook_bytes(rows)));
  // The worksheet is part 0 (no shared strings): segment of each run.
  std::vector<const TextSegment*> by_run(h.parts()[0].runs.size(), nullptr);
  for (const TextSegment& s : h.logical().segments) {
    if (s.kind == SegmentKind::Run) by_run[s.run] = &s;
  }
  std::vector<Replacement> r;
  for (const ValueCell& v : h.value_cells()) {
    r.push_back(Replacement{"[TELEFONO_1]", by_run[v.run]->start, by_run[v.run]->end});
  }
  return Input{std::move(h), std::move(r)};
}

// Built once per size.
const Input& input(int rows) {
  static std::vector<std::pair<int, Input>> cache;
  for (auto& [n, in] : cache) {
    if (n == rows) return in;
  }
  cache.emplace_back(rows, make_input(rows));
  return cache.back().second;
}

void BM_WriteNoReplacement(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(in.handler.write_output({}));
}

void BM_WriteEveryNumberReplaced(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(in.handler.write_output(in.all_numbers));
}

std::vector<XmlEvent> inline_string() {
  return {{XmlEventKind::Start, "is", 2},
          {XmlEventKind::Start, "t xml:space=\"preserve\"", 1},
          {XmlEventKind::Text, "[TELEFONO_1]", 0},
          {XmlEventKind::End, "t", 0},
          {XmlEventKind::End, "is", 0}};
}

// The baseline conversion: per cell, from the last to the first, the value
// element is spliced out and the five inline-string events in, one pass
// over the list per cell.
void BM_SpliceEachCell(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  const XmlPart& part = in.handler.parts()[0];
  for (auto _ : state) {
    XmlEvents events = part.events;
    const auto& cells = in.handler.value_cells();
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
      const TextRun& run = part.runs[it->run];
      std::vector<XmlSplice> one;
      one.push_back(XmlSplice{*run.parent, run.last + 1, inline_string()});
      events.splice(std::move(one));
    }
    benchmark::DoNotOptimize(events.size());
  }
}

// The handler's conversion, isolated: write_output with every number
// replaced minus write_output with none is measured above; here the same one
// splice pass as the handler, over the same events.
void BM_RebuildOnce(benchmark::State& state) {
  const Input& in = input(static_cast<int>(state.range(0)));
  const XmlPart& part = in.handler.parts()[0];
  for (auto _ : state) {
    XmlEvents events = part.events;
    std::vector<XmlSplice> splices;
    splices.reserve(in.handler.value_cells().size());
    for (const ValueCell& v : in.handler.value_cells()) {
      const TextRun& run = part.runs[v.run];
      splices.push_back(XmlSplice{*run.parent, run.last + 1, inline_string()});
    }
    events.splice(std::move(splices));
    benchmark::DoNotOptimize(events.size());
  }
}

}  // namespace

BENCHMARK(BM_WriteNoReplacement)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEveryNumberReplaced)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildOnce)->Arg(2000)->Arg(6000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpliceEachCell)->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond);
