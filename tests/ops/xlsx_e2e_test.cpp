// Workbooks made by openpyxl, LibreOffice Calc and by hand, anonymized end to
// end through op_anonymize; the output must load in openpyxl with the
// expected cell types and values and convert with LibreOffice to CSV showing
// the placeholders and none of the originals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "io/xmlzip/zip.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

namespace fs = std::filesystem;

// Wraps the shared reader with a non-fatal check that the path is a regular file, so a missing
// fixture or CSV is reported by name; the read still returns empty bytes in that case and the test
// carries on.
std::string read_file(const fs::path& path) {
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  return support::read_file(path);
}

// Binary mode writes the package bytes unchanged; the fatal ASSERT here only returns from this
// helper, so the caller goes on even if the write failed.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Runs a shell command, returning its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, out};
  char buf[4096];
  // Reads until fread returns 0 and appends only the n bytes actually read, so output of any
  // length and containing any bytes is kept whole.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = pclose(pipe);
  // A command ended by a signal reports -1 rather than an exit status; a failed popen also gives
  // -1, with empty output.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool have_openpyxl() {
  // The probe runs once per process, on first call, through a function-local static; it uses the
  // same absolute interpreter path that later runs dump_cells.py.
  static const bool ok = run("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null").first == 0;
  return ok;
}

bool have_soffice() {
  // `command -v` searches the shell's PATH; status 0 means soffice was found.
  static const bool ok = run("command -v soffice >/dev/null 2>&1").first == 0;
  return ok;
}

// A value that must vanish, with the kind it is marked under by hand when the analysis does not
// accept it.
struct Value {
  std::string kind;  // an EntityKind key
  std::string text;
};

// One cell as openpyxl reads the produced workbook.
struct CellCheck {
  std::string ref;    // "Sheet!A1"
  std::string type;   // openpyxl data type
  std::string value;  // regular expression the whole value must match
};

// One fixture workbook with everything that must disappear from it, the cells openpyxl must then
// read and the placeholder kinds the CSV must show.
struct E2eCase {
  const char* name;
  const char* file;
  std::vector<Value> originals;  // in the text: replaced
  std::vector<std::string> hidden;  // only in hidden content: removed at open
  std::vector<CellCheck> cells;
  std::vector<std::string> csv_placeholders;  // placeholder kinds the CSV must show
};
// Gives gtest the case name when it prints a parameter, instead of a dump of the struct's bytes.
void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

