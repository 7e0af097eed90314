/*
 * Checks open_xml and XmlHandler. It covers the analysed text, which is built as labelled lines of
 * character data, and the refusals with their Italian messages. It also covers the notes about
 * dropped comments and embedded attachments, and write_output, which carries replacements made in
 * the text back into character data only. Further tests cover output_texts for the leak check and
 * a full invoice fixture. The helpers open a handler, turn an occurrence of a value in the text
 * into a Replacement span, and read fixtures from CORVANE_TEST_DATA/xml.
 */
#include "io/xmlzip/xml_handler.h"
#include "output_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::io {
namespace {

using document::Replacement;

// On failure the error is recorded as a non-fatal failure and a handler built from three empty
// arguments is returned. The calling test then fails on its own expectations instead of stopping
// on value().
XmlHandler open_ok(std::string_view xml) {
  base::Result<XmlHandler> r = open_xml(xml);
  if (!r.ok()) {
    ADD_FAILURE() << "input: " << xml << "\nerror: " << r.error();
    return XmlHandler({}, {}, {});
  }
  return std::move(r).value();
}

// The replacement of the n-th (0-based) occurrence of `value` in the text.
Replacement replace(const XmlHandler& h, std::string_view value, std::string_view placeholder,
                    int nth = 0) {
  // Each further search restarts one byte past the previous hit. In the text "\nNome: Mario\nNome:
  // Mario & Co", nth 0 finds 7 and nth 1 finds 19, giving the span [19, 24).
  std::size_t at = h.text().find(value);
  for (int i = 0; i < nth && at != std::string_view::npos; ++i) at = h.text().find(value, at + 1);
  EXPECT_NE(at, std::string_view::npos) << "«" << value << "» not in «" << h.text() << "»";
  // After a miss the span falls back to offset 0, so a well-formed Replacement still comes back
  // and the test goes on to report its other expectations.
  if (at == std::string_view::npos) at = 0;
  return Replacement{placeholder, at, at + value.size()};
}

// Binary mode keeps CR bytes as they are, so the parser sees the fixture's own line ends. A
// missing file reads as an empty string, which the invoice test refuses with ASSERT_FALSE.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/xml/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the analysed text -----------------------------------------------------

struct TextCase {
  const char* name;
  std::string xml;
  std::string text;
};

class XmlText : public testing::TestWithParam<TextCase> {};

TEST_P(XmlText, LabelledLines) {
  // Every expected text starts with "\n" because each line begins with a label literal of the form
  // "\nName: ".
  const XmlHandler h = open_ok(GetParam().xml);
  EXPECT_EQ(h.text(), GetParam().text);
  // Every line is one run, pushed behind its label.
  EXPECT_EQ(h.part().runs.size(), h.logical().segments.size() / 2);
}

// Known element names are mapped to labels by their local name, case-sensitively: IdCodice gives
// "P.IVA" and Telefono gives "Tel". Any other element, lower-case variants included, is labelled
// with its own local name. White space alone between tags makes no line, but spaces inside a value
// are kept. References and CDATA join the run around them, and CR and CRLF become LF. An
// Attachment body is left out only inside an Allegati block, matched on local name, and only until
// that block closes.
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlText,
    testing::Values(
        TextCase{"IdCodiceGetsPartitaIva", "<r><IdCodice>04827130966</IdCodice></r>",
                 "\nP.IVA: 04827130966"},
        TextCase{"PrefixedCodiceFiscaleByLocalName",
                 "<p:F xmlns:p=\"u\"><p:CodiceFiscale>X</p:CodiceFiscale></p:F>",
                 "\nCodice fiscale: X"},
        TextCase{"LowerCaseNotInTheTable", "<r><codicefiscale>X</codicefiscale></r>",
                 "\ncodicefiscale: X"},
        TextCase{"TelefonoAndPecDestinatario",
                 "<r><Telefono>02 1234</Telefono><PECDestinatario>a@pec.it</PECDestinatario></r>",
                 "\nTel: 02 1234\nEmail: a@pec.it"},
        TextCase{"UnlistedElementByItsLocalName", "<x:Causale>pagamento</x:Causale>",
                 "\nCausale: pagamento"},
        TextCase{"IndentationGivesNoLinesSpacesAroundAValueKept",
                 "<r>\n  <Nome>  Mario  </Nome>\n\t\u00a0\u3000<Cognome>Rossi</Cognome>\n</r>",
                 "\nNome:   Mario  \nCognome: Rossi"},
        TextCase{"TextAroundAChildGivesTwoLinesOfTheOuterElement",
                 "<Nome>prima<b>dentro</b>dopo</Nome>", "\nNome: prima\nb: dentro\nNome: dopo"},
        // The comment is dropped at open, so the text around it is one line.
        TextCase{"EmptyChildSplitsTheTextACommentDoesNot", "<a>x<br/>y<!--c-->z</a>",
                 "\na: x\na: yz"},
        TextCase{"ReferenceJoinsTheTextAroundIt",
                 "<Denominazione>Conte &amp; Figli</Denominazione>",
                 "\nDenominazione: Conte & Figli"},
        TextCase{"BlankPieceStartsNoRunTheNextPieceDoes", "<a>  &#x41;b  </a>", "\na: Ab  "},
        TextCase{"CDataJoinsTheRunAroundIt", "<a>x<![CDATA[<y> & z]]>w</a>", "\na: x<y> & zw"},
        TextCase{"LineEndsNormalised", "<a>x\r\ny\rz<![CDATA[\r\n]]></a>", "\na: x\ny\nz\n"},
        TextCase{"DocumentEndingInsideAnElementKeepsItsLastLine", "<r><Nome>Mario",
                 "\nNome: Mario"},
        TextCase{"AttributesCommentsAndInstructionsAreNoText",
                 "<?xml version=\"1.0\"?><!-- Mario --><r k=\"Mario\"><?pi Mario?>t</r>",
                 "\nr: t"},
        // The Base64 body of an invoice attachment is no text to analyse; its
        // name and description are.
        TextCase{"AttachmentBodyLeftOut",
                 "<Allegati><NomeAttachment>r.pdf</NomeAttachment>"
                 "<Attachment>JVBERi0x\r\nLjQK</Attachment></Allegati>",
                 "\nNomeAttachment: r.pdf"},
        TextCase{"PrefixedAttachmentBodyLeftOut",
                 "<p:Allegati xmlns:p=\"u\"><p:Attachment>QUJD</p:Attachment></p:Allegati><x>y</x>",
                 "\nx: y"},
        TextCase{"AttachmentOutsideAnAttachmentsBlockIsText",
                 "<r><Attachment>QUJD</Attachment><AllegatiX><Attachment>REVG</Attachment>"
                 "</AllegatiX></r>",
                 "\nAttachment: QUJD\nAttachment: REVG"},
        TextCase{"TextAfterTheAttachmentsBlockIsText",
                 "<r><Allegati><Attachment>QUJD</Attachment></Allegati>fine</r>", "\nr: fine"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(XmlText, LabelsOnlyInLiteralsRunsPointAtTheirEvents) {
  const XmlHandler h = open_ok("<r><Nome>Ma&amp;rio</Nome></r>");
  ASSERT_EQ(h.logical().segments.size(), 2u);
  const TextSegment& label = h.logical().segments[0];
  const TextSegment& run = h.logical().segments[1];
  EXPECT_EQ(label.kind, SegmentKind::Literal);
  // A segment spans [start, end) of the text. Labels exist only as Literal segments, so they never
  // map back to document bytes.
  EXPECT_EQ(h.text().substr(label.start, label.end - label.start), "\nNome: ");
  EXPECT_EQ(run.kind, SegmentKind::Run);
  EXPECT_EQ(run.part, 0u);
  EXPECT_EQ(run.run, 0u);
  ASSERT_EQ(h.part().runs.size(), 1u);
  const TextRun& r = h.part().runs[0];
  EXPECT_EQ(h.text().substr(run.start, run.end - run.start), "Ma&rio");
  // The events are 0 Start r, 1 Start Nome, 2 Text "Ma", 3 GeneralRef amp, 4 Text "rio", 5 End
  // Nome and 6 End r. The run's parent is therefore the Start Nome at 1, and first..last is the
  // inclusive range 2..4, which covers both text pieces and the reference between them.
  EXPECT_EQ(r.parent, std::optional<std::size_t>(1));
  EXPECT_EQ(r.first, 2u);
  EXPECT_EQ(r.last, 4u);
  EXPECT_EQ(h.part().name, "xml");
  EXPECT_EQ(h.format(), "xml");
}

// ---- refusals --------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string xml;
  std::string message_start;
};

class XmlRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(XmlRefused, Message) {
  const base::Result<XmlHandler> r = open_xml(GetParam().xml);
  // r->text() is only evaluated when the assertion fails, that is when r did open, so it never
  // reads a failed result.
  ASSERT_FALSE(r.ok()) << "opened: «" << r->text() << "»";
  EXPECT_TRUE(r.error().starts_with(GetParam().message_start)) << r.error();
}

// An empty-element tag opens no element, so a document whose only element is "<r/>" is refused
// like an empty file. UTF-8 and parse errors come through with the parser's prefixes.
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlRefused,
    testing::Values(RefusalCase{"OnlyAnEmptyElementTag", "<Fattura/>", "XML senza elementi"},
                    RefusalCase{"DeclarationAndCommentAroundAnEmptyTag",
                                "<?xml version=\"1.0\"?><!-- x --><r a=\"1\"/>",
                                "XML senza elementi"},
                    RefusalCase{"EmptyFile", "", "XML senza elementi"},
                    RefusalCase{"NotUtf8", "<r>\xe8</r>", "XML non in UTF-8"},
                    RefusalCase{"MismatchedEndTag", "<a></b>", "XML non valido: "},
                    RefusalCase{"BareAmpersand", "<a>x & y</a>", "XML non valido: "}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(XmlRefused, ExactTextOfTheNoElementRefusal) {
  // Here the whole message is compared, so nothing may follow "XML senza elementi".
  const base::Result<XmlHandler> r = open_xml("<r/>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "XML senza elementi");
}

// ---- the attachments note --------------------------------------------------

struct NoteCase {
  const char* name;
  std::string xml;
  bool noted;
};

class XmlNotes : public testing::TestWithParam<NoteCase> {};

TEST_P(XmlNotes, AtMostOnce) {
  // However many Allegati blocks there are, the note appears once. Only a start tag whose local
  // name is exactly "Allegati" sets it.
  const XmlHandler h = open_ok(GetParam().xml);
  const std::vector<std::string> expected =
      GetParam().noted ? std::vector<std::string>{std::string(kXmlAttachmentsNote)}
                       : std::vector<std::string>{};
  EXPECT_EQ(h.notes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Xml, XmlNotes,
    testing::Values(
        NoteCase{"NoAttachments", "<r><Nome>x</Nome></r>", false},
        NoteCase{"OneBlock", "<r><Allegati><Attachment>QQ==</Attachment></Allegati></r>", true},
        NoteCase{"TwoBlocksOneNote", "<r><Allegati>a</Allegati><Allegati>b</Allegati></r>", true},
        NoteCase{"PrefixedBlock", "<p:Allegati xmlns:p=\"u\">x</p:Allegati>", true},
        NoteCase{"NameOnlyBeginningWithAllegati", "<r><AllegatiX>x</AllegatiX></r>", false},
        NoteCase{"LowerCaseName", "<r><allegati>x</allegati></r>", false},
        // Empty-element tags open nothing, so they set nothing either.
        NoteCase{"EmptyElementTagOnly", "<r><Allegati/></r>", false}),
    [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// Comments are dropped when the file is opened: none survives in the output,
// and the note counts them before the attachments note.
TEST(XmlNotes, CommentsDroppedAndCounted) {
  const XmlHandler h = open_ok(
      "<!-- per Mario Rossi --><r><!-- cliente: Mario Rossi --><Allegati>x</Allegati></r>");
  // The comment count comes first and includes both the comment before the root and the one inside
  // it.
  EXPECT_EQ(h.notes(), (std::vector<std::string>{"Commenti eliminati: 2.",
                                                 std::string(kXmlAttachmentsNote)}));
  // An empty replacement list still rewrites the events, so the output shows the comments removed.
  const auto out = h.write_output({});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "<r><Allegati>x</Allegati></r>");
}

TEST(XmlNotes, ExactWording) {
  // The note text is pinned word for word, so any change to the wording must change this test too.
  EXPECT_EQ(kXmlAttachmentsNote,
            "ATTENZIONE: la fattura contiene allegati incorporati (es. PDF in base64) che non "
            "sono analizzati: verificali o rimuovili.");
}

// ---- writing ---------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::string xml;
  std::vector<std::pair<std::string, std::string>> replaced;  // value, placeholder
  std::string output;
};

class XmlWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(XmlWrite, OnlyCharacterDataChanges) {
  // Each value is located at its first occurrence in the analysed text, so a case must name a
  // value that first appears where it is meant to be replaced.
  const XmlHandler h = open_ok(GetParam().xml);
  std::vector<Replacement> replacements;
  for (const auto& [value, placeholder] : GetParam().replaced) {
    replacements.push_back(replace(h, value, placeholder));
  }
  const base::Result<std::string> out = h.write_output(replacements);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, GetParam().output);
}

// "</Nome >" comes back as "</Nome>" because the parser drops white space after an end-tag name. A
// placeholder has all five markup characters escaped. A run holding a reference is rewritten as
// escaped text, and CDATA becomes plain text. A span that covers only a label changes no bytes. A
// span across two lines puts the placeholder in the first run and cuts the covered head off the
// second run, keeping the rest.
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlWrite,
    testing::Values(
        // Everything but the dropped comment comes back as written.
        WriteCase{"NothingReplacedIsByteForByte",
                  "<?xml version='1.0'?>\n<!-- c --><r a = 'x' >\n <Nome>Mario</Nome >\n</r>",
                  {},
                  "<?xml version='1.0'?>\n<r a = 'x' >\n <Nome>Mario</Nome>\n</r>"},
        WriteCase{"PlaceholderInTheCharacterDataMarkupUntouched",
                  "<r><Nome a='1'>Mario</Nome><!--x--><Cognome>Rossi</Cognome></r>",
                  {{"Mario", "[PERSONA_1]"}},
                  "<r><Nome a='1'>[PERSONA_1]</Nome><Cognome>Rossi</Cognome></r>"},
        WriteCase{"NoXmlSpaceAttributeAdded", "<t>Mario Rossi</t>", {{"Rossi", "[P]"}},
                  "<t>Mario [P]</t>"},
        WriteCase{"PlaceholderEscaped", "<Nome>Mario</Nome>", {{"Mario", "<A&B>'\""}},
                  "<Nome>&lt;A&amp;B&gt;&apos;&quot;</Nome>"},
        WriteCase{"RunWithReferenceRewrittenEscaped",
                  "<Denominazione>Conte &amp; Figli</Denominazione>", {{"Conte", "[ORG]"}},
                  "<Denominazione>[ORG] &amp; Figli</Denominazione>"},
        WriteCase{"CDataRunBecomesText", "<a>x <![CDATA[Mario]]></a>", {{"Mario", "[P]"}},
                  "<a>x [P]</a>"},
        WriteCase{"LabelOnlyChangesNothing", "<r><Nome>Mario</Nome></r>", {{"Nome: ", "[X]"}},
                  "<r><Nome>Mario</Nome></r>"},
        WriteCase{"AcrossTwoLinesHeadPlaceholderTail",
                  "<r><Nome>Mario</Nome><Cognome>Rossi Bianchi</Cognome></r>",
                  {{"Mario\nCognome: Rossi", "[P]"}},
                  "<r><Nome>[P]</Nome><Cognome> Bianchi</Cognome></r>"},
        WriteCase{"AttachmentBodyStaysWhenTheNameIsReplaced",
                  "<Allegati><NomeAttachment>Mario.pdf</NomeAttachment>"
                  "<Attachment>TWFyaW8=</Attachment></Allegati>",
                  {{"Mario", "[P]"}},
                  "<Allegati><NomeAttachment>[P].pdf</NomeAttachment>"
                  "<Attachment>TWFyaW8=</Attachment></Allegati>"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(XmlWrite, ReplacementBeyondTheTextRefusedNothingWritten) {
  // The text is "\nNome: Mario", twelve bytes. The first span [7, 12) is valid, but the second
  // ends at 13, so the whole call is refused and no partial output is returned.
  const XmlHandler h = open_ok("<r><Nome>Mario</Nome></r>");
  const std::uint64_t size = h.text().size();
  const base::Result<std::string> out =
      h.write_output({Replacement{"[P]", size - 5, size}, Replacement{"[Q]", 0, size + 1}});
  ASSERT_FALSE(out.ok()) << *out;
  EXPECT_EQ(out.error(), "sostituzione fuori dal testo del documento");
}

TEST(XmlWrite, TwiceGivesTheSameBytesAndLeavesTheHandlerAlone) {
  const std::string xml = "<r><Nome>Mario</Nome><Nome>Mario &amp; Co</Nome></r>";
  const XmlHandler h = open_ok(xml);
  const std::string text_before(h.text());
  // The two occurrences are at [7, 12) and [19, 24) of "\nNome: Mario\nNome: Mario & Co".
  const std::vector<Replacement> replacements = {replace(h, "Mario", "[P1]", 0),
                                                 replace(h, "Mario", "[P1]", 1)};
  const base::Result<std::string> first = h.write_output(replacements);
  const base::Result<std::string> second = h.write_output(replacements);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, "<r><Nome>[P1]</Nome><Nome>[P1] &amp; Co</Nome></r>");
  EXPECT_EQ(*first, *second);
  // write_output is const and may be called repeatedly. The handler's own events still write the
  // input exactly, so the edits were made on a separate list.
  EXPECT_EQ(write_xml_events(h.part().events), xml);
  // The segments alternate label and run, so index 3 is the second element's run.
  const TextSegment& run = h.logical().segments[3];
  EXPECT_EQ(h.text().substr(run.start, run.end - run.start), "Mario & Co");
  EXPECT_EQ(h.text(), text_before);
}

// ---- texts for the leak check ----------------------------------------------

struct OutputTextsCase {
  const char* name;
  std::string xml;
  std::vector<std::string> texts;
};

class XmlOutputTexts : public testing::TestWithParam<OutputTextsCase> {};

TEST_P(XmlOutputTexts, InDocumentOrderCharacterDataLast) {
  // The same handler serves every case. The expected texts are those of the bytes passed to
  // output_texts, not of the document the handler was opened with.
  const XmlHandler h = open_ok("<r>x</r>");
  const base::Result<std::vector<std::string>> texts = support::texts_of(h.output_texts(GetParam().xml));
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(*texts, GetParam().texts);
}

// Attribute values, comments, instructions, the declaration and the document type come out one
// entry each, in document order. All character data forms the last entry, with each stretch of
// adjacent text, CDATA and references closed by a line break and line ends normalised. Empty
// attribute values and empty comments add no entry, but the character data entry is present even
// when it is empty.
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlOutputTexts,
    testing::Values(
        OutputTextsCase{"AttributeThenTextWithLineBreak", "<r v=\"Mario\">Rossi</r>",
                        {"Mario", "Rossi\n"}},
        OutputTextsCase{"EmptyAttributeSkippedEmptyCharacterDataKept", "<r a=\"\"><b c='1'/></r>",
                        {"1", ""}},
        OutputTextsCase{"CDataAndReferencesJoinWithoutLineBreaks",
                        "<r>a<![CDATA[b\r\nc]]>&amp;&#233;d\re</r>", {"a\nb\nc&\xc3\xa9" "d\ne\n"}},
        OutputTextsCase{"BlankTextBetweenTagsKept", "<r>\n <a>x</a></r>", {"\n \nx\n"}},
        // What no reader shows is still in the file: an original left in a
        // comment, an instruction or the document type must be found.
        OutputTextsCase{"CommentInstructionAndDocumentTypeRead",
                        "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"Mario.dtd\">"
                        "<r><!-- Mario\r\nRossi --><?nota Mario Rossi?>t</r>",
                        {"xml version=\"1.0\"", "r SYSTEM \"Mario.dtd\"", " Mario\nRossi ",
                         "nota Mario Rossi", "t\n"}},
        OutputTextsCase{"EmptyCommentAddsNothing", "<r><!----></r>", {""}}),
    [](const testing::TestParamInfo<OutputTextsCase>& info) {
      return std::string(info.param.name);
    });

TEST(XmlOutputTexts, BytesThatDoNotParseRefused) {
  const XmlHandler h = open_ok("<r>x</r>");
  // Bytes given to output_texts go through the same parser, so they are refused with its "XML non
  // valido: " prefix.
  const base::Result<std::vector<std::string>> texts = support::texts_of(h.output_texts("<r></q>"));
  ASSERT_FALSE(texts.ok());
  EXPECT_TRUE(texts.error().starts_with("XML non valido: ")) << texts.error();
}

// ---- the invoice fixture ---------------------------------------------------

TEST(XmlInvoice, LabelledLinesNoteAndNoBase64) {
  const std::string bytes = read_fixture("fattura.xml");
  ASSERT_FALSE(bytes.empty());
  const XmlHandler h = open_ok(bytes);
  const std::string_view text = h.text();
  // Each expected line has a line break on both sides, so it must match a whole line and not the
  // start of a longer value.
  for (const char* line :
       {"\nP.IVA: 04827130966\n", "\nCodice fiscale: FRRGLI85M52F205B\n", "\nNome: Giulia\n",
        "\nCognome: Ferrari\n", "\nTel: 02 4879 3312\n",
        "\nEmail: luca.conte@pec.conteimpianti.it\n", "\nCodice destinatario: 0000000\n",
        "\nDenominazione: Conte & Figli Impianti S.r.l.\n", "\nNumero civico: 118\n",
        "\nCausale: Consulenza fiscale di marzo\n", "\nIBAN: IT33V0306909606000012345678\n",
        "\nBeneficiario: Giulia Ferrari\n", "\nNomeAttachment: ricevuta.pdf\n"}) {
    EXPECT_NE(text.find(line), std::string_view::npos) << "no line «" << line << "» in\n" << text;
  }
  EXPECT_EQ(text.find("JVBERi0x"), std::string_view::npos) << text;
  // The first "Attachment: " in the text lies four bytes into "NomeAttachment: ", past "Nome", so
  // no line of its own is labelled with the Attachment element.
  EXPECT_EQ(text.find("Attachment: "), text.find("NomeAttachment: ") + 4) << text;
  EXPECT_EQ(h.notes(), std::vector<std::string>{std::string(kXmlAttachmentsNote)});
  const base::Result<std::string> out = h.write_output({});
  ASSERT_TRUE(out.ok());
  // With no replacements the fixture must come back byte for byte.
  EXPECT_EQ(*out, bytes);
}

}  // namespace
}  // namespace corvane::io
