#include "io/ooxml/docx.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docx_test_package.h"
#include "engine/anonymize.h"
#include "io/xmlzip/package_texts.h"
#include "output_texts.h"

namespace corvane::io {
namespace {

using document::Replacement;
using testing::kWordNs;
using testing::kXmlDecl;
using testing::make_zip;
using testing::member;
using testing::Members;
using testing::para;
using testing::story;
using testing::word_document;

DocxHandler open_ok(const Members& members) {
  base::Result<DocxHandler> h = open_docx(make_zip(members));
  EXPECT_TRUE(h.ok()) << h.error();
  return std::move(h).value();
}

std::string open_text(const std::string& body) {
  base::Result<DocxHandler> h = open_docx(make_zip({{"word/document.xml", word_document(body)}}));
  if (!h.ok()) return "<errore: " + h.error() + ">";
  return std::string(h->text());
}

ZipPackage read_output(const base::Result<std::string>& bytes) {
  return read_package(bytes.value()).value();
}

// ---- story parts and their order --------------------------------------------

TEST(DocxStoryParts, ReadInByteOrderAfterTheMainPart) {
  const Members members = {
      {"word/header1.xml", story("w:hdr", para("H1"))},
      {"word/footer2.xml", story("w:ftr", para("F2"))},
      {"word/document.xml", word_document(para("Corpo"))},
      {"word/glossary/document.xml", word_document(para("G"))},
      {"word/footnotes.xml", story("w:footnotes", para("N"))},
      {"word/footer10.xml", story("w:ftr", para("F10"))},
      {"word/endnotes.xml", story("w:endnotes", para("E"))},
      {"word/footer1.xml", story("w:ftr", para("F1"))},
      // Names are compared ignoring case; not story parts: another folder,
      // another extension.
      {"WORD/HEADER2.XML", story("w:hdr", para("H2"))},
      {"word/theme/header.xml", story("w:hdr", para("no"))},
      {"word/header1.xml.bak", story("w:hdr", para("no"))},
      {"word/styles.xml", story("w:styles", para("no"))},
  };
  const DocxHandler h = open_ok(members);
  EXPECT_EQ(h.text(), "Corpo\n\n\nE\n\n\nF1\n\n\nF10\n\n\nF2\n\n\nN\n\n\nG\n\n\nH1\n\n\nH2\n");
  std::vector<std::string> names;
  for (const XmlPart& p : h.parts()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"word/document.xml", "word/endnotes.xml", "word/footer1.xml",
                                             "word/footer10.xml", "word/footer2.xml", "word/footnotes.xml",
                                             "word/glossary/document.xml", "word/header1.xml",
                                             "WORD/HEADER2.XML"}));
}

TEST(DocxStoryParts, OnlyTheMainPartGivesNoSeparator) {
  EXPECT_EQ(open_text(para("Solo")), "Solo\n");
}

TEST(DocxStoryParts, PartWithoutTextStillGetsItsSeparator) {
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("A"))},
                                 {"word/header1.xml", story("w:hdr", "")},
                                 {"word/header2.xml", story("w:hdr", para("B"))}});
  EXPECT_EQ(h.text(), "A\n\n\n\n\nB\n");
}

// ---- text rules ---------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string body;
  std::string expected;
};

