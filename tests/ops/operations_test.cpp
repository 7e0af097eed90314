/*
 * Tests the operations layer: op_extract, op_anonymize, op_anonymize_text, parse_mode,
 * runtime_folders and set_runtime_paths. The reviewed and spanned helpers build FindingJs values,
 * either by locating a phrase in a fixture or from raw offsets. Parameterized suites send each
 * request through op_anonymize as a "txt" document and check the exact refusal message, the masked
 * text, the counts, the mapping and the leak report. Some tests first run op_analyze and feed its
 * findings back, so they depend on what the analyzer finds. The last test changes process-wide
 * paths and asserts they start unset, so no other test in the program may set them.
 */
#include "ops/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/unicode.h"
#include "ops/analyze.h"
#include "freed_memory.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

// A reviewed finding for the n-th (0-based) occurrence of `text` in `doc`.
FindingJs reviewed(std::string_view doc, std::string kind, std::string text, bool accepted,
                   int nth = 0) {
  // Uses a case-sensitive byte search, so "VERDI" is never an occurrence of "Verdi".
  std::size_t at = doc.find(text);
  // Each step searches from one byte past the previous hit, so overlapping occurrences are counted
  // too. In kTwice, "Verdi" with nth = 1 goes 0 → 14.
  for (int i = 0; i < nth && at != std::string_view::npos; ++i) at = doc.find(text, at + 1);
  // EXPECT rather than ASSERT: a missing phrase records a failure, but the finding is still built
  // and returned.
  EXPECT_NE(at, std::string_view::npos) << "«" << text << "» is not in the fixture";
  FindingJs f;
  f.kind = std::move(kind);
  // The span is a half-open byte range [start, end). "Anna Verdi" in kLetter gives 8..18, the same
  // pair start_after_end swaps.
  f.start = at;
  f.end = at + text.size();
  f.text = std::move(text);
  // The score only differs between the two states. No assertion in this file reads it.
  f.score = accepted ? 0.95f : 0.5f;
  f.accepted = accepted;
  return f;
}

// Takes offsets and text as given and never checks them against a document. This lets the
// rejection cases build spans that are out of range, reversed or mismatched. The finding is always
// accepted, and its score keeps its default.
FindingJs spanned(std::string kind, std::uint64_t start, std::uint64_t end, std::string text) {
  FindingJs f;
  f.kind = std::move(kind);
  f.start = start;
  f.end = end;
  f.text = std::move(text);
  f.accepted = true;
  return f;
}

// The output of a text file, read as text (the fixtures are plain UTF-8).
base::Result<AnonymizeResult> anonymize_txt(std::string_view doc, AnonymizeRequest request) {
  // Every file-path test names the format "txt", so the bytes are read as a plain-text file.
  return op_anonymize(doc, "txt", std::move(request));
}

// The extension is given with a leading dot and in capitals, yet it must map to format "txt". The
// three leading bytes must be gone from the extracted text, and no notes come back.
TEST(OpExtract, TextFile) {
  const auto info = op_extract(
      "\xEF\xBB\xBF"
      "Anna Verdi",
      ".TXT");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->format, "txt");
  EXPECT_EQ(info->text, "Anna Verdi");
  EXPECT_TRUE(info->notes.empty());
}

TEST(OpExtract, RefusalUnchanged) {
  const auto info = op_extract("x", "tar");
  ASSERT_FALSE(info.ok());
  // The refusal text is compared exactly, so changing the wording breaks this test.
  EXPECT_EQ(info.error(), "formato .tar non supportato");
}

TEST(OpAnonymize, RefusalUnchanged) {
  const auto r = op_anonymize("x", "doc", {});
  ASSERT_FALSE(r.ok());
  // rfind from position 0 can only match at the start, so this checks a prefix and lets the
  // message carry more after it.
  EXPECT_EQ(r.error().rfind("formato Word 97-2003 (.doc) non supportato", 0), 0u) << r.error();
}

// ---- kinds and the check against the reopened text -------------------------

const std::string kLetter = "Gentile Anna Verdi, perché Città è chiusa?";

// One row of the rejection table. PrintTo makes gtest show the row's name in failure output
// instead of dumping the struct's bytes.
struct RejectCase {
  const char* name;
  std::vector<FindingJs> findings;
  std::vector<ManualValue> manual;
  std::string message;
  friend void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }
};

class RequestRejectedTest : public testing::TestWithParam<RejectCase> {};

// A single bad finding or manual value must fail the whole call with the row's exact message. No
// partial result comes back.
TEST_P(RequestRejectedTest, WholeRequestFails) {
  const RejectCase& c = GetParam();
  AnonymizeRequest request;
  request.findings = c.findings;
  request.manual = c.manual;
  const auto r = anonymize_txt(kLetter, std::move(request));
  ASSERT_FALSE(r.ok()) << "expected «" << c.message << "»";
  EXPECT_EQ(r.error(), c.message);
}

// The one message shared by every span that no longer matches the reopened text: out of range,
// reversed, cut inside a character or differing text.
const std::string kChanged = "il testo è cambiato dopo l'analisi: ripeti l'analisi";
const std::size_t kAnna = kLetter.find("Anna");    // 8
const std::size_t kCitta = kLetter.find("Città");  // "Città" ends in a 2-byte character

