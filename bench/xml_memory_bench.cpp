// Peak memory of reading XML, against the size of the XML read. Each piece of
// work runs in a child process that reports how far its resident size rose
// above what it had at the fork; the counter "peak_per_xml_byte" is that
// rise divided by the inflated XML (every .xml and .rels member of a
// package). Times here include the fork and are not the speed figures (those
// are xml_bench, docx_bench and the other format benchmarks).
//   BM_ParseWriteXml     parse + write of a generated Word-like document.xml
//   BM_AnonymizeDocx     op_anonymize of a DOCX holding that document.xml
//   BM_AnonymizeFile/... op_anonymize, every finding of the analysis
//                        accepted, of each file named in CORVANE_MEMORY_FILES
//                        (colon-separated; tools/fixtures/make_memory_fixtures.sh
//                        writes large DOCX, XLSX and ODT documents,
//                        tools/fixtures/make_bomb_docx.py a small DOCX
//                        holding 1 GiB of zeros), with the child's CPU time
//   BM_LargeText/...     a plain text and a plain XML of the detection
//                        corpus, 10 MB and 50 MB: the analysis (extract
//                        and analyse) and the anonymizing (every finding
//                        accepted; analysed before the fork), with the
//                        child's CPU time ("cpu_s") beside its peak; the
//                        two sizes tell the part of the peak that grows
//                        with the text from the part that does not
// With CORVANE_MEMORY_IN_PLACE set the work runs in this process and no
// figure is reported, for a heap profiler (heaptrack) to follow it.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "detect_corpus.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"
#include "ops/analyze.h"
#include "ops/operations.h"

namespace {

using namespace corvane;

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The rise of the peak resident size while `work` runs in a forked child, in
// bytes; -1 when the child failed. `cpu`, when given, receives the child's
// CPU seconds for the work.
double peak_rise(const std::function<bool()>& work, double* cpu = nullptr) {
  // For a heap profiler, which follows no fork: the work runs in place.
  if (std::getenv("CORVANE_MEMORY_IN_PLACE") != nullptr) return work() ? 0 : -1;
  // Free heap pages the parent still holds would take the child's first
  // allocations without raising its resident size: returned first.
  malloc_trim(0);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = max_rss_kib();
    const double cpu_before = cpu_seconds();
    const bool ok = work();
    const double figures[2] = {ok ? static_cast<double>(std::int64_t{max_rss_kib() - before} * 1024) : -1,
                               cpu_seconds() - cpu_before};
    const ssize_t written = write(fds[1], figures, sizeof figures);
    _exit(written == sizeof figures ? 0 : 1);
  }
  close(fds[1]);
  double figures[2] = {-1, 0};
  if (pid < 0 || read(fds[0], figures, sizeof figures) != sizeof figures) figures[0] = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (cpu != nullptr) *cpu = figures[1];
  return figures[0];
}

const char* const kSentences[] = {
    "Il ricorrente Mario Rossi chiede la revoca del provvedimento notificato il dodici marzo.",
    "Copia della sentenza va trasmessa a mario.rossi@esempio.it e al difensore costituito.",
    "La paziente Anna Neri riferisce dolore toracico insorto dopo lo sforzo della mattina.",
    "Si allega la documentazione clinica prodotta dal medico curante in occasione del ricovero.",
    "L'udienza \u00E8 rinviata per la precisazione delle conclusioni davanti al giudice istruttore.",
};

