// A finding the user did not accept keeps in clear only its own occurrence,
// never an accepted value written inside it or across one of its ends: a
// curriculum whose birthplace «Napoli» is accepted and written again inside
// «Napoli Federico» (proposed as a person, not accepted) and whose holder is
// written again in capitals at the end. Each row adds unaccepted spans over,
// inside, across or exactly on those occurrences; each is anonymized as a
// text, as a DOCX made by the project's writer and as a redacted PDF
// (tests/data/pdf/curriculum.pdf, made by tools/fixtures/make_pdf_fixtures.py),
// and what a reader sees of the output (the text, the DOCX's text, the PDF's
// pages read by tesseract) holds an accepted value only where a row keeps it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fold.h"
#include "io/ooxml/docx_writer.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLines = {
    "CURRICULUM VITAE",
    "Nome e cognome: Luca Esposito",
    "Nato a Napoli il 3 luglio 1992",
    "Codice fiscale: SPSLCU92L03F839B",
    "Laurea in Ingegneria, Universita degli Studi di Napoli Federico II.",
};

// A span of the document's text: the nth (0-based) occurrence of `text`.
struct Marked {
  std::string kind;
  std::string text;
  int nth = 0;
};

// Accepted in every row, as the analysis proposes them.
const std::vector<Marked> kAccepted = {
    {"PERSONA", "Luca Esposito"},
    {"LUOGO_NASCITA", "Napoli"},
    {"CF", "SPSLCU92L03F839B"},
};