class XlsxEndToEndTest : public ::testing::TestWithParam<E2eCase> {
 protected:
  void SetUp() override {
    // Joining the process id and the case name keeps concurrent runs and different cases out of
    // each other's directory; remove_all first clears what an interrupted earlier run left behind.
    dir_ = fs::temp_directory_path() /
           ("corvane_xlsx_e2e_" + std::to_string(getpid()) + "_" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Removes everything made inside: out.xlsx, the CSV files and the soffice profile.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Extract, analyse, accept the findings that are originals of the case (the
// others rejected), mark by hand those the analysis did not find, anonymize.
TEST_P(XlsxEndToEndTest, AnonymizedWorkbookReloads) {
  const E2eCase& c = GetParam();
  const std::string bytes = read_file(fs::path(CORVANE_TEST_DATA) / "xlsx" / c.file);
  const auto info = op_extract(bytes, "xlsx");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->format, "xlsx");
  // Each original must appear in the extracted text first, otherwise every later absence check
  // would pass trivially.
  for (const Value& v : c.originals) {
    ASSERT_NE(info->text.find(v.text), std::string::npos) << "not in text: " << v.text;
  }
  // Hidden values live only in parts dropped at open, so none may reach the text.
  for (const std::string& h : c.hidden) {
    EXPECT_EQ(info->text.find(h), std::string::npos) << "hidden value in text: " << h;
  }

  const auto analysis = op_analyze(info->text, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  AnonymizeRequest request;
  std::vector<std::string> found;
  // f is a copy so accepted can be set before it moves into the request; every finding goes in,
  // and one is accepted exactly when its text equals some original's text, all others being sent
  // as rejected.
  for (FindingJs f : analysis->findings) {
    f.accepted = std::any_of(c.originals.begin(), c.originals.end(),
                             [&](const Value& v) { return v.text == f.text; });
    if (f.accepted) found.push_back(f.text);
    request.findings.push_back(std::move(f));
  }
  // The validated identifiers must be found by the analysis itself.
  for (const Value& v : c.originals) {
    // For these three kinds a hand-marked fallback is not enough: the analysis must have found the
    // value itself.
    if (v.kind == "PIVA" || v.kind == "CF" || v.kind == "IBAN") {
      EXPECT_NE(std::find(found.begin(), found.end(), v.text), found.end())
          << v.kind << " not found by the analysis: " << v.text;
    }
    // Any original not accepted from the analysis is marked by hand, so each original reaches
    // op_anonymize one way or the other; manual_not_found being 0 then shows every hand-marked
    // value was located.
    if (std::find(found.begin(), found.end(), v.text) == found.end()) {
      request.manual.push_back(ManualValue{v.kind, v.text});
    }
  }

  const auto r = op_anonymize(bytes, "xlsx", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // The streamed message is evaluated only when the assertion fails, so front() is read only on a
  // non-empty list.
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  ASSERT_FALSE(r->output.empty());
  EXPECT_EQ(r->format, "xlsx");
  EXPECT_EQ(r->manual_not_found, 0u);

  // Our own reading of the output: placeholders in, originals out.
  const auto again = op_extract(r->output, "xlsx");
  ASSERT_TRUE(again.ok()) << again.error();
  // Re-extracting the output must give exactly the masked text op_anonymize reported, so file and
  // text agree.
  EXPECT_EQ(again->text, r->text);
  for (const Value& v : c.originals) {
    EXPECT_EQ(again->text.find(v.text), std::string::npos) << "left in clear: " << v.text;
  }

  // Comments, properties and annotations keep none of their text.
  const auto package = io::read_package(r->output);
  ASSERT_TRUE(package.ok()) << package.error();
  // The raw bytes of every zip entry are searched, not just the text, since hidden values sit in
  // parts the text never shows.
  for (const io::ZipEntry& e : package->entries()) {
    for (const std::string& h : c.hidden) {
      EXPECT_EQ(e.data().find(h), std::string::npos) << e.name << " keeps «" << h << "»";
    }
  }

  const fs::path out = dir_ / "out.xlsx";
  write_file(out, r->output);

  // From here on external tools are needed; without one the rest is skipped, not failed, after the
  // in-process checks above have run.
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl not installed";
  const auto [status, dump] =
      run("/usr/bin/python3 '" + std::string(CORVANE_TEST_DATA) + "/xlsx/dump_cells.py' '" +
          out.string() + "' 2>&1");
  ASSERT_EQ(status, 0) << dump;
  std::map<std::string, std::pair<std::string, std::string>> cells;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // Example: "Clienti!G2\tn\t120.5" gives t1=10, t2=12, key "Clienti!G2", type "n", value
    // "120.5"; a line without two tabs is skipped, and a repeated ref keeps its last line.
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    cells[line.substr(0, t1)] = {line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
  }
  for (const CellCheck& check : c.cells) {
    const auto it = cells.find(check.ref);
    // A ref absent from the dump fails with the whole dump printed for context.
    ASSERT_NE(it, cells.end()) << check.ref << " empty in:\n" << dump;
    EXPECT_EQ(it->second.first, check.type) << check.ref << " = " << it->second.second;
    // regex_match needs the whole value to match, so kPerson accepts "[PERSONA]" or "[PERSONA_2]"
    // but not either with text around it.
    EXPECT_TRUE(std::regex_match(it->second.second, std::regex(check.value)))
        << check.ref << " = «" << it->second.second << "», expected /" << check.value << "/";
  }
  for (const Value& v : c.originals) {
    // The whole dump is searched, so an original anywhere in what openpyxl read fails the test.
    EXPECT_EQ(dump.find(v.text), std::string::npos) << "openpyxl reads «" << v.text << "»";
  }

  if (!have_soffice()) GTEST_SKIP() << "LibreOffice Calc not installed";
  const fs::path csv = dir_ / "csv";
  // Every sheet to its own CSV file (the last filter field, -1).
  const auto [sstatus, log] = run(
      "cd '" + dir_.string() + "' && timeout 300 soffice -env:UserInstallation=file://" +
      (dir_ / "profile").string() +
      " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,"
      "false,true,false,false,false,-1' --outdir '" + csv.string() + "' out.xlsx 2>&1");
  ASSERT_EQ(sstatus, 0) << log;
  std::string all_csv;
  // Counting files catches a conversion that exits 0 but writes nothing.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(csv)) {
    all_csv += read_file(entry.path());
    ++files;
  }
  ASSERT_GT(files, 0u) << log;
  for (const Value& v : c.originals) {
    EXPECT_EQ(all_csv.find(v.text), std::string::npos) << "CSV shows «" << v.text << "»";
  }
  for (const std::string& h : c.hidden) {
    EXPECT_EQ(all_csv.find(h), std::string::npos) << "CSV shows «" << h << "»";
  }
  // Searching "[" plus the kind matches both the bare placeholder and numbered forms such as
  // "[CF_1]".
  for (const std::string& kind : c.csv_placeholders) {
    EXPECT_NE(all_csv.find("[" + kind), std::string::npos) << "no " << kind << " in:\n"
                                                             << all_csv;
  }
}

// Each pattern accepts the bare placeholder or one with a numeric suffix, e.g. "[TELEFONO]" or
// "[TELEFONO_2]".
const std::string kPerson = R"(\[PERSONA(_\d+)?\])";
const std::string kPhone = R"(\[TELEFONO(_\d+)?\])";
const std::string kPiva = R"(\[PIVA(_\d+)?\])";

// Values shared by the openpyxl and Calc fixtures; the PIVA, CF and IBAN entries also go through
// the must-be-found-by-analysis check.
const std::vector<Value> kAnagrafica = {
    {"PERSONA", "Mario Rossi"},       {"PERSONA", "Giulia Bianchi"},
    {"PERSONA", "Anna Verdi"},        {"TELEFONO", "3331234567"},
    {"TELEFONO", "3479876543"},       {"PIVA", "12345678903"},
    {"CF", "RSSMRA85T10H501O"},       {"EMAIL", "mario.rossi@example.it"},
    {"IBAN", "IT60X0542811101000000123456"}};

// Test names come from the case names, so each must be a valid identifier; the D2 checks require
// the CF inside a formula's string literal to be replaced while the TRIM formula itself stays, and
// the date, boolean, number and error cells must keep their openpyxl types.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, XlsxEndToEndTest,
    ::testing::Values(
        E2eCase{"openpyxl",
                "anagrafica.xlsx",
                kAnagrafica,
                {"Cliente dal 2019", "Clienti di Mario Rossi"},
                {{"Clienti!A2", "s", kPerson},
                 {"Clienti!B2", "s", kPhone},
                 {"Clienti!C2", "s", kPiva},
                 {"Clienti!D2", "f", R"(=TRIM\("\[CF(_\d+)?\]"\))"},
                 {"Clienti!E2", "d", "1985-12-10 00:00:00"},
                 {"Clienti!F2", "b", "True"},
                 {"Clienti!G2", "n", "120.5"},
                 {"Clienti!B3", "s", kPhone},
                 {"Note!A3", "n", "42"}},
                {"PERSONA", "TELEFONO", "PIVA", "CF", "EMAIL", "IBAN"}},
        E2eCase{"calc_shared_strings",
                "anagrafica_calc.xlsx",
                kAnagrafica,
                {"Cliente dal 2019", "Clienti di Mario Rossi"},
                {{"Clienti!A1", "s", "Nome"},
                 {"Clienti!A2", "s", kPerson},
                 {"Clienti!A3", "s", kPerson},
                 {"Clienti!B2", "s", kPhone},
                 {"Clienti!C2", "s", kPiva},
                 {"Clienti!D2", "f", R"(=TRIM\("\[CF(_\d+)?\]"\))"},
                 {"Clienti!G3", "n", "80"}},
                {"PERSONA", "TELEFONO", "PIVA", "CF", "EMAIL", "IBAN"}},
        // Number cells whose value element holds an XML comment.
        E2eCase{"inline_and_commented_values",
                "inline.xlsx",
                {{"PERSONA", "Giulia Bianchi"},
                 {"PIVA", "76543210983"},
                 {"TELEFONO", "3479876543"}},
                {},
                {{"Foglio1!A2", "s", kPerson},
                 {"Foglio1!B2", "s", kPiva},
                 {"Foglio1!C2", "s", kPhone},
                 {"Foglio1!D2", "b", "True"},
                 {"Foglio1!E2", "e", "#N/A"}},
                {"PERSONA", "PIVA", "TELEFONO"}},
        E2eCase{"calc_pivot",
                "pivot.xlsx",
                {{"PERSONA", "Mario Rossi"},
                 {"PERSONA", "Giulia Bianchi"},
                 {"TELEFONO", "3331234567"},
                 {"TELEFONO", "3479876543"}},
                {"Anna Verdi", "Sollecitare"},
                {{"Vendite!A2", "s", kPerson},
                 {"Vendite!B2", "n", "120"},
                 {"Vendite!C2", "s", kPhone},
                 {"Vendite!A4", "s", kPerson}},
                {"PERSONA", "TELEFONO"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Extraction alone must report what it emptied or left: notes are compared as whole strings, so
// any change in their wording fails here.
TEST(XlsxEndToEnd, NotesOfThePivotWorkbook) {
  const std::string bytes = read_file(fs::path(CORVANE_TEST_DATA) / "xlsx" / "pivot.xlsx");
  const auto info = op_extract(bytes, "xlsx");
  ASSERT_TRUE(info.ok()) << info.error();
  const std::vector<std::string>& n = info->notes;
  // Exact membership: a note that only contains the expected text does not count.
  const auto has = [&](std::string_view text) {
    return std::find(n.begin(), n.end(), text) != n.end();
  };
  EXPECT_TRUE(has("Commenti di cella svuotati: 1.")) << testing::PrintToString(n);
  EXPECT_TRUE(has("Cache delle tabelle pivot svuotata (contiene copie dei dati): aggiorna le "
                  "pivot in Excel."))
      << testing::PrintToString(n);
  EXPECT_TRUE(has("Nomi dei fogli (non modificati, verifica che non contengano dati "
                  "personali): Vendite, Riepilogo."))
      << testing::PrintToString(n);
}

// Only the string items of a pivot cache are emptied at open: a replaced
// number that the cache still holds is caught by the leak check, and the
// output is withheld rather than delivered with the copy inside.
TEST(XlsxEndToEnd, NumberLeftInAPivotCacheWithholdsTheOutput) {
  // A minimal package built in memory: one sheet with the number as a cell value, and a pivot
  // cache holding the same number as a numeric item.
  io::ZipPackage package;
  package.put("xl/workbook.xml", "<workbook><sheets><sheet name=\"Dati\"/></sheets></workbook>");
  package.put("xl/worksheets/sheet1.xml",
              "<worksheet><sheetData><row><c r=\"A1\"><v>3331234567</v></c></row></sheetData>"
              "</worksheet>");
  package.put("xl/pivotCache/pivotCacheDefinition1.xml",
              "<pivotCacheDefinition><cacheFields><cacheField name=\"Cellulare\"><sharedItems>"
              "<n v=\"3331234567\"/></sharedItems></cacheField></cacheFields>"
              "</pivotCacheDefinition>");
  const auto bytes = io::write_package(package);
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  AnonymizeRequest request;
  // The number is given only by hand, with no analysis step, so only the manual path is exercised.
  request.manual = {{"TELEFONO", "3331234567"}};
  const auto r = op_anonymize(*bytes, "xlsx", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // The text is still masked: the replacement took place, only delivery of the file is refused.
  EXPECT_EQ(r->text.find("3331234567"), std::string::npos) << r->text;
  // Leaks reported and an empty output must go together.
  ASSERT_FALSE(r->leaks.empty());
  EXPECT_TRUE(r->output.empty());
}

}  // namespace
}  // namespace corvane::ops
