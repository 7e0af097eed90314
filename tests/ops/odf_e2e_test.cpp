// End to end on ODT and ODS: the LibreOffice fixtures opened, analysed,
// reviewed and anonymized through the operations; the output keeps the
// package form LibreOffice needs and, when LibreOffice is installed, converts
// to text showing placeholders and no original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/unicode.h"
#include "io/xmlzip/package_texts.h"
#include "io/xmlzip/zip.h"
#include "ops/operations.h"
#include "read_file.h"
#include "output_texts.h"

namespace corvane::ops {
namespace {

namespace fs = std::filesystem;

using support::read_file;

// Reads a fixture from the odf folder of the test data. Unlike the DOCX suite, it does not check
// that the bytes are non-empty.
std::string fixture(std::string_view name) {
  return read_file(fs::path(CORVANE_TEST_DATA) / "odf" / std::string(name));
}

// One row per fixture. `notes` must equal the extract notes in full and in order. `hidden` must be
// absent from the text. `manual` is added to the accepted findings. `originals` is checked in the
// output package texts regardless of case, and in LibreOffice's conversion with exact case.
// `converted_to` is txt for the text document and csv for the spreadsheet.
struct Fixture {
  const char* name;
  const char* file;
  const char* extension;
  const char* format;
  std::vector<std::string> notes;
  std::vector<std::string> hidden;  // removed at open: never in the text
  std::vector<ManualValue> manual;  // added by hand to what the analysis accepts
  std::vector<std::string> originals;  // must be gone from the output
  const char* converted_to;            // soffice's target format
};

// Lets gtest name a failing row by its fixture name instead of dumping the struct's bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Built once and shared by every instantiated test. The `originals` lists hold forms not given by
// hand, such as the ISO date "1985-08-01" beside the typed "01/08/1985". A cell that kept the
// value in another form would therefore still fail.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      Fixture{
          "lettera",
          "lettera.odt",
          "odt",
          "odt",
          {"Revisioni rimosse (incluso il testo cancellato).", "Annotazioni eliminate: 1.",
           "Titolo/descrizione di 2 immagini svuotati.",
           "Metadati svuotati: 9 campi (autore, titolo, modello\u2026).",
           "Miniatura di anteprima rimossa (conteneva un'immagine della prima pagina).",
           "ATTENZIONE: 1 immagine incorporata non è analizzata (può contenere firme, "
           "foto, scansioni): verificala a mano."},
          {"Giuseppe Verdi", "Verificare il conto", "Firma di Mario Rossi", "Laura Bianchi"},
          {{"PERSONA", "Mario Rossi"}, {"TELEFONO", "347 123 4567"}},
          {"Mario Rossi", "RSSMRA85M01H501Q", "mario.rossi@example.it", "347 123 4567",
           "Giuseppe Verdi", "Laura Bianchi", "mario-rossi", "lbianchi"},
          "txt"},
      Fixture{
          "foglio",
          "foglio.ods",
          "ods",
          "ods",
          {"Revisioni rimosse (incluso il testo cancellato).", "Annotazioni eliminate: 1.",
           "Nomi dei fogli (non modificati, verifica che non contengano dati personali): "
           "Dipendenti, Riepilogo.",
           "Metadati svuotati: 3 campi (autore, titolo, modello\u2026).",
           "Miniatura di anteprima rimossa (conteneva un'immagine della prima pagina)."},
          {"Giuseppe Verdi", "in prova fino"},
          {{"PERSONA", "Mario Rossi"}, {"PERSONA", "Laura Bianchi"},
           {"TELEFONO", "3471234567"}, {"DATA_NASCITA", "01/08/1985"}},
          {"Mario Rossi", "RSSMRA85M01H501Q", "BNCLRA90A41F205I", "laura.bianchi@example.it",
           "3471234567", "1985-08-01", "Laura Bianchi", "laura-bianchi", "Giuseppe Verdi"},
          "csv"},
  };
  return all;
}

// Each TEST_P below runs once per row of fixtures().
class OdfEndToEnd : public testing::TestWithParam<Fixture> {};

