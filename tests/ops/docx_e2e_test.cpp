// Real Word documents (made by LibreOffice and python-docx, see
// tools/fixtures/make_docx_fixtures.sh) taken through extract, analyse and
// anonymize: the text holds what a reader sees, the output holds the
// placeholders and no original in any member, and a real office suite opens
// the output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/ooxml/docx_writer.h"
#include "io/xmlzip/zip.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

using support::read_file;

std::string fixture(const std::string& name) {
  const std::string bytes = read_file(std::string(CORVANE_TEST_DATA) + "/docx/" + name);
  EXPECT_FALSE(bytes.empty()) << name << " is missing: run tools/fixtures/make_docx_fixtures.sh";
  return bytes;
}

struct DocxCase {
  const char* name;
  std::string file;
  std::vector<std::string> shown;   // what a reader sees, in the analysed text
  std::vector<std::string> hidden;  // deleted text, comments: never in the text
  std::vector<std::string> notes;
  std::vector<ManualValue> values;  // marked by hand besides the accepted findings
  // Must be nowhere in the output package: the values above and personal
  // data held only by hidden content (authors, paths, properties).
  std::vector<std::string> gone;
  friend void PrintTo(const DocxCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<DocxCase>& cases() {
  static const std::vector<DocxCase> all = {
      {"lettera_libreoffice",
       "lettera.docx",
       {"Gentile Mario Rossi,", "il rinnovo richiesto da Anna Neri", "RSSMRA80A01H501U",
        "Verificato per Mario Rossi presso l'anagrafe.", "Studio legale Bianchi, riservato a Mario Rossi",
        "mario.rossi@esempio.it", "Cordiali saluti."},
       {"Luca Verdi", "Chiamare", "3331234567"},
       // One deletion and two comment anchors; the picture's description
       // stands on both its drawing and its picture properties.
       {"Revisioni accettate e cronologia rimossa (3 elementi).",
        "Testo alternativo di 2 immagini svuotato.",
        "Metadati svuotati: 6 campi (autore, azienda, titolo\u2026).",
        "Collegamenti esterni svuotati (email, percorsi locali): 2.",
        "Commenti eliminati: 2.",
        "ATTENZIONE: 1 immagine incorporata non è analizzata (può contenere firme, foto, "
        "scansioni): verificala a mano."},
       {{"PERSONA", "Mario Rossi"}, {"PERSONA", "Anna Neri"}, {"EMAIL", "mario.rossi@esempio.it"},
        {"CF", "RSSMRA80A01H501U"}},
       {"Mario Rossi", "Mario%20Rossi", "Anna Neri", "RSSMRA80A01H501U", "mario.rossi@esempio.it",
        "Giulia Bianchi", "Luca Verdi", "mrossi", "3331234567"}},
      {"contratto_python_docx",
       "contratto.docx",
       {"Tra Mario Rossi, codice fiscale RSSMRA80A01H501U, e Anna Neri.",
        "IT60X0542811101000000123456", "Contratto riservato: Mario Rossi", "Conduttore \tMario Rossi \t"},
       {},
       {"Revisioni accettate e cronologia rimossa (1 elemento).",
        "Testo alternativo di 2 immagini svuotato.",
        "Nomi ed etichette di 2 controlli contenuto svuotati.",
        "Metadati svuotati: 10 campi (autore, azienda, titolo\u2026).",
        // python-docx's own thumbnail, and the one added with a start and
        // an end tag.
        "Miniatura di anteprima rimossa.",
        "Miniatura di anteprima rimossa.",
        "Collegamenti esterni svuotati (email, percorsi locali): 2.",
        "Variabili del documento e modello allegato rimossi.",
        "ATTENZIONE: 1 immagine incorporata non è analizzata (può contenere firme, foto, "
        "scansioni): verificala a mano."},
       {{"PERSONA", "Mario Rossi"}, {"PERSONA", "Anna Neri"}, {"IBAN", "IT60X0542811101000000123456"},
        {"CF", "RSSMRA80A01H501U"}, {"EMAIL", "mario.rossi@esempio.it"}},
       {"Mario Rossi", "Mario%20Rossi", "Anna Neri", "RSSMRA80A01H501U", "IT60X0542811101000000123456",
        "mario.rossi@esempio.it", "Giulia Bianchi", "Luca Verdi", "mrossi", "inquilino-rossi",
        "contratto_rossi"}},
  };
  return all;
}

// The analysis as the user would accept it, plus the values marked by hand.
base::Result<AnonymizeResult> anonymize(const std::string& bytes, const DocxCase& c) {
  const base::Result<DocumentInfo> info = op_extract(bytes, "docx");
  if (!info) return base::fail(info.error());
  const base::Result<Analysis> analysis = op_analyze(info->text, "auto");
  if (!analysis) return base::fail(analysis.error());
  AnonymizeRequest request;
  request.findings = analysis->findings;
  request.manual = c.values;
  return op_anonymize(bytes, "docx", std::move(request));
}

class DocxEndToEnd : public ::testing::TestWithParam<DocxCase> {};

TEST_P(DocxEndToEnd, ExtractGivesWhatAReaderSees) {
  const DocxCase& c = GetParam();
  const base::Result<DocumentInfo> info = op_extract(fixture(c.file), ".DOCX");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->format, "docx");
  for (const std::string& s : c.shown) EXPECT_NE(info->text.find(s), std::string::npos) << "«" << s << "» missing in:\n" << info->text;
  for (const std::string& s : c.hidden) EXPECT_EQ(info->text.find(s), std::string::npos) << "«" << s << "» in:\n" << info->text;
  EXPECT_EQ(info->notes, c.notes);
}

TEST_P(DocxEndToEnd, OutputHoldsPlaceholdersAndNoOriginalInAnyMember) {
  const DocxCase& c = GetParam();
  const std::string bytes = fixture(c.file);
  const base::Result<AnonymizeResult> r = anonymize(bytes, c);
  ASSERT_TRUE(r.ok()) << r.error();
  for (const std::string& leak : r->leaks) ADD_FAILURE() << "leak: " << leak;
  ASSERT_FALSE(r->output.empty());
  EXPECT_EQ(r->format, "docx");
  EXPECT_NE(r->text.find("[PERSONA_1]"), std::string::npos) << r->text;
  EXPECT_EQ(r->manual_not_found, 0u);

  const base::Result<io::ZipPackage> out = io::read_package(r->output);
  ASSERT_TRUE(out.ok()) << out.error();
  bool placeholder_in_body = false;
  for (const io::ZipEntry& e : out->entries()) {
    for (const std::string& g : c.gone) {
      EXPECT_EQ(e.data().find(g), std::string::npos) << "«" << g << "» left in " << e.name;
    }
    EXPECT_EQ(e.name.find("thumbnail"), std::string::npos) << e.name;
    if (e.name == "word/document.xml") placeholder_in_body = e.data().find("[PERSONA_1]") != std::string::npos;
  }
  EXPECT_TRUE(placeholder_in_body);

  // The same request writes the same bytes.
  const base::Result<AnonymizeResult> again = anonymize(bytes, c);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->output == r->output) << "a second write gave other bytes";
}