// Paragraphs of three runs with their properties, and every tenth block a
// table row of a label and a value, as Word writes them: about 15 MB.
const std::string& document_xml() {
  static const std::string xml = [] {
    std::string body;
    const std::string rpr = "<w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr>";
    for (int i = 0; body.size() < 15'000'000; ++i) {
      if (i % 10 == 9) {
        body += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tr>"
                "<w:tc><w:tcPr><w:tcW w:w=\"4320\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>Nome:</w:t></w:r></w:p></w:tc>"
                "<w:tc><w:tcPr><w:tcW w:w=\"4320\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:rPr><w:b/></w:rPr>"
                "<w:t>Anna Neri</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
        continue;
      }
      const std::string s = kSentences[i % 5];
      const std::size_t a = s.find(' ', s.size() / 3);
      const std::size_t b = s.find(' ', 2 * s.size() / 3);
      body += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
      body += "<w:r>" + rpr + "<w:t xml:space=\"preserve\">" + s.substr(0, a) + "</w:t></w:r>";
      body += "<w:r><w:rPr><w:b/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">" + s.substr(a, b - a) +
              "</w:t></w:r>";
      body += "<w:r><w:rPr><w:i/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">" + s.substr(b) +
              "</w:t></w:r></w:p>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
           "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
           body + "<w:sectPr/></w:body></w:document>";
  }();
  return xml;
}

const std::string& generated_docx() {
  static const std::string docx = [] {
    io::ZipPackage package;
    package.put("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    package.put("word/document.xml", document_xml());
    return io::write_package(package).value();
  }();
  return docx;
}

void report(benchmark::State& state, double rise, std::size_t xml_bytes) {
  if (rise < 0) {
    state.SkipWithError("the work failed in the child");
    return;
  }
  state.counters["peak_MiB"] = rise / (1024.0 * 1024.0);
  state.counters["xml_MB"] = static_cast<double>(xml_bytes) / 1e6;
  state.counters["peak_per_xml_byte"] = rise / static_cast<double>(xml_bytes);
}

void BM_ParseWriteXml(benchmark::State& state) {
  const std::string& xml = document_xml();
  double rise = 0;
  for (auto _ : state) {
    rise = peak_rise([&] {
      auto events = io::parse_xml_events(xml);
      if (!events) return false;
      const std::string out = io::write_xml_events(*events);
      benchmark::DoNotOptimize(out.data());
      return out.size() == xml.size();
    });
  }
  report(state, rise, xml.size());
}
BENCHMARK(BM_ParseWriteXml)->Unit(benchmark::kMillisecond)->Iterations(3);

ops::AnonymizeRequest manual_request() {
  ops::AnonymizeRequest r;
  r.manual = {{"PERSONA", "Mario Rossi"}, {"PERSONA", "Anna Neri"}, {"EMAIL", "mario.rossi@esempio.it"}};
  return r;
}

void BM_AnonymizeDocx(benchmark::State& state) {
  const std::string& docx = generated_docx();
  double rise = 0;
  for (auto _ : state) {
    rise = peak_rise([&] {
      auto r = ops::op_anonymize(docx, "docx", manual_request());
      return r.ok() && !r->output.empty();
    });
  }
  report(state, rise, document_xml().size() + 30);
}
BENCHMARK(BM_AnonymizeDocx)->Unit(benchmark::kMillisecond)->Iterations(1);

std::size_t inflated_xml(const std::string& bytes) {
  // Only the markup is counted: the other large members stay packed.
  auto package = io::read_package(bytes, {}, [](std::string_view name, std::string_view) {
    return !io::is_markup_member(name);
  });
  if (!package) return bytes.size();  // not a package: the file is the text
  std::size_t total = 0;
  for (const io::ZipEntry& e : package->entries()) {
    if (!e.is_packed() && (e.name.ends_with(".xml") || e.name.ends_with(".rels"))) total += e.data().size();
  }
  return total;
}

// Every finding of the analysis accepted, as a user accepting them all would;
// the analysis runs before the fork, so only the anonymizing is measured.
// handed_over: the host and the engine library move the request they decoded
// into op_anonymize, so each run copies it before the fork and the child
// moves that copy in. Passed as a const request, op_anonymize took a copy
// of every finding inside the child: about 36 MiB of a 10 MB text's rise,
// which no caller pays.
ops::AnonymizeRequest accept_all(const std::string& bytes, const std::string& extension) {
  ops::AnonymizeRequest request;
  auto info = ops::op_extract(bytes, extension);
  if (!info) return request;
  auto analysis = ops::op_analyze(info->text, "");
  if (!analysis) return request;
  for (ops::FindingJs& f : analysis->findings) {
    f.accepted = true;
    request.findings.push_back(std::move(f));
  }
  return request;
}

void register_files() {
  const char* list = std::getenv("CORVANE_MEMORY_FILES");
  if (list == nullptr) return;
  std::stringstream paths(list);
  for (std::string path; std::getline(paths, path, ':');) {
    if (path.empty()) continue;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string extension = name.substr(name.find_last_of('.') + 1);
    benchmark::RegisterBenchmark(("BM_AnonymizeFile/" + name).c_str(), [=](benchmark::State& state) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const ops::AnonymizeRequest request = accept_all(bytes, extension);
      double rise = 0;
      double cpu = 0;
      for (auto _ : state) {
        ops::AnonymizeRequest handed = request;  // see handed_over
        rise = peak_rise([&] { return ops::op_anonymize(bytes, extension, std::move(handed)).ok(); }, &cpu);
      }
      state.counters["cpu_s"] = cpu;
      state.counters["findings"] = static_cast<double>(request.findings.size());
      report(state, rise, inflated_xml(bytes));
    })->Unit(benchmark::kMillisecond)->Iterations(1);
  }
}
const int kRegistered = (register_files(), 0);

// `megabytes` of the detection corpus as a plain text (`xml` 0) or as a
// plain XML document, one element per line (1).
const std::string& large_document(int xml, int megabytes) {
  static std::map<std::pair<int, int>, std::string> docs;
  std::string& d = docs[{xml, megabytes}];
  if (d.empty()) {
    const std::string text = bench::detect_corpus(static_cast<std::size_t>(megabytes) * 1'000'000, 7);
    if (xml == 0) {
      d = text;
    } else {
      d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<registro>\n";
      std::size_t line = 0;
      for (std::size_t nl; line < text.size(); line = nl + 1) {
        nl = text.find('\n', line);
        if (nl == std::string::npos) nl = text.size();
        if (nl == line) continue;
        std::string content = text.substr(line, nl - line);
        for (std::size_t amp; (amp = content.find('&')) != std::string::npos;) content.replace(amp, 1, "e");
        for (std::size_t lt; (lt = content.find('<')) != std::string::npos;) content.replace(lt, 1, " ");
        d += "<voce>" + content + "</voce>\n";
      }
      d += "</registro>\n";
    }
  }
  return d;
}

// Argument 0: text or XML; argument 1: the analysis (0) or the anonymizing
// (1); argument 2: the size in MB.
void BM_LargeText(benchmark::State& state) {
  const int xml = static_cast<int>(state.range(0));
  const std::string extension = xml ? "xml" : "txt";
  const std::string& bytes = large_document(xml, static_cast<int>(state.range(2)));
  const bool anonymize = state.range(1) == 1;
  const ops::AnonymizeRequest request = anonymize ? accept_all(bytes, extension) : ops::AnonymizeRequest{};
  double rise = 0;
  double cpu = 0;
  for (auto _ : state) {
    ops::AnonymizeRequest handed = request;  // see handed_over
    rise = peak_rise(
        [&] {
          if (anonymize) return ops::op_anonymize(bytes, extension, std::move(handed)).ok();
          auto info = ops::op_extract(bytes, extension);
          return info.ok() && ops::op_analyze(info->text, "auto").ok();
        },
        &cpu);
  }
  state.counters["cpu_s"] = cpu;
  state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["peak_MiB"] = rise / (1024.0 * 1024.0);
  state.counters["peak_per_input_byte"] = rise / static_cast<double>(bytes.size());
  state.SetLabel(std::string(extension) + (anonymize ? " anonymize" : " analysis"));
}
BENCHMARK(BM_LargeText)->ArgsProduct({{0, 1}, {0, 1}, {10, 50}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