// The accepted findings of the analysis plus the fixture's values by hand.
AnonymizeRequest review(const DocumentInfo& info, const Fixture& f) {
  // A failed analysis is only recorded, not fatal. The request then carries the manual values
  // alone, so the caller still reaches op_anonymize and reports its own result.
  const auto analysis = op_analyze(info.text, "auto");
  EXPECT_TRUE(analysis.ok()) << analysis.error();
  AnonymizeRequest request;
  if (analysis.ok()) request.findings = analysis->findings;
  request.manual = f.manual;
  return request;
}

// Comparing the whole notes vector means an added, dropped or reordered note fails, not only a
// missing one.
TEST_P(OdfEndToEnd, OpenedWithItsNotesAndWithoutHiddenText) {
  const Fixture& f = GetParam();
  const auto info = op_extract(fixture(f.file), f.extension);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->format, f.format);
  EXPECT_EQ(info->notes, f.notes);
  for (const std::string& hidden : f.hidden) {
    EXPECT_EQ(info->text.find(hidden), std::string::npos) << "«" << hidden << "» in:\n"
                                                          << info->text;
  }
}

TEST_P(OdfEndToEnd, AnonymizedWithNoOriginalLeft) {
  const Fixture& f = GetParam();
  const std::string bytes = fixture(f.file);
  const auto info = op_extract(bytes, f.extension);
  ASSERT_TRUE(info.ok()) << info.error();
  const auto r = op_anonymize(bytes, f.extension, review(*info, f));
  ASSERT_TRUE(r.ok()) << r.error();
  // front() is evaluated only when the assertion fails, that is when leaks is non-empty, so it
  // always has an element to read.
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  ASSERT_FALSE(r->output.empty());
  EXPECT_EQ(r->format, f.format);
  EXPECT_EQ(r->manual_not_found, 0u);

  const auto package = io::read_package(r->output);
  ASSERT_TRUE(package.ok()) << package.error();
  ASSERT_FALSE(package->entries().empty());
  // An ODF package must start with an uncompressed "mimetype" member. The test checks both its
  // position and that it is stored, not deflated.
  EXPECT_EQ(package->entries().front().name, "mimetype");
  EXPECT_TRUE(package->entries().front().stored) << "mimetype deflated";
  // Matches the "Miniatura di anteprima rimossa" note: the picture of the first page must not
  // travel with the output.
  EXPECT_EQ(package->lookup("Thumbnails/thumbnail.png"), nullptr);

  // Every text the package yields is lowered, as is each original. "MARIO ROSSI" in a header would
  // therefore still count as left behind.
  const auto texts = support::texts_of(io::package_texts(r->output));
  ASSERT_TRUE(texts.ok()) << texts.error();
  for (const std::string& original : f.originals) {
    const std::string needle = base::to_lower(original);
    for (const std::string& t : *texts) {
      EXPECT_EQ(base::to_lower(t).find(needle), std::string::npos)
          << "«" << original << "» left in: " << t;
    }
  }
  // Every placeholder the mapping reports must appear in the anonymized text, so no mapping entry
  // names a token that was never written.
  for (const MappingJs& m : r->mapping) {
    EXPECT_NE(r->text.find(m.token), std::string::npos) << m.token;
  }
}