class DocxText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DocxText, ReadsWhatTheUserSees) {
  EXPECT_EQ(open_text(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DocxText,
    ::testing::Values(
        TextCase{"empty_paragraph_element_adds_nothing", "<w:p/>" + para("A"), "A\n"},
        TextCase{"tab_in_run", "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r></w:p>", "A\tB\n"},
        TextCase{"tab_stop_in_properties",
                 "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
                 "<w:r><w:t>A</w:t></w:r></w:p>",
                 "A\n"},
        TextCase{"break_and_carriage_return",
                 "<w:p><w:r><w:t>A</w:t><w:br/><w:t>B</w:t><w:cr/><w:t>C</w:t></w:r></w:p>", "A\nB\nC\n"},
        TextCase{"non_breaking_hyphen", "<w:p><w:r><w:t>Rossi</w:t><w:noBreakHyphen/><w:t>Bianchi</w:t></w:r></w:p>",
                 "Rossi-Bianchi\n"},
        TextCase{"field_instruction_is_read",
                 "<w:p><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:a@b.it\" </w:instrText></w:r></w:p>",
                 " HYPERLINK \"mailto:a@b.it\" \n"},
        TextCase{"references_decoded", "<w:p><w:r><w:t>A &amp; B &#232;</w:t></w:r></w:p>", "A & B \u00E8\n"},
        TextCase{"deletion_gone_insertion_kept",
                 "<w:p><w:r><w:t>Gentile </w:t></w:r><w:del w:author=\"G\"><w:r><w:delText>Luca</w:delText></w:r></w:del>"
                 "<w:ins w:author=\"G\"><w:r><w:t>Mario</w:t></w:r></w:ins></w:p>",
                 "Gentile Mario\n"},
        TextCase{"move_from_gone_move_to_kept",
                 "<w:p><w:moveFrom><w:r><w:t>vecchio</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>nuovo</w:t></w:r></w:moveTo></w:p>",
                 "nuovo\n"},
        TextCase{"text_outside_w_t_ignored", "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"x\"/></w:rPr>spazio<w:t>A</w:t></w:r></w:p>",
                 "A\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cleaning at open -----------------------------------------------------------

TEST(DocxOpen, PackageLimitsReachTheArchiveReader) {
  const std::string bytes = make_zip({{"word/document.xml", word_document(para("Testo"))}});
  EXPECT_TRUE(open_docx(bytes, {.zip = {.max_total_size = 100'000}}).ok());
  EXPECT_EQ(open_docx(bytes, {.zip = {.max_total_size = 10}}).error(),
            "archivio troppo grande una volta decompresso");
}

TEST(DocxOpen, AcceptsRevisionsAndCountsRemovedMarkup) {
  const std::string body =
      "<w:p><w:pPr><w:pPrChange w:author=\"Luca Verdi\"><w:pPr/></w:pPrChange></w:pPr>"
      "<w:commentRangeStart w:id=\"0\"/><w:r><w:rPr><w:rPrChange w:author=\"Luca Verdi\"/></w:rPr><w:t>A</w:t></w:r>"
      "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"
      "<w:del w:author=\"Luca Verdi\"><w:r><w:delText>B</w:delText></w:r></w:del><w:ins w:author=\"Luca Verdi\"/></w:p>"
      // Table-cell revisions carry their author as well.
      "<w:tbl><w:tr><w:tc><w:tcPr><w:cellIns w:id=\"1\" w:author=\"Luca Verdi\"/></w:tcPr>" + para("C") +
      "</w:tc><w:tc><w:tcPr><w:cellDel w:author=\"Luca Verdi\"/><w:cellMerge w:author=\"Luca Verdi\" w:vMerge=\"cont\"/></w:tcPr>" +
      para("D") + "</w:tc></w:tr></w:tbl>";
  const DocxHandler h = open_ok({{"word/document.xml", word_document(body)}});
  EXPECT_EQ(h.text(), "A\nC \tD \t\n");
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Revisioni accettate e cronologia rimossa (9 elementi)."});
  const std::string written = write_xml_events(h.parts()[0].events);
  EXPECT_EQ(written.find("Luca Verdi"), std::string::npos) << written;
}

TEST(DocxOpen, RevisionMarkupWithAnotherPrefixIsNotTouched) {
  // Only the "w" prefix names revisions; the element below is not one.
  EXPECT_EQ(open_text("<w:p><x:del xmlns:x=\"urn:x\"><w:r><w:t>A</w:t></w:r></x:del></w:p>"), "A\n");
}

TEST(DocxOpen, EmptiesAlternativeTextsAndContentControlNames) {
  const std::string body =
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Immagine 1\" title=\"Firma di Mario Rossi\" "
      "descr=\"Scansione della firma\"/><pic:cNvPr xmlns:pic=\"urn:pic\" id=\"2\" descr=\"\"/></wp:inline>"
      "</w:drawing></w:r></w:p>"
      "<w:sdt><w:sdtPr><w:alias w:val=\"Cliente Rossi\"/><w:tag w:val=\"rossi\"/><w:tag w:val=\"\"/></w:sdtPr>"
      "<w:sdtContent>" + para("Mario") + "</w:sdtContent></w:sdt>";
  const DocxHandler h = open_ok({{"word/document.xml", word_document(body)}});
  EXPECT_EQ(h.notes(), (std::vector<std::string>{"Testo alternativo di 2 immagini svuotato.",
                                                 "Nomi ed etichette di 2 controlli contenuto svuotati."}));
  const std::string written = write_xml_events(h.parts()[0].events);
  EXPECT_NE(written.find("<wp:docPr id=\"1\" name=\"Immagine 1\" title=\"\" descr=\"\"/>"), std::string::npos) << written;
  EXPECT_EQ(written.find("Rossi"), std::string::npos) << written;
  EXPECT_EQ(h.text(), "\nMario\n");
}

TEST(DocxOpen, RemovesTheLocalFolderPath) {
  const std::string body =
      "<mc:AlternateContent xmlns:mc=\"urn:mc\"><mc:Choice Requires=\"x15\"><x15ac:absPath "
      "url=\"C:\\Users\\mrossi\\Documenti\\\"/></mc:Choice></mc:AlternateContent>" + para("A");
  const std::string settings =
      story("w:settings", "<x15ac:absPath xmlns:x15ac=\"urn:ac\" url=\"C:\\Users\\mrossi\\\"/><w:zoom w:percent=\"100\"/>");
  const DocxHandler h =
      open_ok({{"word/document.xml", word_document(body)}, {"word/settings.xml", settings}});
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Percorso locale del documento rimosso."});
  EXPECT_EQ(write_xml_events(h.parts()[0].events).find("mrossi"), std::string::npos);
  EXPECT_EQ(member(h.package(), "word/settings.xml"), story("w:settings", "<w:zoom w:percent=\"100\"/>"));
}

TEST(DocxOpen, EmptiesCommentPartsAndCountsComments) {
  const std::string comments = story(
      "w:comments",
      "<w:comment w:id=\"0\" w:author=\"Giulia\">" + para("uno") + "</w:comment><w:comment w:id=\"1\">" +
          para("due") + "</w:comment><w:comment w:id=\"2\">" + para("tre") + "</w:comment>");
  const std::string people = story("w15:people", "<w15:person w15:author=\"Giulia Bianchi\"/>");
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("A"))},
                                 {"word/comments.xml", comments},
                                 {"word/people.xml", people},
                                 {"word/commentsExtended.xml", story("w15:commentsEx", "<w15:commentEx w15:paraId=\"1\"/>")}});
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Commenti eliminati: 3."});
  EXPECT_EQ(member(h.package(), "word/comments.xml"), story("w:comments", ""));
  EXPECT_EQ(member(h.package(), "word/people.xml"), story("w15:people", ""));
  EXPECT_EQ(member(h.package(), "word/commentsExtended.xml"), story("w15:commentsEx", ""));
  EXPECT_EQ(h.text(), "A\n");
}

TEST(DocxOpen, CommentPartWithoutCommentsIsEmptiedWithoutNote) {
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("A"))},
                                 {"word/comments.xml", story("w:comments", "<!-- Giulia -->")}});
  EXPECT_TRUE(h.notes().empty());
  EXPECT_EQ(member(h.package(), "word/comments.xml"), story("w:comments", ""));
}

TEST(DocxOpen, SettingsLoseVariablesAndTemplate) {
  const std::string settings = story(
      "w:settings",
      "<w:attachedTemplate r:id=\"rId1\"/><w:docVars><w:docVar w:name=\"cliente\" w:val=\"Mario Rossi\"/></w:docVars>"
      "<w:zoom w:percent=\"100\"/>");
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("A"))}, {"word/settings.xml", settings}});
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Variabili del documento e modello allegato rimossi."});
  EXPECT_EQ(member(h.package(), "word/settings.xml"), story("w:settings", "<w:zoom w:percent=\"100\"/>"));
}

