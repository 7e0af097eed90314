// Restoring originals from a recovery key into a text and into documents.
#include "ffi/restore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../io/ooxml/docx_test_package.h"
#include "ops/operations.h"

namespace corvane::ffi {
namespace {

using base::Secret;
using Strings = std::vector<std::string>;

// A function-local static, so every call returns the same vector, built once. Its order is the
// order in which not_found is expected, because all_tokens_but walks it front to back. Only
// [PERSONA_1] carries a variant.
const std::vector<MappingEntryDto>& key() {
  static const std::vector<MappingEntryDto> k = {
      {"[PERSONA_1]", "PERSONA", "Giulia Neri", {"Neri"}},
      {"[CF_1]", "CF", "NREGLI80A41H501X", {}},
      {"[PERSONA_2]", "PERSONA", "Marco Bianchi", {}},
      {"[DATA_NASCITA_1]", "DATA_NASCITA", "1 gennaio 1980", {}},
  };
  return k;
}

// Builds the not_found list a row expects: each key token, in key order, that the text does not
// hold. For example, met = {"[PERSONA_1]", "[CF_1]"} gives {"[PERSONA_2]", "[DATA_NASCITA_1]"}.
// Tokens are compared as plain strings.
Strings all_tokens_but(const Strings& met) {
  Strings out;
  for (const MappingEntryDto& e : key()) {
    if (std::find(met.begin(), met.end(), e.token.str()) == met.end()) out.push_back(e.token);
  }
  return out;
}

// One row of the restore_text table: the input, whether deformed forms are restored, and every
// field of the expected result.
struct Case {
  const char* name;
  std::string text;
  bool lenient;
  std::string restored_text;
  // restored counts every replacement, repeats included. In the "exact_twice_and_glued" row,
  // [PERSONA_1] twice plus [CF_1] gives 3.
  std::uint32_t restored;
  // Deformed forms that were recognised but left in place because lenient was off. Six in
  // "deformed_pending", and zero once lenient restores them.
  std::uint32_t pending;
  // Well-formed tokens that the key lacks, each listed once in order of first appearance, as
  // "unknown_listed_once" shows.
  Strings unknown;
  Strings met;  // key tokens the text holds, exactly or deformed
};

TEST(RestoreText, Table) {
  // Labels without a number, with a leading zero or with too many digits count as nothing.
  // Lookalikes in prose also stay as they are: no separator, a double blank, an extra digit or a
  // letter glued in front. Only the first of two mismatched-bracket forms is taken, brackets and
  // all.
  const Case rows[] = {
      {"exact", "Firma: [PERSONA_1], CF [CF_1].", false,
       "Firma: Giulia Neri, CF NREGLI80A41H501X.", 2, 0, {}, {"[PERSONA_1]", "[CF_1]"}},
      {"exact_twice_and_glued", "[PERSONA_1][CF_1] e [PERSONA_1]", false,
       "Giulia NeriNREGLI80A41H501X e Giulia Neri", 3, 0, {}, {"[PERSONA_1]", "[CF_1]"}},
      {"inside_a_word", "dott.ssa[PERSONA_2]scrive", false, "dott.ssaMarco Bianchiscrive", 1, 0,
       {}, {"[PERSONA_2]"}},
      {"kind_with_two_words", "nata il [DATA_NASCITA_1]", false, "nata il 1 gennaio 1980", 1, 0,
       {}, {"[DATA_NASCITA_1]"}},
      {"unknown_listed_once", "[PERSONA_9] e [PERSONA_9], [IBAN_1]", false,
       "[PERSONA_9] e [PERSONA_9], [IBAN_1]", 0, 0, {"[PERSONA_9]", "[IBAN_1]"}, {}},
      {"unnumbered_and_foreign_labels", "[PERSONA] [CF] [ABC_9] [PERSONA_01] [PERSONA_123456]",
       false, "[PERSONA] [CF] [ABC_9] [PERSONA_01] [PERSONA_123456]", 0, 0, {}, {}},
      {"deformed_pending",
       "[Persona 1], PERSON_1, (persona-1), [person_2], [Data Nascita 1], tax_code_1", false,
       "[Persona 1], PERSON_1, (persona-1), [person_2], [Data Nascita 1], tax_code_1", 0, 6, {},
       {"[PERSONA_1]", "[PERSONA_2]", "[DATA_NASCITA_1]", "[CF_1]"}},
      {"deformed_lenient",
       "[Persona 1], PERSON_1, (persona-1), [person_2], [Data Nascita 1], tax_code_1", true,
       "Giulia Neri, Giulia Neri, Giulia Neri, Marco Bianchi, 1 gennaio 1980, NREGLI80A41H501X", 6,
       0, {}, {"[PERSONA_1]", "[PERSONA_2]", "[DATA_NASCITA_1]", "[CF_1]"}},
      {"deformed_of_no_entry", "[Persona 7] e PERSON_3", true, "[Persona 7] e PERSON_3", 0, 0, {},
       {}},
      {"prose_untouched",
       "la persona 1 ha detto; persona1; PERSONA1; XPERSON_1; PERSON_12; persona - 1; [Persona  1]",
       true,
       "la persona 1 ha detto; persona1; PERSONA1; XPERSON_1; PERSON_12; persona - 1; [Persona  1]",
       0, 0, {}, {}},
      {"mismatched_brackets_go_with_the_token", "[PERSONA_1) e (PERSONA-1]", true,
       "Giulia Neri e (PERSONA-1]", 1, 0, {}, {"[PERSONA_1]"}},
      {"half_brackets_go_with_the_token", "CF_1] e [PERSONA_1. e [persona_2", true,
       "NREGLI80A41H501X e Giulia Neri. e Marco Bianchi", 3, 0, {}, {"[PERSONA_1]", "[CF_1]", "[PERSONA_2]"}},
      {"prose_brackets_stay", "(vedi PERSONA_1) e [nota di CF_1]", true,
       "(vedi Giulia Neri) e [nota di NREGLI80A41H501X]", 2, 0, {}, {"[PERSONA_1]", "[CF_1]"}},
      {"exact_and_deformed_together", "[PERSONA_1] poi [persona_1]", false,
       "Giulia Neri poi [persona_1]", 1, 1, {}, {"[PERSONA_1]"}},
      {"empty", "", false, "", 0, 0, {}, {}},
  };
  for (const Case& row : rows) {
    // The same key serves every row, so each row's not_found is computed against all four entries.
    const RestoreResultDto r = restore_text(row.text, key(), row.lenient);
    EXPECT_EQ(r.text, row.restored_text) << row.name;
    EXPECT_EQ(r.restored, row.restored) << row.name;
    EXPECT_EQ(r.pending_deformed, row.pending) << row.name;
    EXPECT_EQ(r.unknown, row.unknown) << row.name;
    // A token counts as met even when its only occurrence is deformed and left pending, as in
    // "deformed_pending", where nothing is restored but nothing is reported missing.
    EXPECT_EQ(r.not_found, all_tokens_but(row.met)) << row.name;
  }
}

// A token the key lists twice is restored by its first entry and reported
// missing once.
TEST(RestoreText, RepeatedEntry) {
  const std::vector<MappingEntryDto> twice = {{"[CF_1]", "CF", "primo", {}},
                                              {"[CF_1]", "CF", "secondo", {}}};
  EXPECT_EQ(restore_text("[CF_1]", twice, false).text, "primo");
  EXPECT_EQ(restore_text("niente", twice, false).not_found, Strings{"[CF_1]"});
}

// A placeholder that a word processor split over two formatting runs is
// found in the document's text and restored whole, the runs' formatting
// kept.
TEST(RestoreDocument, TokenSplitAcrossDocxRuns) {
  using namespace io::testing;
  // [PERSONA_1] and [CF_1] are each split over two runs, the middle run bold. "(persona-2)" is a
  // deformed form that sits inside one run.
  const std::string body =
      "<w:p><w:r><w:t xml:space=\"preserve\">Gentile [PERS</w:t></w:r>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>ONA_1], codice [CF_</w:t></w:r>"
      "<w:r><w:t>1] e (persona-2).</w:t></w:r></w:p>";
  // The package holds only word/document.xml, wrapped by the test helper into a minimal document.
  const std::string docx = make_zip({{"word/document.xml", word_document(body)}});
  // Exact tokens are restored in both modes, while the deformed one only under lenient: restored 2
  // and pending 1, against restored 3 and pending 0.
  for (const bool lenient : {false, true}) {
    const auto r = restore_document(docx, "docx", key(), lenient);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->ext, "docx");
    EXPECT_EQ(r->result.restored, lenient ? 3u : 2u);
    EXPECT_EQ(r->result.pending_deformed, lenient ? 0u : 1u);
    // The reported text ends with a newline for the one paragraph.
    const std::string expected = std::string("Gentile Giulia Neri, codice NREGLI80A41H501X e ") +
                                 (lenient ? "Marco Bianchi." : "(persona-2).") + "\n";
    EXPECT_EQ(r->result.text, expected);
    // Extracting the written bytes must give the same text the result reports, so the report
    // describes the file actually produced.
    const auto reread = ops::op_extract(r->bytes.data, "docx");
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(reread->text, expected);
    const std::string xml = member(io::read_package(r->bytes.data).value(), "word/document.xml");
    // The bold property of the middle run survives the restoring.
    EXPECT_NE(xml.find("<w:b/>"), std::string::npos);
  }
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which the
// PDF test asserts against before using it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The PDF reader writes a DOCX: the result says so, and that is what the
// bytes are.
TEST(RestoreDocument, PdfIsRestoredIntoDocx) {
  // CORVANE_TEST_DATA is a path supplied by the build.
  const std::string pdf = read_file(std::string(CORVANE_TEST_DATA) + "/pdf/lettera.pdf");
  ASSERT_FALSE(pdf.empty());
  const auto r = restore_document(pdf, "pdf", key(), false);
  ASSERT_TRUE(r.ok()) << r.error();
  // The input is a PDF, yet the output extension and the bytes are DOCX. Only non-empty text is
  // checked, not its content.
  EXPECT_EQ(r->ext, "docx");
  const auto reread = ops::op_extract(r->bytes.data, "docx");
  ASSERT_TRUE(reread.ok()) << reread.error();
  EXPECT_FALSE(reread->text.empty());
}

TEST(RestoreDocument, UnreadableDocumentGivesTheReadersMessage) {
  // Not readable as "doc": the error must be exactly the one op_extract gives for the same bytes,
  // passed through unchanged.
  const auto refused = restore_document("x", "doc", key(), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ops::op_extract("x", "doc").error());
  // Text that is not a zip archive, given as "docx". Only the refusal is checked.
  EXPECT_FALSE(restore_document("non è uno zip", "docx", key(), false).ok());
}

}  // namespace
}  // namespace corvane::ffi
