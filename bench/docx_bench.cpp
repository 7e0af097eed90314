// Opening and anonymizing a generated 100-page Word document, against the
// same text anonymized as a plain-text file (the baseline: same values, same
// masking and leak check, no package). Peak memory is the process's maximum
// resident size; run one benchmark per process to read it for that one:
//   docx_bench --benchmark_filter=BM_AnonymizeDocx
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "io/ooxml/docx.h"
#include "io/xmlzip/zip.h"
#include "ops/operations.h"

namespace {

using namespace corvane;

// 100 pages of 40 paragraphs give 4000 text paragraphs, plus one page-break paragraph per page.
constexpr int kPages = 100;
constexpr int kParagraphsPerPage = 40;

const char* const kSentences[] = {
    "Il conduttore Mario Rossi si impegna a versare il canone entro il giorno cinque di ogni mese.",
    "Le comunicazioni vanno inviate a mario.rossi@esempio.it oppure per raccomandata.",
    "La signora Anna Neri, proprietaria dell'immobile, dichiara che l'impianto \u00E8 a norma.",
    "Il deposito cauzionale resta vincolato fino alla riconsegna delle chiavi.",
    "Per ogni controversia \u00E8 competente il foro di Milano, salvo diverso accordo scritto.",
};

// The two runs joined give back the sentence byte for byte.
std::string paragraph(int i) {
  // Two runs per paragraph, the second with formatting, as a word processor
  // writes them.
  const std::string s = kSentences[i % 5];
  const std::size_t cut = s.size() / 2;
  // The cut falls at the first blank at or after the middle, or at the middle itself if none
  // follows.
  std::size_t at = s.find(' ', cut);
  if (at == std::string::npos) at = cut;
  // The second run begins with that blank, which xml:space="preserve" keeps.
  return "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:r><w:t xml:space=\"preserve\">" +
         s.substr(0, at) + "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + s.substr(at) +
         "</w:t></w:r></w:p>";
}

struct Generated {
  std::string docx;
  std::string text;
};

const Generated& generated() {
  static const Generated g = [] {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    std::string body;
    for (int page = 0; page < kPages; ++page) {
      for (int p = 0; p < kParagraphsPerPage; ++p) body += paragraph(page * kParagraphsPerPage + p);
      // Each page ends with a paragraph holding only a page break and no text.
      body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    }
    io::ZipPackage package;
    package.put("[Content_Types].xml", decl + "<Types/>");
    package.put("word/document.xml", decl + "<w:document " + ns + "><w:body>" + body + "<w:sectPr/></w:body></w:document>");
    package.put("word/header1.xml", decl + "<w:hdr " + ns + "><w:p><w:r><w:t>Contratto Mario Rossi</w:t></w:r></w:p></w:hdr>");
    package.put("word/_rels/document.xml.rels",
                decl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"t/hyperlink\" Target=\"https://www.esempio.it/Mario%20Rossi\" "
                       "TargetMode=\"External\"/></Relationships>");
    Generated out;
    // Fails through value() if the package cannot be written.
    out.docx = io::write_package(package).value();
    // The baseline text is what the Word reader extracts, copied into a string that outlives the
    // opened document. Both benchmarks therefore see the same values.
    out.text = std::string(io::open_docx(out.docx).value().text());
    return out;
  }();
  return g;
}

ops::AnonymizeRequest request() {
  ops::AnonymizeRequest r;
  // Each entry pairs a label with a literal value to find.
  r.manual = {{"PERSONA", "Mario Rossi"}, {"PERSONA", "Anna Neri"}, {"EMAIL", "mario.rossi@esempio.it"}};
  return r;
}

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the maximum over the whole process, including the document generation and any
  // earlier benchmark. On Linux it is in kilobytes, so /1024 gives MiB.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["docx_KiB"] = static_cast<double>(generated().docx.size()) / 1024.0;
  state.counters["text_KiB"] = static_cast<double>(generated().text.size()) / 1024.0;
}

void BM_OpenDocx(benchmark::State& state) {
  const std::string& docx = generated().docx;
  for (auto _ : state) {
    auto h = io::open_docx(docx);
    benchmark::DoNotOptimize(h);
  }
  report_memory(state);
}
BENCHMARK(BM_OpenDocx)->Unit(benchmark::kMillisecond);

void BM_AnonymizeDocx(benchmark::State& state) {
  const std::string& docx = generated().docx;
  for (auto _ : state) {
    // The request is rebuilt inside the timed loop in both anonymize benchmarks.
    auto r = ops::op_anonymize(docx, "docx", request());
    // An empty output also marks the run as failed, so a run that produced nothing is never
    // reported as a valid timing.
    if (!r.ok() || r->output.empty()) state.SkipWithError("anonymization failed or withheld");
    benchmark::DoNotOptimize(r);
  }
  report_memory(state);
}
BENCHMARK(BM_AnonymizeDocx)->Unit(benchmark::kMillisecond);

// Baseline: the same text as a plain-text file.
void BM_AnonymizeSameTextAsTxt(benchmark::State& state) {
  const std::string& text = generated().text;
  for (auto _ : state) {
    // No result check here, unlike the Word benchmark.
    auto r = ops::op_anonymize(text, "txt", request());
    benchmark::DoNotOptimize(r);
  }
  report_memory(state);
}
BENCHMARK(BM_AnonymizeSameTextAsTxt)->Unit(benchmark::kMillisecond);

}  // namespace