// Kinds are checked before spans: "persone" with span 0..999 still fails on its kind. A manual
// kind is checked even when its value is blank. In "Città", kCitta+5 falls between the two bytes
// of the final character, so both a span ending there and one starting there are refused.
// UINT64_MAX offsets must be refused and must not wrap. second_finding_changed_fails_all shows
// that a valid finding does not rescue the request.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestRejectedTest,
    testing::Values(
        RejectCase{"unknown_finding_kind",
                   {reviewed(kLetter, "PERSON", "Anna Verdi", true)},
                   {},
                   "tipo di entità sconosciuto: PERSON"},
        RejectCase{"unknown_kind_checked_before_text",
                   {spanned("persone", 0, 999, "zzz")},
                   {},
                   "tipo di entità sconosciuto: persone"},
        RejectCase{
            "unknown_manual_kind", {}, {{"NOME", "Anna"}}, "tipo di entità sconosciuto: NOME"},
        RejectCase{"unknown_manual_kind_even_when_blank",
                   {},
                   {{"x", "   "}},
                   "tipo di entità sconosciuto: x"},
        RejectCase{"one_character_differs",
                   {spanned("PERSONA", kAnna, kAnna + 10, "Anna Verdo")},
                   {},
                   kChanged},
        RejectCase{"second_finding_changed_fails_all",
                   {reviewed(kLetter, "PERSONA", "Anna Verdi", true),
                    spanned("COMUNE", kCitta, kCitta + 5, "Citt\xC3")},
                   {},
                   kChanged},
        RejectCase{"end_inside_multibyte_character",
                   {spanned("COMUNE", kCitta, kCitta + 5, "Citt\xC3")},
                   {},
                   kChanged},
        RejectCase{"start_inside_multibyte_character",
                   {spanned("COMUNE", kCitta + 5, kCitta + 6, "\xA0")},
                   {},
                   kChanged},
        RejectCase{"end_past_the_text",
                   {spanned("PERSONA", kLetter.size() - 1, kLetter.size() + 1, "?!")},
                   {},
                   kChanged},
        RejectCase{"start_after_end", {spanned("PERSONA", 18, 8, "Anna Verdi")}, {}, kChanged},
        RejectCase{"text_shorter_than_span",
                   {spanned("PERSONA", kAnna, kAnna + 10, "Anna")},
                   {},
                   kChanged},
        RejectCase{
            "huge_offsets", {spanned("PERSONA", UINT64_MAX - 1, UINT64_MAX, "x")}, {}, kChanged}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// Kind names are matched ignoring ASCII case, and the placeholder is written in the canonical
// upper case.
TEST(OpAnonymize, KindsMatchIgnoringAsciiCase) {
  const std::string doc = "Anna Verdi e Luca Neri";
  AnonymizeRequest request;
  request.mode = "irreversible";
  request.findings = {reviewed(doc, "persona", "Anna Verdi", true),
                      reviewed(doc, "Persona", "Luca Neri", true)};
  const auto r = anonymize_txt(doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // Irreversible mode writes the bare [KIND] with no number, so two different people become the
  // same placeholder.
  EXPECT_EQ(r->text, "[PERSONA] e [PERSONA]");
  EXPECT_EQ(r->output, r->text);
  EXPECT_EQ(r->format, "txt");
  EXPECT_TRUE(r->leaks.empty());
}

// Puts every original back in place of its placeholder.
std::string restore(std::string text, const std::vector<MappingJs>& mapping) {
  // Handles only each token's main original. Variant spellings can't be recovered, so callers
  // compare against the input only when every entry has no variants.
  for (const MappingJs& m : mapping) {
    // The next search starts after the inserted original, so the replacement text is not scanned
    // again. For example, "[PERSONA_1]" replaced by "Anna Verdi" at 0 resumes at 10.
    for (std::size_t at = text.find(m.token); at != std::string::npos;
         at = text.find(m.token, at + m.original.size())) {
      text.replace(at, m.token.size(), m.original);
    }
  }
  return text;
}

// ---- rejected findings, manual values, counts ------------------------------

struct CountCase {
  const char* name;
  std::string doc;
  std::vector<FindingJs> findings;
  std::vector<ManualValue> manual;
  std::string text;  // masked text, irreversible mode
  // Counts replaced values, not occurrences. One accepted "Verdi" masked three times still counts
  // 1.
  std::uint64_t replaced;
  // Manual values with no exact occurrence, blank or empty ones included.
  std::uint64_t manual_not_found;
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class MaskedCountsTest : public testing::TestWithParam<CountCase> {};

// Irreversible mode, so the expected texts use bare placeholders.
TEST_P(MaskedCountsTest, TextAndCounts) {
  const CountCase& c = GetParam();
  AnonymizeRequest request;
  request.findings = c.findings;
  request.manual = c.manual;
  request.mode = "irreversible";
  const auto r = anonymize_txt(c.doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, c.text);
  EXPECT_EQ(r->replaced, c.replaced);
  EXPECT_EQ(r->manual_not_found, c.manual_not_found);
}

// "Verdi" sits at 0 and 14 and "VERDI" at 27. The case-sensitive helper therefore picks 14 for nth
// = 1, never the capitals.
const std::string kTwice = "Verdi scrive. Verdi firma. VERDI timbra.";
// One value of each of four kinds plus a comune, so accepted, rejected and manual findings can sit
// apart.
const std::string kFour =
    "Rossi, CF RSSMRA80A01H501U, IBAN IT60X0542811101000000123456, tel 3331234567, Roma";

// Rules these rows fix. A rejected occurrence stays in clear while other copies of the same value
// are masked. A manual value is trimmed, including non-ASCII white space, then must occur once
// with exact case, after which it spreads like an accepted value. A manual value spanning two
// accepted findings merges them into one replacement, counted once. A manual value equal to an
// accepted one adds nothing to replaced: 3, not 4.
INSTANTIATE_TEST_SUITE_P(
    Requests, MaskedCountsTest,
    testing::Values(
        CountCase{"accepted_value_expanded",
                  kTwice,
                  {reviewed(kTwice, "PERSONA", "Verdi", true)},
                  {},
                  "[PERSONA] scrive. [PERSONA] firma. [PERSONA] timbra.",
                  1,
                  0},
        CountCase{"rejected_not_replaced_and_blocks_expansion",
                  kTwice,
                  {reviewed(kTwice, "PERSONA", "Verdi", true),
                   reviewed(kTwice, "PERSONA", "Verdi", false, 1)},
                  {},
                  "[PERSONA] scrive. Verdi firma. [PERSONA] timbra.",
                  1,
                  0},
        CountCase{"manual_trimmed_first_occurrence_then_expanded",
                  kTwice,
                  {},
                  {{"PERSONA", "  Verdi \n"}},
                  "[PERSONA] scrive. [PERSONA] firma. [PERSONA] timbra.",
                  1,
                  0},
        CountCase{"manual_trimmed_of_unicode_white_space",
                  kTwice,
                  {},
                  {{"persona", "\xC2\xA0Verdi\xE3\x80\x80"}},
                  "[PERSONA] scrive. [PERSONA] firma. [PERSONA] timbra.",
                  1,
                  0},
        CountCase{"manual_case_must_match",
                  "Il signor VERDI.",
                  {},
                  {{"PERSONA", "Verdi"}},
                  "Il signor VERDI.",
                  0,
                  1},
        CountCase{"manual_only_spaces", kTwice, {}, {{"PERSONA", " \t "}}, kTwice, 0, 1},
        CountCase{"manual_empty", kTwice, {}, {{"PERSONA", ""}}, kTwice, 0, 1},
        CountCase{"manual_over_two_findings_one_finding",
                  "Mario Rossi Bianchi abita qui",
                  {reviewed("Mario Rossi Bianchi abita qui", "PERSONA", "Mario Rossi", true),
                   reviewed("Mario Rossi Bianchi abita qui", "PERSONA", "Bianchi", true)},
                  {{"PERSONA", "Rossi Bianchi"}},
                  "[PERSONA] abita qui",
                  1,
                  0},
        CountCase{"three_accepted_one_rejected_one_manual_apart",
                  kFour,
                  {reviewed(kFour, "PERSONA", "Rossi", true),
                   reviewed(kFour, "CF", "RSSMRA80A01H501U", true),
                   reviewed(kFour, "IBAN", "IT60X0542811101000000123456", true),
                   reviewed(kFour, "COMUNE", "Roma", false)},
                  {{"TELEFONO", "3331234567"}},
                  "[PERSONA], CF [CF], IBAN [IBAN], tel [TELEFONO], Roma",
                  4,
                  0},
        CountCase{"manual_overlapping_an_accepted_finding_counts_once",
                  kFour,
                  {reviewed(kFour, "PERSONA", "Rossi", true),
                   reviewed(kFour, "CF", "RSSMRA80A01H501U", true),
                   reviewed(kFour, "IBAN", "IT60X0542811101000000123456", true),
                   reviewed(kFour, "COMUNE", "Roma", false)},
                  {{"CF", "RSSMRA80A01H501U"}},
                  "[PERSONA], CF [CF], IBAN [IBAN], tel 3331234567, Roma",
                  3,
                  0},
        CountCase{"manual_not_found_counted_beside_found",
                  kTwice,
                  {},
                  {{"PERSONA", "Bianchi"}, {"PERSONA", "Verdi"}, {"PERSONA", " "}},
                  "[PERSONA] scrive. [PERSONA] firma. [PERSONA] timbra.",
                  1,
                  2}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// A value marked by hand inside an accepted one must not shrink it: the
// manual finding grows over the accepted findings it displaces.
TEST(OpAnonymize, ManualInsideAcceptedCoversTheUnion) {
  // No "Verdi" stands alone here, so the merged value has no variants. Both copies of "Anna Verdi"
  // take the same token, and replaced stays at 1.
  const std::string doc = "Firmato: Anna Verdi. Scrive Anna Verdi.";
  AnonymizeRequest request;
  request.findings = {reviewed(doc, "PERSONA", "Anna Verdi", true)};
  request.manual = {{"PERSONA", "Verdi"}};
  const auto r = anonymize_txt(doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "Firmato: [PERSONA_1]. Scrive [PERSONA_1].");
  EXPECT_EQ(r->output, r->text);
  EXPECT_TRUE(r->leaks.empty());
  EXPECT_EQ(r->replaced, 1u);
  ASSERT_EQ(r->mapping.size(), 1u);
  EXPECT_EQ(r->mapping[0], (MappingJs{"[PERSONA_1]", "PERSONA", "Anna Verdi", {}}));
}

// "12 Milano" overlaps the address and the whole comune, so the union becomes one [INDIRIZZO].
// "Verdi" lies inside a rejected finding, so only "Verdi" itself is masked and the count is 2.
TEST(OpAnonymize, ManualUnionReachesBothSidesButNotRejected) {
  const std::string doc = "Via Garibaldi 12 Milano, Anna Verdi";
  AnonymizeRequest request;
  request.mode = "irreversible";
  request.findings = {reviewed(doc, "INDIRIZZO", "Via Garibaldi 12", true),
                      reviewed(doc, "COMUNE", "Milano", true),
                      reviewed(doc, "PERSONA", "Anna Verdi", false)};
  request.manual = {{"INDIRIZZO", "12 Milano"}, {"PERSONA", "Verdi"}};
  const auto r = anonymize_txt(doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // The rejected «Anna Verdi» is dropped without widening the manual «Verdi».
  EXPECT_EQ(r->text, "[INDIRIZZO], Anna [PERSONA]");
  EXPECT_EQ(r->replaced, 2u);
}

// ---- values that must not survive in clear -----------------------------------

// One probe: a plain text, its review and hand-marked values, anonymized
// reversibly. Every original must be gone from the output with no leak
// reported, the mapping must be the expected one, and (where no token stands
// for two spellings) putting the originals back gives the input.
struct LeakProbe {
  // One probe row. The findings' offsets refer to doc, and text and mapping hold the expected
  // reversible output.
  const char* name;
  std::string doc;
  std::vector<FindingJs> findings;
  std::vector<ManualValue> manual;
  std::string text;
  std::vector<MappingJs> mapping;
  std::vector<std::string> gone;  // spellings that must not stay
  friend void PrintTo(const LeakProbe& p, std::ostream* os) { *os << p.name; }
};

class LeakProbes : public testing::TestWithParam<LeakProbe> {};

// The request leaves mode at its default, which ModeWords shows gives numbered tokens and a
// mapping.
TEST_P(LeakProbes, NoOriginalSurvives) {
  const LeakProbe& p = GetParam();
  AnonymizeRequest request;
  request.findings = p.findings;
  request.manual = p.manual;
  const auto r = anonymize_txt(p.doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // gtest evaluates the streamed message only when the check fails, so front() is read only on a
  // non-empty vector.
  EXPECT_TRUE(r->leaks.empty()) << r->leaks.front();
  EXPECT_EQ(r->text, p.text);
  EXPECT_EQ(r->output, r->text);
  EXPECT_EQ(r->mapping, p.mapping);
  for (const std::string& value : p.gone) {
    EXPECT_EQ(r->text.find(value), std::string::npos) << "«" << value << "» left in clear";
  }
  // Restoring writes back one original for each token. When any entry has variants, the input
  // can't be rebuilt, so the round trip is checked only when all entries lack variants.
  const bool one_form_each = std::all_of(r->mapping.begin(), r->mapping.end(),
                                         [](const MappingJs& m) { return m.variants.empty(); });
  if (one_form_each) {
    EXPECT_EQ(restore(r->text, r->mapping), p.doc);
  }
}

// "Verdi" appears once inside the accepted name and twice alone.
const std::string kVerdi = "Anna Verdi scrive. Verdi ha detto che Verdi verrà.";
// "Milano" appears once right after the address and once alone.
const std::string kGaribaldi = "Via Garibaldi 12 Milano. Abito a Milano.";
const std::string kIban = "Conto IT60X0542811101000000123456 presso la banca.";
// The same name written once with a precomposed accent and once with a combining accent.
const std::string kNicolo = "Nicol\u00F2 Ferrari firma. Lo conferma Nicolo\u0300 Ferrari.";
// "Bo", its capital form "BO" and the word "Bologna", which starts with the same letters.
const std::string kBo = "Firmato: Bo. In calce BO LUCA, da Bologna.";
// A precomposed and a combining spelling of the same accented surname, plus the lower-case word
// "re" and "Regina", which must stay.
const std::string kRe = "Il sig. R\u00E9 e la sig.ra RE\u0301 parlano di re e di Regina.";

// A manual value that overlaps an accepted one widens it: the union "Conto IT60X…" keeps the
// accepted kind IBAN rather than DOCUMENTO. The accepted "Milano" swallowed by the union still
// gets its own token where it stands alone. Other spellings of one value (case, combining accents)
// share a token and are listed as variants. "Bologna" and the word "re" stay, so short matches
// must stand as whole words.
INSTANTIATE_TEST_SUITE_P(
    Requests, LeakProbes,
    testing::Values(
        // The value marked by hand is replaced everywhere, not only inside
        // the accepted name it lies in.
        LeakProbe{"manual_inside_accepted_name",
                  kVerdi,
                  {reviewed(kVerdi, "PERSONA", "Anna Verdi", true)},
                  {{"PERSONA", "Verdi"}},
                  "[PERSONA_1] scrive. [PERSONA_1] ha detto che [PERSONA_1] verrà.",
                  {{"[PERSONA_1]", "PERSONA", "Anna Verdi", {"Verdi"}}},
                  {"Verdi"}},
        // The accepted values a hand-marked one grew over stay in play.
        LeakProbe{"manual_across_two_accepted_values",
                  kGaribaldi,
                  {reviewed(kGaribaldi, "INDIRIZZO", "Via Garibaldi 12", true),
                   reviewed(kGaribaldi, "COMUNE", "Milano", true)},
                  {{"INDIRIZZO", "12 Milano"}},
                  "[INDIRIZZO_1]. Abito a [COMUNE_1].",
                  {{"[INDIRIZZO_1]", "INDIRIZZO", "Via Garibaldi 12 Milano", {}},
                   {"[COMUNE_1]", "COMUNE", "Milano", {}}},
                  {"Milano", "Garibaldi"}},
        // The widened span is the accepted IBAN, not the hand-marked kind.
        LeakProbe{"manual_keeps_the_accepted_kind",
                  kIban,
                  {reviewed(kIban, "IBAN", "IT60X0542811101000000123456", true)},
                  {{"DOCUMENTO", "Conto IT60X05428"}},
                  "[IBAN_1] presso la banca.",
                  {{"[IBAN_1]", "IBAN", "Conto IT60X0542811101000000123456", {}}},
                  {"IT60X"}},
        // A name written with a combining accent is the same name.
        LeakProbe{"accent_written_apart",
                  kNicolo,
                  {reviewed(kNicolo, "PERSONA", "Nicol\u00F2 Ferrari", true)},
                  {},
                  "[PERSONA_1] firma. Lo conferma [PERSONA_1].",
                  {{"[PERSONA_1]", "PERSONA", "Nicolo\u0300 Ferrari", {"Nicol\u00F2 Ferrari"}}},
                  {"Ferrari", "Nicol"}},
        // Short surnames in capitals, but not inside longer words.
        LeakProbe{"short_surname_in_capitals",
                  kBo,
                  {reviewed(kBo, "PERSONA", "Bo", true)},
                  {},
                  "Firmato: [PERSONA_1]. In calce [PERSONA_1] LUCA, da Bologna.",
                  {{"[PERSONA_1]", "PERSONA", "Bo", {"BO"}}},
                  {"Bo.", "BO "}},
        LeakProbe{"short_accented_surname_either_way",
                  kRe,
                  {reviewed(kRe, "PERSONA", "R\u00E9", true)},
                  {},
                  "Il sig. [PERSONA_1] e la sig.ra [PERSONA_1] parlano di re e di Regina.",
                  {{"[PERSONA_1]", "PERSONA", "RE\u0301", {"R\u00E9"}}},
                  {"R\u00E9", "RE\u0301"}},
        // An accepted empty span stands for nothing.
        LeakProbe{"empty_span_passed_over",
                  kBo,
                  {spanned("PERSONA", 3, 3, ""), reviewed(kBo, "PERSONA", "Bo", true)},
                  {},
                  "Firmato: [PERSONA_1]. In calce [PERSONA_1] LUCA, da Bologna.",
                  {{"[PERSONA_1]", "PERSONA", "Bo", {"BO"}}},
                  {"Bo.", "BO "}}),
    [](const testing::TestParamInfo<LeakProbe>& info) { return std::string(info.param.name); });

// Empty spans at 0 and 5 neither change the text nor count as replaced, and they add no mapping
// entry.
TEST(OpAnonymize, EmptySpanIsNotCountedAsReplaced) {
  AnonymizeRequest request;
  request.findings = {spanned("PERSONA", 0, 0, ""), spanned("PERSONA", 5, 5, "")};
  const auto r = anonymize_txt(kBo, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, kBo);
  EXPECT_EQ(r->replaced, 0u);
  EXPECT_TRUE(r->mapping.empty());
}

// A seed token is the engine's own "[KIND_N]" of its kind, or the request is
// refused: a token holding the original would put it back into the output.
TEST(OpAnonymize, SeedTokenMustBeAPlaceholderOfItsKind) {
  const std::string doc = "Anna Verdi incontra Luca Neri";
  const std::string refused =
      "mappatura precedente non valida: ogni segnaposto deve avere la forma [TIPO_N] del proprio "
      "tipo";
  // Refused forms: the original itself, another kind, no number, six digits, a missing bracket, a
  // lower-case kind, trailing text, an embedded NUL, a non-ASCII digit and the empty string.
  const std::vector<std::string> bad = {"Anna Verdi", "[COMUNE_1]", "[PERSONA_]", "[PERSONA_123456]",
                                        "[PERSONA_1", "[persona_1]", "[PERSONA_1]x",
                                        std::string("[PERSONA_1\0]", 12), "[PERSONA_\u0661]", ""};
  for (const std::string& token : bad) {
    AnonymizeRequest request;
    request.findings = {reviewed(doc, "PERSONA", "Anna Verdi", true)};
    // The seed kind is written in lower case, as in the accepted loop below, so only the token
    // decides refusal.
    request.seed = {MappingJs{token, "persona", "Anna Verdi", {}}};
    const auto r = anonymize_txt(doc, std::move(request));
    ASSERT_FALSE(r.ok()) << "token «" << token << "» accepted";
    EXPECT_EQ(r.error(), refused);
  }
  // Each literal is copied into a std::string so that token + "…" concatenates strings. Five
  // digits are accepted where six were refused.
  for (const std::string token : {"[PERSONA_1]", "[PERSONA_99999]"}) {
    AnonymizeRequest request;
    request.findings = {reviewed(doc, "PERSONA", "Anna Verdi", true)};
    request.seed = {MappingJs{token, "persona", "Anna Verdi", {}}};
    const auto r = anonymize_txt(doc, std::move(request));
    ASSERT_TRUE(r.ok()) << r.error();
    // The seed's token is reused for the same original. "Luca Neri" is not among the findings and
    // stays in clear.
    EXPECT_EQ(r->text, token + " incontra Luca Neri");
  }
}

// The addressee of a letter is found in the body and propagated to the
// header and to the reference line. Anonymized with the analysis's own review, no copy
// stays; with one propagated copy unticked, exactly that one stays.
TEST(OpAnonymize, PropagatedCopiesFollowTheReview) {
  const std::string doc =
      "Spett.le Prassede Scipioni\nVia Roma 3, Milano\n\n"
      "Gentile Prassede Scipioni, le confermiamo l'appuntamento.\n\n"
      "Cordiali saluti\nPRASSEDE SCIPIONI\n\nRif. pratica Scipioni del 2025\n";
  // Relies on the analyzer propagating the body's name to the header and reference line, marked
  // with source "propagazione".
  const auto analysis = op_analyze(doc, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  std::vector<std::size_t> copies;  // propagated copies of the name, by index
  for (std::size_t i = 0; i < analysis->findings.size(); ++i) {
    const FindingJs& f = analysis->findings[i];
    if (f.source == "propagazione" && f.kind == "PERSONA") copies.push_back(i);
  }
  std::string listed;
  // Built only for the failure message below, to show what the analyzer did find.
  for (const FindingJs& f : analysis->findings) listed += f.kind + " " + f.source + " " + f.text + "\n";
  ASSERT_GE(copies.size(), 2u) << "header and reference line:\n" << listed;
  // Sends the analyzer's whole review, optionally with one finding unticked, in irreversible mode.
  auto anonymize_with = [&](std::optional<std::size_t> unticked) {
    AnonymizeRequest request;
    request.findings = analysis->findings;
    if (unticked) request.findings[*unticked].accepted = false;
    request.mode = "irreversible";
    return anonymize_txt(doc, std::move(request));
  };
  const auto all = anonymize_with(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_TRUE(all->leaks.empty()) << all->leaks.front();
  // With the full review, no spelling of either name part survives in the output.
  for (const char* piece : {"Prassede", "PRASSEDE", "Scipioni", "SCIPIONI"}) {
    EXPECT_EQ(all->output.find(piece), std::string::npos) << "«" << piece << "» in\n" << all->output;
  }
  // Unticks each propagated copy on its own, in a fresh request.
  for (const std::size_t i : copies) {
    const auto one = anonymize_with(i);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_TRUE(one->leaks.empty()) << one->leaks.front();
    // Every piece of the name is left exactly as often as the kept copy has
    // it, unless that piece is a value still accepted by itself: the
    // unticked copy keeps only itself, never an accepted value inside it.
    const std::string& kept = analysis->findings[i].text;
    // Counts overlapping occurrences, stepping one byte past each hit.
    auto count = [](std::string_view in, std::string_view piece) {
      int n = 0;
      for (std::size_t at = in.find(piece); at != std::string_view::npos; at = in.find(piece, at + 1)) ++n;
      return n;
    };
    // True when another accepted finding's whole text equals the piece ignoring ASCII case. That
    // piece must then vanish even from the unticked copy.
    auto accepted_alone = [&](std::string_view piece) {
      for (std::size_t j = 0; j < analysis->findings.size(); ++j) {
        const FindingJs& f = analysis->findings[j];
        if (j != i && f.accepted && base::ascii_lower(f.text) == base::ascii_lower(piece)) return true;
      }
      return false;
    };
    for (const char* piece : {"Prassede", "PRASSEDE", "Scipioni", "SCIPIONI"}) {
      // Expects either zero or exactly as many occurrences as the unticked copy's own text holds.
      EXPECT_EQ(count(one->output, piece), accepted_alone(piece) ? 0 : count(kept, piece))
          << "«" << piece << "» with «" << kept << "» unticked:\n" << one->output;
    }
  }
}

// ---- modes, seed, mapping --------------------------------------------------

TEST(OpAnonymize, ModeWords) {
  // "irreversible" gives bare tokens and no mapping. "irreversible_consistent" numbers tokens but
  // returns no mapping. "reversible" numbers tokens and returns a mapping. Any other word,
  // including the empty string and a differently cased one, behaves as reversible.
  const std::string doc = "Anna Verdi";
  const struct {
    std::string word;
    std::string text;
    std::size_t mapping;
  } cases[] = {
      {"irreversible", "[PERSONA]", 0}, {"irreversible_consistent", "[PERSONA_1]", 0},
      {"reversible", "[PERSONA_1]", 1}, {"Irreversible", "[PERSONA_1]", 1},
      {"", "[PERSONA_1]", 1},
  };
  for (const auto& c : cases) {
    AnonymizeRequest request;
    request.mode = c.word;
    request.findings = {reviewed(doc, "PERSONA", "Anna Verdi", true)};
    const auto r = anonymize_txt(doc, std::move(request));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, c.text) << "mode «" << c.word << "»";
    EXPECT_EQ(r->mapping.size(), c.mapping) << "mode «" << c.word << "»";
  }
  EXPECT_EQ(parse_mode("irreversible"), mask::AnonymizationMode::Irreversible);
  EXPECT_EQ(parse_mode("irreversible_consistent"), mask::AnonymizationMode::IrreversibleConsistent);
  // parse_mode matches exactly: the upper-case word falls back to Reversible.
  EXPECT_EQ(parse_mode("IRREVERSIBLE"), mask::AnonymizationMode::Reversible);
}

// The accepted "Anna Verdi" reuses the seed's [PERSONA_4], recorded as a variant of the seed
// original "Verdi Anna". Numbering continues from 4, so "Luca Neri" gets 5. The seed with kind
// NOME is dropped: it is absent from the mapping, and its 9 does not push the next number to 10.
TEST(OpAnonymize, SeedContinuesAndUnknownSeedKindIsDropped) {
  const std::string doc = "Anna Verdi incontra Luca Neri";
  AnonymizeRequest request;
  request.findings = {reviewed(doc, "PERSONA", "Anna Verdi", true),
                      reviewed(doc, "PERSONA", "Luca Neri", true)};
  request.seed = {MappingJs{"[PERSONA_4]", "persona", "Verdi Anna", {}},
                  MappingJs{"[PERSONA_9]", "NOME", "Mario Bianchi", {}}};
  const auto r = anonymize_txt(doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "[PERSONA_4] incontra [PERSONA_5]");
  const std::vector<MappingJs> expected = {
      {"[PERSONA_4]", "PERSONA", "Verdi Anna", {"Anna Verdi"}},
      {"[PERSONA_5]", "PERSONA", "Luca Neri", {}},
  };
  EXPECT_EQ(r->mapping, expected);
}

// ---- leaks -----------------------------------------------------------------

TEST(OpAnonymize, EmptyOutputIsReportedAsLeak) {
  // An empty input is not an error: the call succeeds and reports the empty output as its only
  // leak.
  const auto r = anonymize_txt("", {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->output.empty());
  EXPECT_EQ(r->leaks, std::vector<std::string>{"il file prodotto è vuoto"});
  EXPECT_EQ(r->format, "txt");
}

// "Neri" glued to "Roma" has no word boundary, so it is not replaced. The leak check then finds it
// and withholds the output.
TEST(OpAnonymize, GluedOccurrenceWithholdsTheOutput) {
  const std::string doc = "Sig. Neri, via NeriRoma 3";
  AnonymizeRequest request;
  request.findings = {reviewed(doc, "PERSONA", "Neri", true),
                      reviewed(doc, "COMUNE", "Roma", true)};
  const auto r = anonymize_txt(doc, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->output.empty());
  EXPECT_EQ(r->leaks,
            std::vector<std::string>{"occorrenza non segnalata di un valore oscurato altrove"});
  // The masked text and the mapping still come back in full.
  EXPECT_EQ(r->text, "Sig. [PERSONA_1], via Neri[COMUNE_1] 3");
  EXPECT_EQ(r->mapping.size(), 2u);
}

// ---- sensitive copies ------------------------------------------------------

// The seed's mapping strings and a manual value that is not in the document
// appear nowhere in its text, so any copy of them that reaches the allocator
// unzeroed was made by the operation or by the engine below it.
TEST(OpAnonymize, RequestValuesAreZeroedBeforeRelease) {
  // The loop runs once on the success path and once on the failure path. The failure comes from a
  // span 0..3 that claims "Zzz" where the document starts with "Ott".
  const std::string doc = "Ottavio Quintavalle ha scritto. Firmato Ottavio Quintavalle.";
  const char* seed_variant = "Quintavalle Ottavio detto il Conte";
  const char* unknown = "Zeno Zanzottera di Bassano";
  for (const bool fails : {false, true}) {
    AnonymizeRequest request;
    request.findings = {reviewed(doc, "PERSONA", "Ottavio Quintavalle", true)};
    if (fails) request.findings.push_back(spanned("PERSONA", 0, 3, "Zzz"));
    // Padded with spaces so the trimming step also makes copies of the value.
    request.manual = {{"PERSONA", std::string("  ") + unknown + "  "}};
    request.seed = {MappingJs{"[PERSONA_2]", "PERSONA", "Ottavio Quintavalle", {seed_variant}}};
    support::FreedMemoryScan scan({seed_variant, unknown});
    auto r = op_anonymize(doc, "txt", std::move(request));
    // Cleared before stop() so that freeing the mapping entries falls inside the scan.
    if (r.ok()) r->mapping.clear();  // its entries wipe themselves
    scan.stop();
    EXPECT_EQ(r.ok(), !fails) << (r.ok() ? "" : r.error());
    // Guards against a scan that saw no frees at all, which would make the zero below meaningless.
    EXPECT_GT(scan.frees(), 0) << "the scan did not run";
    EXPECT_EQ(scan.unwiped(), 0) << (fails ? "failure path" : "success path");
  }
}

// ---- end to end on a plain-text letter -------------------------------------

std::string read_fixture(const std::string& name) {
  // CORVANE_TEST_DATA is a build-time macro naming the fixture root.
  const std::string path = std::string(CORVANE_TEST_DATA) + "/ops/" + name;
  // EXPECT, not ASSERT: the read is still attempted when the file is missing.
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
  return support::read_file(path);
}

// Extract, analyse, review (the dates and municipalities kept, everything
// else accepted, an organisation marked by hand), anonymize reversibly and
// restore from the mapping.
TEST(EndToEnd, LetterRoundTripsThroughTheMapping) {
  const std::string bytes = read_fixture("lettera.txt");
  const auto info = op_extract(bytes, "TXT");
  ASSERT_TRUE(info.ok()) << info.error();
  // Extracting a plain-text file must give its bytes back unchanged, or the analysis offsets would
  // not fit the bytes passed to op_anonymize.
  ASSERT_EQ(info->text, bytes);
  const auto analysis = op_analyze(info->text, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();

  AnonymizeRequest request;
  std::vector<std::string> kept;
  std::vector<std::string> replaced;
  for (FindingJs f : analysis->findings) {
    // Rejects dates of birth and comuni and accepts every other finding.
    f.accepted = f.kind != "DATA_NASCITA" && f.kind != "COMUNE";
    (f.accepted ? replaced : kept).push_back(f.text);
    request.findings.push_back(std::move(f));
  }
  ASSERT_GE(kept.size(), 1u) << "the letter should hold a date of birth or a comune";
  ASSERT_GE(replaced.size(), 4u);
  // Taken before the manual organisation is added, so it counts accepted findings only.
  const std::uint64_t accepted = replaced.size();
  // The organisation is found after trimming and adds one to replaced. "Giorgio" is expected to be
  // absent, giving manual_not_found 1.
  request.manual = {{"organizzazione", " Cooperativa Sole Nascente"}, {"PERSONA", "Giorgio"}};
  replaced.push_back("Cooperativa Sole Nascente");

  const auto r = op_anonymize(bytes, "txt", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  EXPECT_EQ(r->format, "txt");
  EXPECT_EQ(r->output, r->text);
  EXPECT_EQ(r->replaced, accepted + 1);
  EXPECT_EQ(r->manual_not_found, 1u);
  for (const std::string& value : replaced) {
    // «Torino» the birthplace is replaced, «Torino» the comune kept.
    if (std::find(kept.begin(), kept.end(), value) != kept.end()) continue;
    EXPECT_EQ(r->output.find(value), std::string::npos) << "«" << value << "» left in clear";
  }
  for (const std::string& value : kept) {
    EXPECT_NE(r->output.find(value), std::string::npos) << "rejected «" << value << "» masked";
  }
  for (const MappingJs& m : r->mapping) {
    // Any variant would make the exact restore below impossible.
    ASSERT_TRUE(m.variants.empty()) << m.token << " has variants: no exact restore";
  }
  EXPECT_EQ(restore(r->text, r->mapping), bytes);
}

// A page's last line and the number heading the next page read as an
// address once the pages are joined: no finding crosses the blank line
// between them, so replacing one never removes a page.
TEST(EndToEnd, NoFindingCrossesAPageOfAPdf) {
  const std::string bytes =
      support::read_file(std::string(CORVANE_TEST_DATA) + "/pdf/indirizzo_tra_pagine.pdf");
  ASSERT_FALSE(bytes.empty());
  const auto info = op_extract(bytes, "pdf:txt");
  ASSERT_TRUE(info.ok()) << info.error();
  // Takes the first blank line as the join between the two pages.
  const std::size_t separator = info->text.find("\n\n");
  ASSERT_NE(separator, std::string::npos) << info->text;
  const auto analysis = op_analyze(info->text, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  bool address = false;
  AnonymizeRequest request;
  for (FindingJs f : analysis->findings) {
    // Each finding must end before the blank line or start after its two newline bytes.
    EXPECT_TRUE(f.end <= separator || f.start >= separator + 2)
        << f.kind << " «" << f.text.str() << "» crosses the pages";
    address |= f.kind == "INDIRIZZO";
    f.accepted = true;
    request.findings.push_back(std::move(f));
  }
  EXPECT_TRUE(address) << "the fixture's line should read as an address";
  const auto r = op_anonymize(bytes, "pdf:txt", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // The blank line and the line after it must survive the replacement.
  EXPECT_NE(r->output.find("\n\n36\n"), std::string::npos) << r->output;
}

// ---- pasted text -----------------------------------------------------------

// A pasted text is not a file: a leading U+FEFF is part of it, so the
// analysis's offsets still hold, where the file reader would drop the mark
// and refuse every finding as a changed text.
TEST(OpAnonymizeText, LeadingByteOrderMarkKeepsTheOffsets) {
  // U+FEFF takes three bytes in UTF-8, so every offset here includes them.
  const std::string text = "\uFEFFSig. Neri, via Roma 3";
  AnonymizeRequest request;
  request.findings = {reviewed(text, "PERSONA", "Neri", true)};
  const auto r = op_anonymize_text(text, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "\uFEFFSig. [PERSONA_1], via Roma 3");
  EXPECT_EQ(r->output, r->text);
  EXPECT_TRUE(r->leaks.empty());
  EXPECT_EQ(r->format, "txt");

  AnonymizeRequest as_file;
  as_file.findings = {reviewed(text, "PERSONA", "Neri", true)};
  // The file path drops the mark, every span shifts by three bytes, and the whole request is
  // refused.
  const auto file = op_anonymize(text, "txt", std::move(as_file));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "il testo è cambiato dopo l'analisi: ripeti l'analisi");
}

TEST(OpAnonymizeText, LeaksCarryTheirPlaceAndBadTextIsRefused) {
  const std::string text = "Sig. Neri, via NeriRoma 3";
  AnonymizeRequest request;
  request.findings = {reviewed(text, "PERSONA", "Neri", true),
                      reviewed(text, "COMUNE", "Roma", true)};
  const auto r = op_anonymize_text(text, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->leaks.size(), 1u);
  // The leak is placed at byte 15 of the input, where the glued "Neri" starts, not in the masked
  // text.
  EXPECT_EQ(r->leak_starts, std::vector<std::uint64_t>{15});

  const auto empty = op_anonymize_text("", {});
  ASSERT_TRUE(empty.ok());
  // Each leak message has exactly one place, so the two vectors stay the same length.
  EXPECT_EQ(empty->leak_starts, std::vector<std::uint64_t>{0}) << "one place per leak message";

  // Invalid UTF-8 in pasted text is refused as an error, not reported as a leak.
  const auto bad = op_anonymize_text("a\xFF", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "il testo da anonimizzare non è in UTF-8 valido");
}

// ---- folder settings -------------------------------------------------------
TEST(RuntimeFolders, BesideTheExecutable) {
  struct Row {
    const char* name;
    std::string exe;
    std::optional<std::string> ocr, dir;
  };
  // The models folder is expected at exe_dir/models/ocr. A bare file name or a non-UTF-8 path
  // yields neither folder.
  const Row rows[] = {
      {"usual", "/opt/corvane/corvane-host", "/opt/corvane/models/ocr", "/opt/corvane"},
      {"at_root", "/corvane-host", "/models/ocr", "/"},
      {"no_parent", "corvane-host", std::nullopt, std::nullopt},
      {"not_utf8", "/opt/\xff/corvane-host", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    const RuntimeFolders f = runtime_folders(row.exe);
    EXPECT_EQ(f.ocr_models_dir, row.ocr) << row.name;
    EXPECT_EQ(f.exe_dir, row.dir) << row.name;
  }
}



// Process-wide and set once: the only test of this program that sets them.
TEST(SetRuntimePaths, EachFolderIsSetOnce) {
  // Both must start unset. This is why this test must be the only one in the program that calls
  // set_runtime_paths.
  ASSERT_FALSE(base::exe_dir().has_value());
  ASSERT_FALSE(base::ocr_models_dir().has_value());
  // An empty string leaves the models folder unset, while the executable's folder is set.
  set_runtime_paths("", std::string_view("C:\\Corvane"));
  EXPECT_FALSE(base::ocr_models_dir().has_value());
  EXPECT_EQ(base::exe_dir(), std::optional<std::string_view>("C:\\Corvane"));
  // exe_dir keeps its first value, while the still-unset models folder takes this one.
  set_runtime_paths(std::string_view("C:\\altro\\ocr"), std::string_view("C:\\altro"));
  EXPECT_EQ(base::exe_dir(), std::optional<std::string_view>("C:\\Corvane"));
  EXPECT_EQ(base::ocr_models_dir(), std::optional<std::string_view>("C:\\altro\\ocr"));
  // nullopt leaves exe_dir alone, and the models folder, already set, ignores the new value.
  set_runtime_paths(std::string_view("D:\\ocr"), std::nullopt);
  EXPECT_EQ(base::ocr_models_dir(), std::optional<std::string_view>("C:\\altro\\ocr"));
}

}  // namespace
}  // namespace corvane::ops