TEST(DocxOpen, SettingsWithoutVariablesStayTheSame) {
  const std::string settings = story("w:settings", "<w:zoom w:percent=\"100\"/>");
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("A"))}, {"word/settings.xml", settings}});
  EXPECT_TRUE(h.notes().empty());
  EXPECT_EQ(member(h.package(), "word/settings.xml"), settings);
}

TEST(DocxOpen, NotesFollowTheReadingSteps) {
  const Members members = {
      {"word/document.xml",
       word_document("<w:p><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>"
                     "<w:p><w:r><w:drawing><wp:docPr id=\"1\" descr=\"d\"/></w:drawing></w:r></w:p>")},
      {"docProps/core.xml",
       kXmlDecl + "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\"><dc:creator>G</dc:creator></cp:coreProperties>"},
      {"word/comments.xml", story("w:comments", "<w:comment w:id=\"0\"></w:comment>")},
      {"word/settings.xml", story("w:settings", "<w:docVars/>")},
      {"word/media/image1.png", "png"},
  };
  const DocxHandler h = open_ok(members);
  EXPECT_EQ(h.notes(), (std::vector<std::string>{
                           "Revisioni accettate e cronologia rimossa (1 elemento).",
                           "Testo alternativo di 1 immagine svuotato.",
                           "Metadati svuotati: 1 campo (autore, azienda, titolo\u2026).",
                           "Commenti eliminati: 1.",
                           "Variabili del documento e modello allegato rimossi.",
                           "ATTENZIONE: 1 immagine incorporata non è analizzata (può contenere "
                           "firme, foto, scansioni): verificala a mano."}));
}

