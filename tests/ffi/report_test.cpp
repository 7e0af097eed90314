// The anonymization report: what it says, and that no finding's text ever
// reaches it, however the notes are worded.
#include "ffi/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/handler.h"
#include "engine/folded.h"
#include "ffi/engine_functions.h"
#include "read_file.h"

namespace corvane::ffi {
namespace {

using base::Secret;

// source defaults to "validato"; the report counts "manuale" as added by hand.
FindingDto finding(const char* kind, const char* text, bool accepted, const char* source = "validato") {
  FindingDto f;
  f.type_code = kind;
  f.text = text;
  f.accepted = accepted;
  f.source = source;
  return f;
}

// 16/12/2026 14:30 UTC.
constexpr std::time_t kNow = 1797431400;

// TZ=UTC with tzset makes the date line from kNow the same on every machine; out defaults to bytes
// opening with the ZIP signature PK\x03\x04. The file name is checked on each call.
std::string report_of(const std::vector<FindingDto>& findings, const std::vector<Secret>& notes,
                      std::string_view mode = "reversible", std::string_view out = "PK\x03\x04") {
  setenv("TZ", "UTC", 1);
  tzset();
  const ReportDto r = build_report({"xlsx", "xlsx", out, findings, mode, notes}, kNow);
  EXPECT_EQ(r.name, "report_anonimizzazione.txt");
  return r.text.str();
}

// Type codes match without regard to case, so "persona" joins Persona, and an unknown code goes
// under Altro: 5 findings, 3 accepted, 2 refused, 1 from "manuale". Output "abc" gives 3 bytes and
// the digest shown.
TEST(Report, SaysWhatWasDone) {
  const std::vector<FindingDto> findings = {
      finding("PERSONA", "Giulia Neri", true),
      finding("PERSONA", "Neri", false, "dizionario"),
      finding("persona", "Marco Bianchi", true, "manuale"),
      finding("CF", "NREGLI80A41H501X", true),
      finding("XYZ", "qualcosa di strano", false),
  };
  const std::string text = report_of(findings, {"Rimossi 2 commenti."}, "irreversible_consistent", "abc");
  const std::string expected =
      "CORVANE - Report di anonimizzazione\n\n"
      "Data: 16/12/2026 14:30\n"
      "Versione del motore: @\n"
      "Origine: xlsx\n"
      "File prodotto: .xlsx, 3 byte\n"
      "SHA-256 del file prodotto: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
      "Modalità: Numerata (segnaposto numerati, nessuna chiave)\n\n"
      "Rilevamenti: 5 in tutto, 3 sostituiti, 2 rifiutati, 1 aggiunto a mano\n\n"
      "Per tipo:\n"
      "- Persona: 3 in tutto, 2 sostituiti, 1 rifiutato, 1 aggiunto a mano\n"
      "- Codice fiscale: 1 in tutto, 1 sostituito, 0 rifiutati, 0 aggiunti a mano\n"
      "- Altro: 1 in tutto, 0 sostituiti, 1 rifiutato, 0 aggiunti a mano\n\n"
      "Note:\n"
      "- Rimossi 2 commenti.\n\n"
      "Questo report non contiene i dati originali.\n";
  // The version line as the library was built.
  const std::size_t v = text.find("Versione del motore: ") + 21;
  std::string with_version = expected;
  // The version is spliced in from the report itself, so the test does not fix the build's
  // version.
  with_version.replace(with_version.find('@'), 1, text.substr(v, text.find('\n', v) - v));
  EXPECT_EQ(text, with_version);
}

// Only lower-case "irreversible" gives Irreversibile; empty text and other casings fall back to
// Reversibile.
TEST(Report, ModeWords) {
  const std::pair<const char*, const char*> rows[] = {
      {"reversible", "Reversibile (segnaposto numerati e chiave di ripristino)"},
      {"", "Reversibile (segnaposto numerati e chiave di ripristino)"},
      {"Irreversible", "Reversibile (segnaposto numerati e chiave di ripristino)"},
      {"irreversible", "Irreversibile (etichette generiche, nessuna chiave)"},
  };
  for (const auto& [word, line] : rows) {
    EXPECT_NE(report_of({}, {}, word).find(std::string("Modalità: ") + line + "\n"), std::string::npos)
        << word;
  }
}

struct Leaky {
  const char* name;
  std::vector<FindingDto> findings;
  std::vector<Secret> notes;
  std::string must_show;  // what the scrubbed note reads
};

// Notes may name originals (the spreadsheet reader lists its sheets, and a
// sheet may be called after a person); every written form of every
// finding's text becomes its kind.
TEST(Report, HoldsNoFindingText) {
  // The rows cover upper case, spaces inserted inside a value, a longer text replaced before a
  // shorter one inside it, an unknown kind becoming [ALTRO], and a short value replaced only as a
  // whole word.
  const Leaky rows[] = {
      {"sheet_names",
       {finding("PERSONA", "Giulia Neri", true), finding("PERSONA", "Bianchi", false)},
       {"Fogli letti: Riepilogo, Giulia Neri, BIANCHI."},
       "Fogli letti: Riepilogo, [PERSONA], [PERSONA]."},
      {"spacing_and_case",
       {finding("IBAN", "IT60X0542811101000000123456", true)},
       {"Foglio «it60 x054 2811 1010 0000 0123 456» nascosto."},
       "Foglio «[IBAN]» nascosto."},
      {"longer_text_first",
       {finding("PERSONA", "Neri", true), finding("PERSONA", "Giulia Neri", true)},
       {"Foglio Giulia Neri; foglio Neri."},
       "Foglio [PERSONA]; foglio [PERSONA]."},
      {"unknown_kind", {finding("boh", "Contabilità Rossi", false)},
       {"Foglio Contabilità Rossi."}, "Foglio [ALTRO]."},
      {"short_value_whole_word", {finding("CAP", "Bra", true)}, {"Foglio Bra; Braccio."},
       "Foglio [CAP]; Braccio."},
  };
  for (const Leaky& row : rows) {
    const std::string text = report_of(row.findings, row.notes);
    EXPECT_NE(text.find("- " + row.must_show + "\n"), std::string::npos) << row.name << "\n" << text;
    for (const FindingDto& f : row.findings) {
      // Each finding's text must occur zero times in the whole report, as engine::count_folded
      // counts it.
      EXPECT_EQ(engine::count_folded(f.text, text), 0u) << row.name << ": " << f.text;
    }
  }
}

// The note listing the sheets repeats the document's own text, in spellings
// no finding covers: the report gives the number of sheets instead, and no
// word of any name in the list is left. Other notes stay as written.
TEST(Report, TheSheetListBecomesItsCount) {
  // A note is the prefix, the list and a full stop; the report writes the number of listed sheets
  // instead, e.g. a two-sheet list becomes 2, and the second note stays as written.
  const std::string prefix(document::kSheetNamesNote);
  const std::vector<FindingDto> findings = {finding("PERSONA", "Mario Rossi", true),
                                            finding("PERSONA", "Giulia Bianchi", true)};
  struct Row {
    const char* name;
    const char* sheets;  // the list in the note
    std::size_t count;
  };
  const Row rows[] = {
      {"surname_alone", "Riepilogo, Rossi", 2},
      {"reversed_name", "ROSSI MARIO", 1},
      {"initial_and_surname", "M. Rossi, Conti", 2},
      {"capitals", "MARIO ROSSI", 1},
      {"name_only_in_a_sheet_name", "Legale Ferri, Archivio", 2},
      {"the_whole_list", "Mario Rossi, ROSSI MARIO, Rossi, M. Rossi, Legale Ferri", 5},
  };
  for (const Row& r : rows) {
    const std::string text = report_of(findings, {prefix + r.sheets + ".", "Commenti di cella svuotati: 2."});
    EXPECT_NE(text.find("- " + prefix + std::to_string(r.count) + ".\n- Commenti di cella svuotati: 2.\n"),
              std::string::npos)
        << r.name << "\n" << text;
    // Words that match no finding, such as one only in a sheet name, must also be gone, since the
    // whole list is replaced.
    for (const char* word : {"rossi", "mario", "ferri", "bianchi", "giulia"}) {
      EXPECT_EQ(engine::count_folded(word, text), 0u) << r.name << ": " << word << "\n" << text;
    }
  }
}

// As the app saves it: an XLSX whose sheets are named after the people in
// them, opened, analysed, every finding accepted, anonymized, reported.
TEST(Report, OfASpreadsheetWithSheetsNamedAfterPeople) {
  Bytes bytes{Secret(support::read_file(std::string(CORVANE_TEST_DATA) + "/xlsx/fogli_nominativi.xlsx"))};
  Secret ext("xlsx");
  base::Result<DocumentInfoDto> opened = handle(Fns::OpenDocument{}, bytes, ext);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const Secret listed(std::string(document::kSheetNamesNote) + "Rossi, Bianchi Giulia.");
  // The note read from the file is expected as the prefix and the sheet list in the file's own
  // spelling.
  EXPECT_NE(std::find(opened->notes.begin(), opened->notes.end(), listed), opened->notes.end());
  Secret text = opened->text;
  base::Result<std::vector<FindingDto>> findings = handle(Fns::AnalyzeText{}, text);
  ASSERT_TRUE(findings.ok()) << findings.error();
  for (FindingDto& f : *findings) f.accepted = true;
  // Each call may take its arguments' contents.
  std::vector<FindingDto> reviewed = *findings;
  Secret mode("irreversible");
  base::Result<AnonymizeDocumentResultDto> done = handle(Fns::AnonymizeDocument{}, bytes, ext, reviewed, mode);
  ASSERT_TRUE(done.ok()) << done.error();

  Secret label("xlsx");
  Secret report_mode("irreversible");
  // Passed empty; BuildReport takes this last argument as an optional.
  std::optional<Secret> unused;
  base::Result<ReportDto> report = handle(Fns::BuildReport{}, label, done->ext, done->bytes, *findings,
                                          report_mode, done->notes, unused);
  ASSERT_TRUE(report.ok()) << report.error();
  const std::string& r = report->text.str();
  // The two sheets of the file give a count of 2 in place of their names.
  EXPECT_NE(r.find("- " + std::string(document::kSheetNamesNote) + "2.\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Questo report non contiene i dati originali."), std::string::npos);
  for (const char* word : {"rossi", "mario", "bianchi", "giulia"}) {
    EXPECT_EQ(engine::count_folded(word, r), 0u) << word << "\n" << r;
  }
}

}  // namespace
}  // namespace corvane::ffi