// The text LibreOffice shows of a DOCX (headless, with a throw-away profile),
// or a failure with its log.
struct Converted {
  int rc = -1;
  std::string text;
  std::string log;
};

Converted libreoffice_text(const std::string& docx_bytes, const std::string& tag) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvane_docx_e2e_" + std::to_string(::getpid()) + "_" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path docx = dir / "uscita.docx";
  {
    std::ofstream f(docx, std::ios::binary);
    f << docx_bytes;
  }
  const std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profilo").string() +
                          " --headless --norestore --convert-to txt:Text --outdir " + dir.string() + " " +
                          docx.string() + " > " + (dir / "soffice.log").string() + " 2>&1";
  Converted out;
  out.rc = std::system(cmd.c_str());
  out.text = read_file((dir / "uscita.txt").string());
  out.log = read_file((dir / "soffice.log").string());
  fs::remove_all(dir);
  return out;
}

// A real office suite opens the output and shows the placeholders and none
// of the originals.
TEST_P(DocxEndToEnd, LibreOfficeReadsTheOutput) {
  const DocxCase& c = GetParam();
  const base::Result<AnonymizeResult> r = anonymize(fixture(c.file), c);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(r->output.empty());
  const Converted conv = libreoffice_text(r->output, c.name);
  const std::string& txt = conv.text;
  ASSERT_EQ(conv.rc, 0) << conv.log;
  ASSERT_FALSE(txt.empty()) << "no text from LibreOffice: " << conv.log;
  EXPECT_NE(txt.find("[PERSONA_1]"), std::string::npos) << txt;
  for (const std::string& g : c.gone) EXPECT_EQ(txt.find(g), std::string::npos) << "«" << g << "» in:\n" << txt;
}

// The minimal writer's output opens too, one paragraph per entry, also when
// the text (as from a PDF page) holds controls that XML forbids.
TEST(MinimalDocxEndToEnd, LibreOfficeReadsTheParagraphs) {
  const std::vector<io::DocxParagraph> paragraphs = {
      {"Gentile [PERSONA_1],", false},
      {"riga con \x01" "controllo\x0B e A & B <C>", false},
      {"pagina due", true}};
  const base::Result<std::string> bytes = io::write_text_docx(paragraphs);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const Converted conv = libreoffice_text(*bytes, "minimale");
  ASSERT_EQ(conv.rc, 0) << conv.log;
  std::string txt = conv.text;
  if (txt.starts_with("\xEF\xBB\xBF")) txt.erase(0, 3);
  std::erase(txt, '\r');
  EXPECT_EQ(txt, "Gentile [PERSONA_1],\nriga con controllo e A & B <C>\npagina due\n") << conv.log;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DocxEndToEnd, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::ops