// ---- refusals ----------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  Members members;
  std::string message_start;
};

class DocxRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DocxRefusal, FailsWithItsMessage) {
  const RefusalCase& c = GetParam();
  base::Result<DocxHandler> h = open_docx(make_zip(c.members));
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().starts_with(c.message_start)) << h.error();
}

const std::string kOtherPrefix =
    "il documento Word scrive i suoi elementi con un prefisso diverso da \u00ABw\u00BB";

INSTANTIATE_TEST_SUITE_P(
    Table, DocxRefusal,
    ::testing::Values(
        RefusalCase{"no_main_part", {{"word/documento.xml", word_document(para("A"))}},
                    "il file non \u00E8 un documento Word (DOCX)"},
        RefusalCase{"main_part_without_elements", {{"word/document.xml", kXmlDecl}},
                    "il file non \u00E8 un documento Word (DOCX)"},
        RefusalCase{"malformed_story_part",
                    {{"word/document.xml", word_document(para("A"))}, {"word/footer1.xml", "<w:ftr><w:p></w:ftr>"}},
                    "XML non valido"},
        RefusalCase{"malformed_comments",
                    {{"word/document.xml", word_document(para("A"))}, {"word/comments.xml", "<a><b></a>"}},
                    "XML non valido"},
        RefusalCase{"malformed_settings",
                    {{"word/document.xml", word_document(para("A"))}, {"word/settings.xml", "<a><b></a>"}},
                    "XML non valido"},
        // A valid document whose Word namespace has another prefix would be
        // read as empty and "anonymized" with nothing found.
        RefusalCase{"other_prefix",
                    {{"word/document.xml", kXmlDecl + "<ns0:document xmlns:ns0=\"" + kWordNs +
                                               "\"><ns0:body><ns0:p><ns0:r><ns0:t>Mario Rossi</ns0:t></ns0:r></ns0:p></ns0:body></ns0:document>"}},
                    kOtherPrefix},
        RefusalCase{"default_namespace",
                    {{"word/document.xml", kXmlDecl + "<document xmlns=\"" + kWordNs + "\"><body/></document>"}},
                    kOtherPrefix},
        RefusalCase{"second_prefix_bound_to_word",
                    {{"word/document.xml", kXmlDecl + "<w:document xmlns:w=\"" + kWordNs + "\" xmlns:v=\"" + kWordNs +
                                               "\"><w:body><v:p><v:r><v:t>Mario</v:t></v:r></v:p></w:body></w:document>"}},
                    kOtherPrefix},
        RefusalCase{"header_with_other_prefix",
                    {{"word/document.xml", word_document(para("A"))},
                     {"word/header1.xml", kXmlDecl + "<x:hdr xmlns:x=\"" + kWordNs + "\"><x:p/></x:hdr>"}},
                    kOtherPrefix}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocxOpen, NotAnArchiveFailsWithTheReaderMessage) {
  base::Result<DocxHandler> h = open_docx("non un archivio");
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().starts_with("archivio non valido: ")) << h.error();
}