// The output opens in LibreOffice and reads as placeholders; skipped where
// LibreOffice is not installed.
TEST_P(OdfEndToEnd, LibreOfficeReadsPlaceholdersAndNoOriginal) {
  const Fixture& f = GetParam();
  // Checked before any work so that machines without LibreOffice skip rather than fail.
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
  const std::string bytes = fixture(f.file);
  const auto info = op_extract(bytes, f.extension);
  ASSERT_TRUE(info.ok()) << info.error();
  const auto r = op_anonymize(bytes, f.extension, review(*info, f));
  ASSERT_TRUE(r.ok() && r->leaks.empty() && !r->output.empty());

  // The fixture name and process id keep parallel runs and the two parameter rows from sharing or
  // removing each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("corvane_odf_" + std::string(f.name) + "_" +
                                                    std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / (std::string("uscita.") + f.extension);
  {
    std::ofstream out(input, std::ios::binary);
    out << r->output;
  }
  // A private profile inside the directory keeps the conversion off the user's LibreOffice
  // profile. The converted file keeps the input's stem, for example uscita.odt becomes uscita.txt.
  const std::string command = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                              " --headless --norestore --convert-to " + f.converted_to +
                              " --outdir " + dir.string() + " " + input.string() +
                              " > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string converted = read_file(dir / (std::string("uscita.") + f.converted_to));
  // The directory is removed before the assertions, because a failing ASSERT returns at once and
  // would otherwise leave it behind.
  fs::remove_all(dir);

  ASSERT_FALSE(converted.empty()) << "LibreOffice gave nothing";
  EXPECT_NE(converted.find("[PERSONA_1]"), std::string::npos) << converted;
  // Exact-case search here, unlike the lowered package check above, since this is what a reader of
  // the converted file would see.
  for (const std::string& original : f.originals) {
    EXPECT_EQ(converted.find(original), std::string::npos) << "«" << original << "» in:\n"
                                                           << converted;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OdfEndToEnd, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<Fixture>& info) {
                           return std::string(info.param.name);
                         });

// The extension says ODT and is upper case, yet the result is ods. The format follows the package
// content, not the name the caller gives.
TEST(OdfEndToEndDispatch, SpreadsheetNamedOdtOpensAsOds) {
  const auto info = op_extract(fixture("foglio.ods"), "ODT");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->format, "ods");
}

TEST(OdfEndToEndDispatch, LinkHoldingAReplacedNameNoLongerWithholdsTheDocument) {
  // A web link whose address spells the person's name: the address is
  // blanked at write, so the count scan has nothing to withhold.
  const std::string bytes = fixture("lettera.odt");
  AnonymizeRequest request;
  request.manual = {{"PERSONA", "Mario Rossi"}};
  const auto r = op_anonymize(bytes, "odt", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  const auto package = io::read_package(r->output);
  ASSERT_TRUE(package.ok()) << package.error();
  const std::string content = *package->lookup("content.xml");
  // The link's address held "mario-rossi". It must be gone from content.xml, and the href must be
  // replaced by about:blank.
  EXPECT_EQ(content.find("mario-rossi"), std::string::npos) << content;
  EXPECT_NE(content.find(R"(xlink:href="about:blank")"), std::string::npos) << content;
}

TEST(OdfEndToEndDispatch, ReplacedNumberAndDateCellsBecomeTextCells) {
  const std::string bytes = fixture("foglio.ods");
  AnonymizeRequest request;
  request.manual = {{"TELEFONO", "3471234567"}, {"DATA_NASCITA", "01/08/1985"}};
  const auto r = op_anonymize(bytes, "ods", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  const auto package = io::read_package(r->output);
  ASSERT_TRUE(package.ok()) << package.error();
  const std::string content = *package->lookup("content.xml");
  // For each token, the enclosing cell's start tag is found by searching backwards for
  // "<table:table-cell" and cutting up to the next '>'. The cell must be typed as a string in both
  // namespaces. The "value=" check catches office:value and office:date-value alike, while
  // "value-type=" does not match it.
  for (const char* token : {"[TELEFONO_1]", "[DATA_NASCITA_1]"}) {
    const std::size_t at = content.find(token);
    ASSERT_NE(at, std::string::npos) << token << " not in:\n" << content;
    const std::size_t open = content.rfind("<table:table-cell", at);
    const std::string tag = content.substr(open, content.find('>', open) + 1 - open);
    EXPECT_NE(tag.find(R"(office:value-type="string")"), std::string::npos) << tag;
    EXPECT_NE(tag.find(R"(calcext:value-type="string")"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("value="), std::string::npos) << tag;
  }
  // The hours column was not replaced and keeps its numbers.
  EXPECT_NE(content.find(R"(office:value="38")"), std::string::npos);
}

}  // namespace
}  // namespace corvane::ops