struct ShieldCase {
  std::string name;
  std::vector<Marked> unaccepted;
  // How many occurrences of «Napoli» the output keeps, and text that the
  // unaccepted spans keep around it.
  int napoli_kept = 0;
  std::vector<std::string> still_there;
  friend void PrintTo(const ShieldCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<ShieldCase> kCases = {
    {"nothing_else", {}, 0, {"Federico II"}},
    {"person_over_the_value", {{"PERSONA", "Napoli Federico"}}, 0, {"Federico II"}},
    {"organisation_over_the_value",
     {{"ORGANIZZAZIONE", "Universita degli Studi di Napoli Federico II"}},
     0,
     {"Universita degli Studi di", "Federico II"}},
    {"across_its_start", {{"ORGANIZZAZIONE", "Studi di Nap"}}, 0, {"Studi di"}},
    {"across_its_end", {{"PERSONA", "oli Federico"}}, 0, {"Federico"}},
    {"inside_it", {{"COMUNE", "apol", 1}}, 0, {"Federico"}},
    {"inside_the_person", {{"PERSONA", "Esposito"}}, 0, {}},
    {"exactly_on_it", {{"COMUNE", "Napoli", 1}}, 1, {"Napoli Federico"}},
    {"exactly_on_it_inside_a_wider_one",
     {{"PERSONA", "Napoli Federico"}, {"COMUNE", "Napoli", 1}},
     1,
     {"Napoli Federico"}},
};

struct Format {
  std::string extension;
  std::string bytes;
};

std::string docx_bytes() {
  std::vector<io::DocxParagraph> paragraphs;
  for (const std::string& line : kLines) paragraphs.push_back({line});
  base::Result<std::string> written = io::write_text_docx(paragraphs);
  EXPECT_TRUE(written.ok());
  return written.ok() ? *written : std::string();
}

std::vector<Format> formats() {
  std::string text;
  for (const std::string& line : kLines) text += line + "\n";
  return {{"txt", text},
          {"docx", docx_bytes()},
          {"pdf:redacted", support::read_file(std::string(CORVANE_TEST_DATA) + "/pdf/curriculum.pdf")}};
}

FindingJs reviewed(std::string_view doc, const Marked& m, bool accepted) {
  std::size_t at = doc.find(m.text);
  for (int i = 0; i < m.nth && at != std::string_view::npos; ++i) at = doc.find(m.text, at + 1);
  EXPECT_NE(at, std::string_view::npos) << "«" << m.text << "» is not in the text";
  FindingJs f;
  f.kind = m.kind;
  f.start = at;
  f.end = at + m.text.size();
  f.text = m.text;
  f.score = accepted ? 0.95f : 0.5f;
  f.accepted = accepted;
  return f;
}

// Folded occurrences of `value` in `text` (any case, spacing, punctuation).
int occurrences(std::string_view text, std::string_view value) {
  const base::Secret hay = base::fold_alnum(text);
  const base::Secret needle = base::fold_alnum(value);
  int n = 0;
  for (std::size_t at = hay.view().find(needle.view()); at != std::string_view::npos;
       at = hay.view().find(needle.view(), at + needle.size())) {
    ++n;
  }
  return n;
}

// The pages of a PDF as tesseract reads them.
std::string ocr_of_pdf(const std::string& pdf) {
  const fs::path dir = fs::temp_directory_path() / ("corvane_shield_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "uscita.pdf", std::ios::binary);
    f << pdf;
  }
  // One thread: tesseract's own threads only slow it down on a busy machine.
  const std::string cmd = "pdftoppm -r 150 -gray -png -f 1 -l 1 -singlefile " +
                          (dir / "uscita.pdf").string() + " " + (dir / "pagina").string() +
                          " && OMP_THREAD_LIMIT=1 tesseract " + (dir / "pagina.png").string() + " " +
                          (dir / "letto").string() + " -l ita > /dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  const std::string read = rc == 0 ? support::read_file(dir / "letto.txt") : std::string();
  fs::remove_all(dir);
  return read;
}

// What a person opening the output sees of it.
std::string seen(const std::string& extension, const std::string& output) {
  if (extension == "txt") return output;
  if (extension == "docx") {
    const auto info = op_extract(output, "docx");
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
    return info.ok() ? info->text : std::string();
  }
  return ocr_of_pdf(output);
}

class ShieldTable : public ::testing::TestWithParam<ShieldCase> {};

TEST_P(ShieldTable, AcceptedValuesInsideUnacceptedSpansAreReplaced) {
  const ShieldCase& c = GetParam();
  for (const Format& format : formats()) {
    SCOPED_TRACE(format.extension);
    const auto info = op_extract(format.bytes, format.extension);
    ASSERT_TRUE(info.ok()) << info.error();
    AnonymizeRequest request;
    for (const Marked& m : kAccepted) request.findings.push_back(reviewed(info->text, m, true));
    for (const Marked& m : c.unaccepted) request.findings.push_back(reviewed(info->text, m, false));
    const auto r = op_anonymize(format.bytes, format.extension, std::move(request));
    ASSERT_TRUE(r.ok()) << r.error();
    // Every occurrence is replaced, so nothing is withheld.
    EXPECT_TRUE(r->leaks.empty()) << r->leaks.front();
    ASSERT_FALSE(r->output.empty());
    EXPECT_EQ(occurrences(r->text, "Napoli"), c.napoli_kept) << r->text;
    EXPECT_EQ(occurrences(r->text, "Esposito"), 0) << r->text;
    EXPECT_EQ(occurrences(r->text, "SPSLCU92L03F839B"), 0) << r->text;
    for (const std::string& kept : c.still_there) {
      EXPECT_NE(r->text.find(kept), std::string::npos) << kept << " in " << r->text;
    }
    const std::string shown = seen(format.extension, r->output);
    EXPECT_EQ(occurrences(shown, "Napoli"), c.napoli_kept) << shown;
    EXPECT_EQ(occurrences(shown, "Esposito"), 0) << shown;
    EXPECT_EQ(occurrences(shown, "SPSLCU92L03F839B"), 0) << shown;
  }
}

// The review as the analysis proposes it, untouched: what it accepts is
// gone from every occurrence, whatever it only proposes around them.
TEST(Shielding, TheAnalysisOwnReview) {
  const std::string text = formats().front().bytes;
  const auto analysis = op_analyze(text, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  AnonymizeRequest request;
  request.findings = analysis->findings;
  std::vector<std::string> accepted;
  for (const FindingJs& f : analysis->findings) {
    // Shorter values are matched as whole words only; a folded search here
    // would find them inside other words.
    if (f.accepted && base::folded_weight(f.text) >= 4) accepted.push_back(f.text);
  }
  ASSERT_FALSE(accepted.empty());
  const auto r = op_anonymize(text, "txt", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->leaks.empty()) << r->leaks.front();
  for (const std::string& value : accepted) {
    EXPECT_EQ(occurrences(r->output, value), 0) << value << " in " << r->output;
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, ShieldTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::ops