// ---- writing ------------------------------------------------------------------------

const std::string kLinkRels =
    kXmlDecl +
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"t/hyperlink\" Target=\"https://www.esempio.it/clienti/Mario%20Rossi\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rId2\" Type=\"t/image\" Target=\"media/rossi.png\"/>"
    "</Relationships>";

TEST(DocxWrite, ReplacesInRunsAndBlanksExternalLinksHoldingTheValue) {
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("Gentile Mario Rossi,") + para("  saluti"))},
                                 {"word/_rels/document.xml.rels", kLinkRels}});
  ASSERT_EQ(h.text(), "Gentile Mario Rossi,\n  saluti\n");
  const base::Result<std::string> out = h.write_output({Replacement{"[PERSONA_1]", 8, 19}});
  ASSERT_TRUE(out.ok()) << out.error();
  const ZipPackage written = read_output(out);
  EXPECT_EQ(member(written, "word/document.xml"),
            word_document("<w:p><w:r><w:t xml:space=\"preserve\">Gentile [PERSONA_1],</w:t></w:r></w:p>" +
                          para("  saluti")));
  const std::string rels = member(written, "word/_rels/document.xml.rels");
  EXPECT_NE(rels.find("Target=\"about:blank\" TargetMode=\"External\""), std::string::npos) << rels;
  // The internal target is never rewritten.
  EXPECT_NE(rels.find("Target=\"media/rossi.png\""), std::string::npos) << rels;
}

TEST(DocxWrite, WritingTwiceGivesTheSameBytesAndLeavesTheHandlerAsOpened) {
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("Mario Rossi"))},
                                 {"word/_rels/document.xml.rels", kLinkRels}});
  const std::string parts_before = write_xml_events(h.parts()[0].events);
  const std::vector<Replacement> reps = {Replacement{"[PERSONA_1]", 0, 11}};
  const base::Result<std::string> a = h.write_output(reps);
  const base::Result<std::string> b = h.write_output(reps);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(h.text(), "Mario Rossi\n");
  EXPECT_EQ(write_xml_events(h.parts()[0].events), parts_before);
  EXPECT_EQ(member(h.package(), "word/_rels/document.xml.rels"), kLinkRels);
  EXPECT_EQ(h.parts()[0].runs[0].text, "Mario Rossi");
}

TEST(DocxWrite, CleaningDoneAtOpenReachesTheOutput) {
  const DocxHandler h = open_ok(
      {{"word/document.xml", word_document("<w:p><w:del><w:r><w:delText>Luca</w:delText></w:r></w:del></w:p>")},
       {"word/header1.xml", story("w:hdr", "<w:p><w:ins w:author=\"Luca\"><w:r><w:t>Intestazione</w:t></w:r></w:ins></w:p>")}});
  const base::Result<std::string> out = h.write_output({});
  ASSERT_TRUE(out.ok());
  const ZipPackage written = read_output(out);
  EXPECT_EQ(member(written, "word/document.xml").find("Luca"), std::string::npos);
  EXPECT_EQ(member(written, "word/header1.xml"), story("w:hdr", para("Intestazione")));
}

struct BadReplacementCase {
  const char* name;
  Replacement replacement;
};

class DocxWriteRefuses : public ::testing::TestWithParam<BadReplacementCase> {};

TEST_P(DocxWriteRefuses, ReplacementOutsideTheText) {
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("Mario"))}});
  const base::Result<std::string> out = h.write_output({GetParam().replacement});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "sostituzione fuori dal testo del documento");
}

INSTANTIATE_TEST_SUITE_P(Table, DocxWriteRefuses,
                         ::testing::Values(BadReplacementCase{"end_before_start", Replacement{"[X]", 3, 2}},
                                           BadReplacementCase{"end_beyond_text", Replacement{"[X]", 0, 60}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocxOutputTexts, AddsADecodedCopyOfEscapedValues) {
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("A"))}});
  const std::string bytes = make_zip({{"word/document.xml", word_document(para("A"))},
                                      {"word/_rels/document.xml.rels", kLinkRels}});
  const base::Result<std::vector<std::string>> texts = support::texts_of(h.output_texts(bytes));
  ASSERT_TRUE(texts.ok());
  const std::vector<std::string> plain = support::texts_of(package_texts(bytes)).value();
  std::vector<std::string> expected = plain;
  expected.push_back("https://www.esempio.it/clienti/Mario Rossi");
  EXPECT_EQ(*texts, expected);
}

// Damaged copies of a real document: cut short or with bytes changed, each
// either opens or fails with a message; none crashes.
TEST(DocxOpen, DamagedRealDocumentNeverCrashes) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/docx/lettera.docx", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  ASSERT_FALSE(bytes.empty());
  std::size_t failures = 0;
  for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
    base::Result<DocxHandler> h = open_docx(std::string_view(bytes).substr(0, cut));
    if (!h.ok()) {
      ++failures;
      EXPECT_FALSE(h.error().empty());
    }
  }
  EXPECT_GT(failures, 0u);
  for (std::size_t at = 0; at < bytes.size(); at += 61) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    base::Result<DocxHandler> h = open_docx(damaged);
    if (h.ok()) {
      EXPECT_TRUE(h->write_output({}).ok());
    } else {
      EXPECT_FALSE(h.error().empty());
    }
  }
}

// Through the engine: an escaped external link is blanked and the output
// delivered; an internal target holding the value is left as it is (so the
// package stays whole) and the escaped copy makes the leak check withhold it.
struct LeakCase {
  const char* name;
  std::string target;
  bool external;
  bool withheld;
};

class DocxLeakCheck : public ::testing::TestWithParam<LeakCase> {};

TEST_P(DocxLeakCheck, EscapedValueInALinkTarget) {
  const LeakCase& c = GetParam();
  const std::string rels =
      kXmlDecl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"t/x\" Target=\"" + c.target + "\"" +
      (c.external ? " TargetMode=\"External\"" : "") + "/></Relationships>";
  const DocxHandler h = open_ok({{"word/document.xml", word_document(para("Gentile Mario Rossi"))},
                                 {"word/_rels/document.xml.rels", rels}});
  detect::Finding f;
  f.source = detect::FindingSource::Manuale;
  f.text = "Mario Rossi";
  f.start = 8;
  f.end = 19;
  f.score = 1.0f;
  f.review = detect::ReviewState::Accepted;
  base::Result<engine::AnonymizeOutcome> r =
      engine::anonymize_document(h, {f}, mask::AnonymizationMode::Reversible, {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->output.empty(), c.withheld);
  EXPECT_EQ(r->leaks.empty(), !c.withheld);
  if (!c.withheld) {
    const std::string out_rels = member(read_package(r->output).value(), "word/_rels/document.xml.rels");
    EXPECT_EQ(out_rels.find("Rossi"), std::string::npos) << out_rels;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DocxLeakCheck,
    ::testing::Values(LeakCase{"external_escaped_blanked", "https://x.it/Mario%20Rossi", true, false},
                      LeakCase{"internal_escaped_withheld", "media/Mario%20Rossi.png", false, true},
                      LeakCase{"internal_plain_withheld", "media/Mario Rossi.png", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::io
