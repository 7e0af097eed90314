/*
 * Tests the OpenDocument reader and writer on packages built in memory. Helpers assemble
 * content.xml, styles.xml and meta.xml with one shared set of namespace bindings and zip them with
 * a mimetype member. Each test then opens the bytes with open_odf and checks the handler's logical
 * text, format, refusal message, notes or kept XML events. Writing tests pass Replacements, given
 * as offsets into that logical text, to write_output and read a member back out of the written
 * archive. Parameterized tables cover text extraction, mimetype and part checks, link targets and
 * the conversion of numeric cells to string cells.
 */
#include "io/odf/odf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"
#include "output_texts.h"

namespace corvane::io {
namespace {

using document::Replacement;
using Members = std::vector<std::pair<std::string, std::string>>;

// The opening table expects a trailing line break, surrounding spaces or a "-template" suffix on
// these values to be accepted, but a change of letter case to be refused.
constexpr std::string_view kTextMime = "application/vnd.oasis.opendocument.text";
constexpr std::string_view kSheetMime = "application/vnd.oasis.opendocument.spreadsheet";

// Every generated part binds office, text and table to their OpenDocument namespaces under exactly
// these prefixes. The reader refuses a document that binds those namespaces to any other prefix
// (see kOtherPrefix), so these bindings must stay as they are.
constexpr std::string_view kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0")"
    R"( xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0")";

// content.xml whose body holds `body`.
std::string content(std::string_view body, std::string_view kind = "office:text") {
  // Nests body inside office:body and then inside the element named by kind. For example,
  // content("<text:p>a</text:p>") gives
  // ...<office:body><office:text><text:p>a</text:p></office:text></office:body>...
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)") +
         std::string(kNamespaces) + "><office:body><" + std::string(kind) + ">" +
         std::string(body) + "</" + std::string(kind) + "></office:body></office:document-content>";
}

// Only the body element differs from a text document; the mimetype member is what decides the
// format.
std::string sheet_content(std::string_view body) { return content(body, "office:spreadsheet"); }

// styles.xml with one master page whose header holds `header`.
std::string styles(std::string_view header) {
  // The header's text is read after the body's text (see ContentThenBlankLineThenStyles).
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles)") +
         std::string(kNamespaces) +
         R"(><office:master-styles><style:master-page style:name="Standard"><style:header>)" +
         std::string(header) +
         "</style:header></style:master-page></office:master-styles></office:document-styles>";
}

// Wraps fields in office:document-meta/office:meta so that the metadata tests can list the fields
// alone.
std::string meta(std::string_view fields) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document-meta)") +
         std::string(kNamespaces) + "><office:meta>" + std::string(fields) +
         "</office:meta></office:document-meta>";
}

// Members are put in the order given, and the test assumes write_package succeeds.
std::string zip(const Members& members) {
  ZipPackage package;
  for (const auto& [name, data] : members) package.put(name, data);
  return write_package(package).value();
}

// The smallest package the reader accepts as a text document, with no styles, meta or manifest
// member.
Members text_document(std::string_view body) {
  return {{"mimetype", std::string(kTextMime)}, {"content.xml", content(body)}};
}

Members spreadsheet(std::string_view body) {
  return {{"mimetype", std::string(kSheetMime)}, {"content.xml", sheet_content(body)}};
}

// Uses EXPECT rather than ASSERT, so a refusal is reported with its message and the caller carries
// on.
OdfHandler open_ok(const Members& members) {
  base::Result<OdfHandler> h = open_odf(zip(members));
  EXPECT_TRUE(h.ok()) << h.error();
  return std::move(h).value();
}

// A refusal becomes a bracketed string rather than a failure. The parameterized tables can then
// compare one string whether the open succeeds or not.
std::string text_of(const Members& members) {
  base::Result<OdfHandler> h = open_odf(zip(members));
  if (!h.ok()) return "<errore: " + h.error() + ">";
  return std::string(h->text());
}

// Reads written bytes back as a package. A bracketed marker stands for a bad archive or a missing
// member, so searches for XML fragments in it simply fail.
std::string member(const std::string& bytes, std::string_view name) {
  base::Result<ZipPackage> p = read_package(bytes);
  if (!p.ok()) return "<" + p.error() + ">";
  const std::string* data = p->lookup(name);
  return data ? *data : "<assente>";
}

// The replacement of the first occurrence of `value` in the handler's text.
Replacement replace(const OdfHandler& h, std::string_view value, std::string_view placeholder) {
  // Offsets are into h.text(), the logical text, not into the XML. With text "Gentile Mario
  // Rossi\n", the value "Mario Rossi" is found at 8 and gives {placeholder, 8, 19}.
  const std::size_t at = h.text().find(value);
  EXPECT_NE(at, std::string_view::npos) << "non nel testo: " << value;
  return Replacement{placeholder, at, at + value.size()};
}

std::string written(const OdfHandler& h, const std::vector<Replacement>& r,
                    std::string_view name = "content.xml") {
  // Writes with the given replacements and returns one member of the result, or the bracketed
  // error.
  base::Result<std::string> out = h.write_output(r);
  if (!out.ok()) return "<" + out.error() + ">";
  return member(*out, name);
}

// The start tag of the first cell whose markup follows `marker`'s cell start.
std::string cell_tag_before(const std::string& xml, std::string_view text) {
  // Finds the first occurrence of text, then searches backwards for the nearest
  // "<table:table-cell" and returns that start tag through its '>'. A covered cell's tag never
  // matches, because it does not contain this string.
  const std::size_t at = xml.find(text);
  if (at == std::string::npos) return "<testo assente: " + std::string(text) + ">";
  const std::size_t open = xml.rfind("<table:table-cell", at);
  if (open == std::string::npos) return "<nessuna cella>";
  return xml.substr(open, xml.find('>', open) + 1 - open);
}

// ---- text rules --------------------------------------------------------------

struct TextCase {
  // Shown as the test's name through PrintTo and the name generator.
  const char* name;
  std::string_view body;
  // The whole logical text expected from the body, including the line ends that paragraphs add.
  std::string_view expected;
};

// Without this, gtest would print the struct's raw bytes in failure messages.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class OdfTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(OdfTextTest, Text) {
  EXPECT_EQ(text_of(text_document(GetParam().body)), GetParam().expected);
}

// Each paragraph or heading ends with "\n". A text:s with a missing, empty, non-numeric, negative
// or overflowing count gives one space, "0" gives none and "+2" gives two. In tables, each
// paragraph in a cell ends in a space, each cell adds a tab and each row a newline, so "a b \tc
// \t\nd \t\ne\n" traces as cell "a b \t", cell "c \t", row "\n", and so on. A covered cell's text
// is read, but it adds no tab.
INSTANTIATE_TEST_SUITE_P(
    Table, OdfTextTest,
    ::testing::Values(
        TextCase{"paragraph_and_heading_end_lines", "<text:h>T</text:h><text:p>a</text:p>",
                 "T\na\n"},
        TextCase{"text_in_spans_at_any_depth",
                 "<text:p>a<text:span>b<text:span>c</text:span></text:span></text:p>", "abc\n"},
        TextCase{"text_outside_paragraphs_is_not_read",
                 "fuori<text:section>anche<text:p>dentro</text:p></text:section>", "dentro\n"},
        TextCase{"self_closing_paragraph_adds_nothing", "<text:p/><text:p>a</text:p><text:p/>",
                 "a\n"},
        TextCase{"line_break_and_tab", "<text:p>a<text:line-break/>b<text:tab/>c</text:p>",
                 "a\nb\tc\n"},
        TextCase{"spaces_three", R"(<text:p>a<text:s text:c="3"/>b</text:p>)", "a   b\n"},
        TextCase{"spaces_plus_sign", R"(<text:p>a<text:s text:c="+2"/>b</text:p>)", "a  b\n"},
        TextCase{"spaces_missing_count", "<text:p>a<text:s/>b</text:p>", "a b\n"},
        TextCase{"spaces_letters", R"(<text:p>a<text:s text:c="abc"/>b</text:p>)", "a b\n"},
        TextCase{"spaces_empty", R"(<text:p>a<text:s text:c=""/>b</text:p>)", "a b\n"},
        TextCase{"spaces_negative", R"(<text:p>a<text:s text:c="-4"/>b</text:p>)", "a b\n"},
        TextCase{"spaces_zero", R"(<text:p>a<text:s text:c="0"/>b</text:p>)", "ab\n"},
        TextCase{"spaces_overflowing", R"(<text:p>a<text:s text:c="99999999999999999999999"/>b</text:p>)",
                 "a b\n"},
        TextCase{"table_cells_tabs_rows_lines_paragraphs_spaces",
                 "<table:table><table:table-row><table:table-cell><text:p>a</text:p><text:p>b</text:p>"
                 "</table:table-cell><table:table-cell><text:p>c</text:p></table:table-cell>"
                 "</table:table-row><table:table-row><table:table-cell><text:p>d</text:p>"
                 "</table:table-cell></table:table-row></table:table><text:p>e</text:p>",
                 "a b \tc \t\nd \t\ne\n"},
        TextCase{"covered_cell_adds_no_tab",
                 "<table:table><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>"
                 "<table:covered-table-cell><text:p>b</text:p></table:covered-table-cell>"
                 "</table:table-row></table:table>",
                 "a \tb \n"},
        TextCase{"references_decoded", "<text:p>R&amp;D &#233;</text:p>", "R&D \xC3\xA9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The options reach the archive reader: the two members pass a limit of 2 and are refused with a
// limit of 1.
TEST(OdfOpen, PackageLimitsReachTheArchiveReader) {
  const std::string bytes = zip(text_document("<text:p>Testo</text:p>"));
  EXPECT_TRUE(open_odf(bytes, {.zip = {.max_entries = 2}}).ok());
  EXPECT_EQ(open_odf(bytes, {.zip = {.max_entries = 1}}).error(), "archivio con troppe voci");
}

// A requested count above kOdfMaxSpaces is cut to exactly kOdfMaxSpaces spaces, not reset to one.
TEST(OdfTextRules, ThousandSpacesAtMost) {
  const std::string text =
      text_of(text_document(R"(<text:p>a<text:s text:c="5000"/>b</text:p>)"));
  EXPECT_EQ(text, "a" + std::string(kOdfMaxSpaces, ' ') + "b\n");
}

// The parser accepts the repeated attribute, and odf_space_count takes the first one, so the
// result is 2 and not 7.
TEST(OdfTextRules, FirstCountAttributeDecides) {
  base::Result<XmlEvents> events = parse_xml_events(R"(<text:s text:c="2" text:c="7"/>)");
  ASSERT_TRUE(events.ok()) << events.error();
  EXPECT_EQ(odf_space_count(events->front()), 2u);
}

// open_odf reads with a remembering form of the rules; on random nestings of
// paragraphs, cells, rows and other elements it must read exactly what the
// plain rules read.
TEST(OdfTextRules, OpenReadsAsThePlainRulesOnRandomNestings) {
  // Paragraphs, headings, spans, both kinds of cell, rows, and two elements that carry no text
  // rule of their own.
  static constexpr std::array<std::string_view, 8> kNames = {
      "text:p", "text:h", "text:span", "table:table-cell", "table:covered-table-cell",
      "table:table-row", "text:section", "draw:frame"};
  // A fixed seed makes every round's body the same on each run, so a failing body printed by the
  // EXPECT can be replayed.
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    std::string body;
    std::vector<std::string_view> open;
    for (int step = 0; step < 60; ++step) {
      // Weights per step: opening an element 2 in 5, closing 1 in 5, text 1 in 5, a space or tab
      // element 1 in 5.
      switch (random() % 5) {
        case 0:
        case 1:
          open.push_back(kNames[random() % kNames.size()]);
          body += "<" + std::string(open.back()) + ">";
          break;
        case 2:
          // Closes only the innermost open element, which keeps the generated XML well formed.
          if (!open.empty()) {
            body += "</" + std::string(open.back()) + ">";
            open.pop_back();
          }
          break;
        case 3:
          // The text carries the step number, so a misplaced or lost piece can be traced back to
          // its step in the printed body.
          body += "t" + std::to_string(step);
          break;
        default:
          body += random() % 2 ? R"(<text:s text:c="2"/>)" : "<text:tab/>";
          break;
      }
    }
    // Closes whatever is still open, innermost first, so the content part always parses.
    while (!open.empty()) {
      body += "</" + std::string(open.back()) + ">";
      open.pop_back();
    }
    const std::string xml = content(body);
    base::Result<XmlEvents> events = parse_xml_events(xml);
    ASSERT_TRUE(events.ok()) << events.error();
    // The reference walks the parsed events of the whole content part with default OdfTextRules.
    LogicalText reference;
    const OdfTextRules rules;
    collect_logical_text(*events, rules, 0, reference);
    EXPECT_EQ(text_of(text_document(body)), reference.text) << body;
  }
}

// 20000 nested sections, and 20000 text pieces and empty elements outside any paragraph, must
// neither make the open fail nor add text.
TEST(OdfTextRules, DeepNestingOutsideParagraphsReadsNothing) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "<text:section>";
  body += "<text:p>dentro</text:p>";
  for (int i = 0; i < 20000; ++i) body += "fuori<text:soft-page-break/>";
  for (int i = 0; i < 20000; ++i) body += "</text:section>";
  EXPECT_EQ(text_of(text_document(body)), "dentro\n");
}

// ---- opening: mimetype and parts ---------------------------------------------

struct OpenCase {
  const char* name;
  Members members;
  // The refusal text is compared whole, so any change to a message has to be made in this table
  // too.
  std::string expected;  // the format, or the refusal
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OdfOpenTest : public ::testing::TestWithParam<OpenCase> {};

// Folds success and failure into one string: the format on success, the error message otherwise.
TEST_P(OdfOpenTest, FormatOrRefusal) {
  base::Result<OdfHandler> h = open_odf(zip(GetParam().members));
  EXPECT_EQ(h.ok() ? std::string(h->format()) : h.error(), GetParam().expected);
}

// Shared by the missing-mimetype, presentation, wrong-case and non-UTF-8 cases.
const std::string kNotOdf =
    "il file non è un documento OpenDocument di testo (ODT) o foglio di calcolo (ODS)";
// A text body, also used under the spreadsheet mimetype, where the case still expects "ods".
const std::string kBody = content("<text:p>a</text:p>");
const std::string kOtherPrefix =
    "il documento OpenDocument scrive i suoi elementi con prefissi diversi da «office», «text» e "
    "«table» e il suo testo non può essere letto: aprilo in LibreOffice e salvalo di nuovo";

// A package needs content.xml or styles.xml, and styles alone is enough. The XML error gives the
// byte offset of the mismatched closing tag: in "<a><b></a>", "</a>" starts at byte 6. The text
// namespace under another prefix, and office as the default namespace, are both refused with
// kOtherPrefix. An invalid byte in meta.xml refuses the open even when content.xml is fine.
INSTANTIATE_TEST_SUITE_P(
    Table, OdfOpenTest,
    ::testing::Values(
        OpenCase{"text", {{"mimetype", std::string(kTextMime)}, {"content.xml", kBody}}, "odt"},
        OpenCase{"text_with_line_break",
                 {{"mimetype", std::string(kTextMime) + "\r\n"}, {"content.xml", kBody}}, "odt"},
        OpenCase{"text_template",
                 {{"mimetype", std::string(kTextMime) + "-template"}, {"content.xml", kBody}},
                 "odt"},
        OpenCase{"spreadsheet", {{"mimetype", std::string(kSheetMime)}, {"content.xml", kBody}},
                 "ods"},
        OpenCase{"spreadsheet_spaces_around",
                 {{"mimetype", "  " + std::string(kSheetMime) + " "}, {"content.xml", kBody}},
                 "ods"},
        OpenCase{"no_mimetype", {{"content.xml", kBody}}, kNotOdf},
        OpenCase{"presentation",
                 {{"mimetype", "application/vnd.oasis.opendocument.presentation"},
                  {"content.xml", kBody}},
                 kNotOdf},
        OpenCase{"other_case", {{"mimetype", "Application/vnd.oasis.opendocument.text"},
                                {"content.xml", kBody}},
                 kNotOdf},
        OpenCase{"mimetype_not_utf8", {{"mimetype", "\xFF" + std::string(kTextMime)},
                                       {"content.xml", kBody}},
                 kNotOdf},
        OpenCase{"no_text_part", {{"mimetype", std::string(kTextMime)}, {"meta.xml", meta("")}},
                 "documento OpenDocument senza contenuto"},
        OpenCase{"only_styles",
                 {{"mimetype", std::string(kTextMime)}, {"styles.xml", styles("")}}, "odt"},
        OpenCase{"content_not_xml",
                 {{"mimetype", std::string(kTextMime)}, {"content.xml", "<a><b></a>"}},
                 "XML non valido: tag di chiusura </a> non corrisponde a <b> (byte 6)"},
        OpenCase{"text_namespace_under_another_prefix",
                 {{"mimetype", std::string(kTextMime)},
                  {"content.xml",
                   R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                   R"( xmlns:t="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><t:p>Mario Rossi</t:p>)"
                   "</office:document-content>"}},
                 kOtherPrefix},
        OpenCase{"office_namespace_as_default",
                 {{"mimetype", std::string(kTextMime)},
                  {"styles.xml",
                   R"(<document-styles xmlns="urn:oasis:names:tc:opendocument:xmlns:office:1.0"/>)"}},
                 kOtherPrefix},
        OpenCase{"meta_not_utf8",
                 {{"mimetype", std::string(kTextMime)}, {"content.xml", kBody},
                  {"meta.xml", "<a>\xFF</a>"}},
                 "XML non in UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the archive reader's prefix is checked, because the rest of the message comes from the ZIP
// layer.
TEST(OdfOpen, NotAnArchiveGivesTheArchiveMessage) {
  base::Result<OdfHandler> h = open_odf("non è uno zip");
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().starts_with("archivio non valido: ")) << h.error();
}

// Content's text comes first, then "\n\n", then the styles text: "Corpo\n" + "\n\n" +
// "Intestazione\n". The parts keep the same order.
TEST(OdfOpen, ContentThenBlankLineThenStyles) {
  Members members = text_document("<text:p>Corpo</text:p>");
  members.emplace_back("styles.xml", styles("<text:p>Intestazione</text:p>"));
  const OdfHandler h = open_ok(members);
  EXPECT_EQ(h.text(), "Corpo\n\n\nIntestazione\n");
  ASSERT_EQ(h.parts().size(), 2u);
  EXPECT_EQ(h.parts()[0].name, "content.xml");
  EXPECT_EQ(h.parts()[1].name, "styles.xml");
}

// ---- opening: hidden content and notes ---------------------------------------

TEST(OdfOpen, AnnotationWithRangeEndCountsOnceWithoutRevisionNote) {
  // The annotation's author and paragraph leave both the text and the kept events. Its range end
  // goes too, and the annotation is counted once, with no revision note.
  const OdfHandler h = open_ok(text_document(
      R"(<text:p>a<office:annotation office:name="n1"><dc:creator>Laura Bianchi</dc:creator>)"
      R"(<text:p>nota segreta</text:p></office:annotation>b<office:annotation-end office:name="n1"/>c</text:p>)"));
  EXPECT_EQ(h.text(), "abc\n");
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Annotazioni eliminate: 1."});
  const std::string kept = write_xml_events(h.parts()[0].events);
  EXPECT_EQ(kept.find("Bianchi"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("annotation-end"), std::string::npos) << kept;
}

// The deleted paragraph inside tracked changes is not in the text. Neither it nor the change's
// author survives in the written content.
TEST(OdfOpen, TrackedDeletionIsGoneFromTextAndOutput) {
  const OdfHandler h = open_ok(text_document(
      R"(<text:tracked-changes><text:changed-region text:id="c1"><text:deletion>)"
      R"(<office:change-info><dc:creator>Laura Bianchi</dc:creator></office:change-info>)"
      R"(<text:p>Giuseppe Verdi</text:p></text:deletion></text:changed-region></text:tracked-changes>)"
      R"(<text:p>resta<text:change text:change-id="c1"/> qui</text:p>)"));
  EXPECT_EQ(h.text(), "resta qui\n");
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Revisioni rimosse (incluso il testo cancellato)."});
  const std::string out = written(h, {});
  EXPECT_EQ(out.find("Verdi"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bianchi"), std::string::npos) << out;
}

// A change mark inside an annotation is removed with it and brings no revision note of its own.
TEST(OdfOpen, ChangeMarkInsideAnAnnotationGoesWithIt) {
  const OdfHandler h = open_ok(text_document(
      R"(<text:p>a<office:annotation><text:p>x<text:change text:change-id="c"/></text:p>)"
      R"(</office:annotation></text:p>)"));
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Annotazioni eliminate: 1."});
}

// The self-closing empty title also counts, which gives 2 images. Titles stay as empty elements
// written as an open and close pair.
TEST(OdfOpen, DrawingTitlesAndDescriptionsEmptied) {
  const OdfHandler h = open_ok(text_document(
      R"(<text:p><draw:frame><draw:image/><svg:title>Firma di Mario Rossi</svg:title>)"
      R"(<svg:desc>Scansione</svg:desc></draw:frame><draw:frame><svg:title/></draw:frame></text:p>)"));
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Titolo/descrizione di 2 immagini svuotati."});
  const std::string kept = write_xml_events(h.parts()[0].events);
  EXPECT_NE(kept.find("<svg:title></svg:title>"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Rossi"), std::string::npos) << kept;
}

// Sheet names are noted with references decoded (R&amp;D becomes R&D) and are left in place. The
// same tables in a text document give no note.
TEST(OdfOpen, SheetNamesNotedForSpreadsheetsOnly) {
  const std::string tables =
      R"(<table:table table:name="Dipendenti"><table:table-row/></table:table>)"
      R"(<table:table table:name="R&amp;D"><table:table-row/></table:table>)";
  const OdfHandler sheet = open_ok(spreadsheet(tables));
  EXPECT_EQ(sheet.notes(),
            std::vector<std::string>{"Nomi dei fogli (non modificati, verifica che non contengano "
                                     "dati personali): Dipendenti, R&D."});
  EXPECT_TRUE(open_ok(text_document(tables)).notes().empty());
}

// Five fields are counted and emptied. The user-defined field keeps its name attribute, and the
// template keeps its element and link type with href and title emptied, while the generator and
// the date are kept unchanged.
TEST(OdfOpen, MetadataFieldsAndTemplateEmptiedOthersKept) {
  Members members = text_document("<text:p>a</text:p>");
  members.emplace_back(
      "meta.xml",
      meta(R"(<dc:title>Lettera a Rossi</dc:title><dc:creator>Laura Bianchi</dc:creator>)"
           R"(<dc:subject/><meta:user-defined meta:name="Cliente">Mario Rossi</meta:user-defined>)"
           R"(<meta:template xlink:href="file:///C:/Users/lb/m.ott" xlink:title="Modello" xlink:type="simple"/>)"
           R"(<meta:generator>LibreOffice</meta:generator><dc:date>2024-03-01</dc:date>)"));
  const OdfHandler h = open_ok(members);
  EXPECT_EQ(h.notes(),
            std::vector<std::string>{"Metadati svuotati: 5 campi (autore, titolo, modello\u2026)."});
  const std::string kept = *h.package().lookup("meta.xml");
  EXPECT_NE(kept.find(R"(<meta:user-defined meta:name="Cliente"></meta:user-defined>)"),
            std::string::npos)
      << kept;
  EXPECT_NE(kept.find(R"(xlink:href="" xlink:title="" xlink:type="simple")"), std::string::npos)
      << kept;
  EXPECT_NE(kept.find("<meta:generator>LibreOffice</meta:generator>"), std::string::npos) << kept;
  EXPECT_NE(kept.find("<dc:date>2024-03-01</dc:date>"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Rossi"), std::string::npos) << kept;
}

// Every member under "Thumbnails/" is dropped, not only thumbnail.png, and the manifest loses its
// thumbnail entry but keeps the others. All of this yields one note.
TEST(OdfOpen, ThumbnailAndItsManifestEntryRemovedWithOneNote) {
  Members members = text_document("<text:p>a</text:p>");
  members.emplace_back("Thumbnails/thumbnail.png", "PNG");
  members.emplace_back("Thumbnails/other.png", "PNG");
  members.emplace_back(
      "META-INF/manifest.xml",
      R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
      R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="x"/>)"
      R"(<manifest:file-entry manifest:full-path="Thumbnails/thumbnail.png" manifest:media-type="image/png"/>)"
      R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
      "</manifest:manifest>");
  const OdfHandler h = open_ok(members);
  EXPECT_EQ(h.notes(), std::vector<std::string>{"Miniatura di anteprima rimossa (conteneva "
                                                "un'immagine della prima pagina)."});
  EXPECT_EQ(h.package().lookup("Thumbnails/thumbnail.png"), nullptr);
  EXPECT_EQ(h.package().lookup("Thumbnails/other.png"), nullptr);
  const std::string manifest = *h.package().lookup("META-INF/manifest.xml");
  EXPECT_EQ(manifest.find("Thumbnails"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("content.xml"), std::string::npos) << manifest;
}

// The note does not depend on a manifest. The prefix match is case-sensitive, so "thumbnails/"
// stays.
TEST(OdfOpen, ThumbnailWithoutManifestStillNoted) {
  Members members = text_document("<text:p>a</text:p>");
  members.emplace_back("Thumbnails/thumbnail.png", "PNG");
  members.emplace_back("thumbnails/lower.png", "PNG");  // other case: not the thumbnail
  const OdfHandler h = open_ok(members);
  EXPECT_EQ(h.notes().size(), 1u);
  EXPECT_NE(h.package().lookup("thumbnails/lower.png"), nullptr);
}

// The notes follow a fixed order: revisions, annotations, image titles, sheet names, metadata,
// thumbnail, then the warnings. The warnings cover the Pictures members (2, plural), "Object 1/",
// and macros, where Basic and Scripts together give a single warning. Counts of 1 use the singular
// form.
TEST(OdfOpen, NotesInOrderWithWarningsLast) {
  Members members = spreadsheet(
      R"(<table:tracked-changes><table:cell-content-change/></table:tracked-changes>)"
      R"(<table:table table:name="F1"><table:table-row><table:table-cell><text:p>a)"
      R"(<office:annotation><text:p>n</text:p></office:annotation></text:p>)"
      R"(<draw:frame><svg:desc>d</svg:desc></draw:frame></table:table-cell></table:table-row></table:table>)");
  members.emplace_back("meta.xml", meta("<dc:creator>Laura Bianchi</dc:creator>"));
  members.emplace_back("Thumbnails/thumbnail.png", "PNG");
  members.emplace_back("Pictures/1.png", "PNG");
  members.emplace_back("Pictures/2.jpg", "JPG");
  members.emplace_back("Object 1/content.xml", "<a/>");
  members.emplace_back("Basic/Standard/Module1.xml", "<a/>");
  members.emplace_back("Scripts/python/m.py", "x");
  const OdfHandler h = open_ok(members);
  const std::vector<std::string> expected = {
      "Revisioni rimosse (incluso il testo cancellato).",
      "Annotazioni eliminate: 1.",
      "Titolo/descrizione di 1 immagine svuotati.",
      "Nomi dei fogli (non modificati, verifica che non contengano dati personali): F1.",
      "Metadati svuotati: 1 campo (autore, titolo, modello\u2026).",
      "Miniatura di anteprima rimossa (conteneva un'immagine della prima pagina).",
      "ATTENZIONE: 2 immagini incorporate non sono analizzate (possono contenere firme, foto, "
      "scansioni): verificale a mano.",
      "ATTENZIONE: il documento contiene oggetti incorporati non analizzati.",
      "ATTENZIONE: il documento contiene macro.",
  };
  EXPECT_EQ(h.notes(), expected);
}

// A document with nothing hidden or embedded produces an empty notes list, not a note saying so.
TEST(OdfOpen, PlainDocumentHasNoNotes) {
  EXPECT_TRUE(open_ok(text_document("<text:p>a</text:p>")).notes().empty());
}

// ---- link targets at open ----------------------------------------------------

struct LinkCase {
  const char* name;
  std::string_view href;
  // The href value expected in the kept events after opening.
  std::string_view expected;  // the target as kept
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class OdfLinkOpenTest : public ::testing::TestWithParam<LinkCase> {};

// The same target is put on both text:a and draw:a, and both must be rewritten the same way, while
// the link's visible text stays.
TEST_P(OdfLinkOpenTest, Target) {
  const std::string link = "<text:a xlink:href=\"" + std::string(GetParam().href) + "\">x</text:a>";
  const OdfHandler h = open_ok(text_document("<text:p>" + link + "<draw:a xlink:href=\"" +
                                             std::string(GetParam().href) + "\"/></text:p>"));
  const std::string kept = write_xml_events(h.parts()[0].events);
  const std::string want = "xlink:href=\"" + std::string(GetParam().expected) + "\"";
  EXPECT_NE(kept.find("<text:a " + want + ">"), std::string::npos) << kept;
  EXPECT_NE(kept.find("<draw:a " + want + "/>"), std::string::npos) << kept;
  EXPECT_EQ(h.text(), "x\n") << "the visible text stays";
}

// Mail links keep only a lower-cased "mailto:", whatever the scheme's case. File, network-share,
// drive and relative targets, including a relative path that holds a drive, become empty. Web
// addresses and bookmarks are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, OdfLinkOpenTest,
    ::testing::Values(LinkCase{"mailto", "mailto:mario.rossi@example.it", "mailto:"},
                      LinkCase{"mailto_capitals", "MAILTO:Mario.Rossi@example.it", "mailto:"},
                      LinkCase{"file", "file:///C:/Users/mrossi/a.odt", ""},
                      LinkCase{"network", "\\\\server\\rossi\\a.odt", ""},
                      LinkCase{"drive", "C:\\Users\\mrossi\\a.odt", ""},
                      LinkCase{"relative_drive", "../../C:/Users/mrossi/a.odt", ""},
                      LinkCase{"template", "modelli/lettera.dotx", ""},
                      LinkCase{"web", "https://www.example.it/a", "https://www.example.it/a"},
                      LinkCase{"bookmark", "#Capitolo1", "#Capitolo1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only link elements are rewritten: an image's href keeps a mail target.
TEST(OdfLinkOpen, OtherElementsKeepTheirHref) {
  const OdfHandler h = open_ok(text_document(
      R"(<text:p><draw:frame><draw:image xlink:href="mailto:x@y.it"/></draw:frame></text:p>)"));
  EXPECT_NE(write_xml_events(h.parts()[0].events).find("mailto:x@y.it"), std::string::npos);
}

// ---- writing -----------------------------------------------------------------

TEST(OdfWrite, ReplacesTextInContentAndStyles) {
  // "Mario Rossi" spans a span boundary. The placeholder takes the first run's place inside the
  // span, and the text after the span is dropped. The second replacement's offset falls in the
  // styles part's text, so a single list of offsets reaches both parts.
  Members members = text_document(R"(<text:p>Gentile <text:span>Mario</text:span> Rossi</text:p>)");
  members.emplace_back("styles.xml", styles("<text:p>Pratica Rossi</text:p>"));
  const OdfHandler h = open_ok(members);
  const std::size_t second = h.text().rfind("Rossi");
  base::Result<std::string> out = h.write_output(
      {replace(h, "Mario Rossi", "[PERSONA_1]"),
       Replacement{"[PERSONA_1]", second, second + 5}});
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string c = member(*out, "content.xml");
  EXPECT_NE(c.find("Gentile <text:span>[PERSONA_1]</text:span></text:p>"), std::string::npos) << c;
  const std::string s = member(*out, "styles.xml");
  EXPECT_NE(s.find("<text:p>Pratica [PERSONA_1]</text:p>"), std::string::npos) << s;
}

// write_output is const and repeatable. Two calls give identical bytes, and the kept events and
// runs are unchanged.
TEST(OdfWrite, LeavesTheHandlerUnchangedAndGivesTheSameBytesTwice) {
  const OdfHandler h = open_ok(spreadsheet(
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="5">)"
      R"(<text:p>5</text:p></table:table-cell></table:table-row></table:table>)"));
  const std::vector<Replacement> r = {replace(h, "5", "[X]")};
  const std::string before = write_xml_events(h.parts()[0].events);
  base::Result<std::string> first = h.write_output(r);
  base::Result<std::string> second = h.write_output(r);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(write_xml_events(h.parts()[0].events), before);
  EXPECT_EQ(h.parts()[0].runs[0].text, "5");
}

// Covers a start after its end and an end beyond the text. Both give the same message.
TEST(OdfWrite, ReplacementOutsideTheTextFails) {
  const OdfHandler h = open_ok(text_document("<text:p>abc</text:p>"));
  for (const Replacement& r : {Replacement{"x", 2, 1}, Replacement{"x", 0, 99}}) {
    base::Result<std::string> out = h.write_output({r});
    ASSERT_FALSE(out.ok()) << r.start << ".." << r.end;
    EXPECT_EQ(out.error(), "sostituzione fuori dal testo del documento");
  }
}

struct CellCase {
  const char* name;
  // Inserted after "table:table-cell" verbatim, so it starts with a space.
  std::string_view cell_attributes;  // of the cell that shows "Rossi"
  std::string_view expected;          // its start tag after the write
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class OdfCellWriteTest : public ::testing::TestWithParam<CellCase> {};

// The spreadsheet has one cell holding "Rossi". After the replacement, that cell's start tag is
// compared whole.
TEST_P(OdfCellWriteTest, Cell) {
  const std::string body =
      "<table:table table:name=\"F\"><table:table-row><table:table-cell" +
      std::string(GetParam().cell_attributes) +
      "><text:p>Rossi</text:p></table:table-cell></table:table-row></table:table>";
  const OdfHandler h = open_ok(spreadsheet(body));
  EXPECT_EQ(cell_tag_before(written(h, {replace(h, "Rossi", "[P]")}), "[P]"),
            GetParam().expected);
}

// A replaced numeric, date, currency, time or boolean cell becomes a string cell. Its value
// attributes are removed, including office:string-value, and office:value-type, along with
// calcext:value-type when present, becomes "string". A cell with no value type keeps its tag.
// Other attributes such as the style and the formula keep their quotes, while the rewritten value
// type is written with double quotes and the spacing around it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, OdfCellWriteTest,
    ::testing::Values(
        CellCase{"float",
                 R"( table:style-name="ce1" office:value-type="float" office:value="3471234567" calcext:value-type="float")",
                 R"(<table:table-cell table:style-name="ce1" office:value-type="string" calcext:value-type="string">)"},
        CellCase{"date",
                 R"( office:value-type="date" office:date-value="1985-08-01" calcext:value-type="date")",
                 R"(<table:table-cell office:value-type="string" calcext:value-type="string">)"},
        CellCase{"currency_time_boolean_string_values",
                 R"( office:value-type="currency" office:currency="EUR" office:value="1" office:time-value="PT1H" office:boolean-value="true" office:string-value="Rossi")",
                 R"(<table:table-cell office:value-type="string">)"},
        CellCase{"no_value_type_gets_none", R"( table:style-name="ce2")",
                 R"(<table:table-cell table:style-name="ce2">)"},
        CellCase{"single_quotes_and_spacing_kept",
                 " table:formula='of:=\"a\"'\n office:value-type = 'float' office:value='1'",
                 "<table:table-cell table:formula='of:=\"a\"' office:value-type=\"string\">"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the cell whose text changed is converted; its neighbour keeps its float type and value.
TEST(OdfWrite, UntouchedCellsKeepTheirValues) {
  const OdfHandler h = open_ok(spreadsheet(
      R"(<table:table><table:table-row>)"
      R"(<table:table-cell office:value-type="float" office:value="38"><text:p>38</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="float" office:value="12"><text:p>12</text:p></table:table-cell>)"
      R"(</table:table-row></table:table>)"));
  const std::string out = written(h, {replace(h, "12", "[N]")});
  EXPECT_NE(out.find(R"(<table:table-cell office:value-type="float" office:value="38"><text:p>38)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"(<table:table-cell office:value-type="string"><text:p>[N])"),
            std::string::npos)
      << out;
}

// With nested tables, only the innermost cell holding the replaced run is converted, and the outer
// cell keeps its value.
TEST(OdfWrite, InnermostCellOfANestedTableIsConverted) {
  const OdfHandler h = open_ok(spreadsheet(
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="1">)"
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="2">)"
      R"(<text:p>2</text:p></table:table-cell></table:table-row></table:table><text:p>1</text:p>)"
      R"(</table:table-cell></table:table-row></table:table>)"));
  const std::string out = written(h, {replace(h, "2", "[N]")});
  EXPECT_NE(out.find(R"(<table:table-cell office:value-type="float" office:value="1">)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"(<table:table-cell office:value-type="string"><text:p>[N])"),
            std::string::npos)
      << out;
}

TEST(OdfWrite, RunsOutsideCellsConvertNoCell) {
  // An earlier sibling table and a header outside any table: neither run is
  // in a cell, so no cell changes.
  Members members = spreadsheet(
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="7">)"
      R"(<text:p>7</text:p></table:table-cell></table:table-row></table:table>)"
      R"(<text:p>Rossi fuori</text:p>)");
  // The header text lives in styles.xml. Its offset comes after the content's text in the combined
  // logical text.
  members.emplace_back("styles.xml", styles("<text:p>Rossi in testa</text:p>"));
  const OdfHandler h = open_ok(members);
  const std::size_t second = h.text().rfind("Rossi");
  base::Result<std::string> out =
      h.write_output({replace(h, "Rossi", "[P]"), Replacement{"[P]", second, second + 5}});
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string c = member(*out, "content.xml");
  EXPECT_NE(c.find(R"(office:value-type="float" office:value="7")"), std::string::npos) << c;
  EXPECT_NE(c.find("<text:p>[P] fuori</text:p>"), std::string::npos) << c;
  EXPECT_NE(member(*out, "styles.xml").find("[P] in testa"), std::string::npos);
}

TEST(OdfWrite, ManyChangedRunsOutsideCellsAllWritten) {
  // Thousands of changed header paragraphs after a table: each is looked up
  // in one pass over the part, and none touches the table's cell.
  std::string body =
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="7">)"
      R"(<text:p>7</text:p></table:table-cell></table:table-row></table:table>)";
  // 5000 paragraphs after the table, every one of them replaced.
  for (int i = 0; i < 5000; ++i) body += "<text:p>Rossi</text:p>";
  const OdfHandler h = open_ok(spreadsheet(body));
  std::vector<Replacement> r;
  // Collects each occurrence in the logical text. Starting the next search at at + 1 finds each
  // "Rossi" once.
  for (std::size_t at = h.text().find("Rossi"); at != std::string_view::npos;
       at = h.text().find("Rossi", at + 1)) {
    r.push_back(Replacement{"[P]", at, at + 5});
  }
  ASSERT_EQ(r.size(), 5000u);
  const std::string out = written(h, r);
  EXPECT_EQ(out.find("Rossi"), std::string::npos);
  EXPECT_NE(out.find(R"(office:value="7")"), std::string::npos);
}

// Cells in a text document keep their numeric type and value, even when their text is replaced.
TEST(OdfWrite, TextDocumentCellsKeepTheirValues) {
  const OdfHandler h = open_ok(text_document(
      R"(<table:table><table:table-row><table:table-cell office:value-type="float" office:value="5">)"
      R"(<text:p>5</text:p></table:table-cell></table:table-row></table:table>)"));
  EXPECT_NE(written(h, {replace(h, "5", "[N]")}).find(R"(office:value="5")"), std::string::npos);
}

// ---- link targets at write ---------------------------------------------------

struct LinkWriteCase {
  const char* name;
  std::string_view href;
  // Found in the logical text and replaced by a placeholder, so the link that follows it is
  // checked against the value.
  std::string_view original;  // the replaced text of the document
  std::string_view expected;  // the target written
};

void PrintTo(const LinkWriteCase& c, std::ostream* os) { *os << c.name; }

class OdfLinkWriteTest : public ::testing::TestWithParam<LinkWriteCase> {};

TEST_P(OdfLinkWriteTest, Target) {
  // The replaced value and the link sit in one paragraph. Only the link's target is checked.
  const OdfHandler h = open_ok(text_document(
      "<text:p>" + std::string(GetParam().original) + " <text:a xlink:href=\"" +
      std::string(GetParam().href) + "\">pagina</text:a></text:p>"));
  const std::string out = written(h, {replace(h, GetParam().original, "[PERSONA_1]")});
  EXPECT_NE(out.find("xlink:href=\"" + std::string(GetParam().expected) + "\">pagina"),
            std::string::npos)
      << out;
}

// A target that holds the replaced value becomes about:blank when the value is in lower case with
// a hyphen, percent-escaped, or a short value standing as a whole word. A short value inside a
// longer word, and an unrelated target, are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, OdfLinkWriteTest,
    ::testing::Values(
        LinkWriteCase{"long_value_folded", "https://www.example.it/clienti/mario-rossi",
                      "Mario Rossi", "about:blank"},
        LinkWriteCase{"escaped_value", "https://www.example.it/Mario%20Rossi", "Mario Rossi",
                      "about:blank"},
        LinkWriteCase{"short_value_whole_word", "https://www.example.it/galli.odt", "Galli",
                      "about:blank"},
        LinkWriteCase{"short_value_inside_a_word", "https://www.example.it/gallini.odt", "Galli",
                      "https://www.example.it/gallini.odt"},
        LinkWriteCase{"other_value", "https://www.example.it/contatti", "Mario Rossi",
                      "https://www.example.it/contatti"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no replacements, a link is kept even when it holds text that appears in the document.
TEST(OdfLinkWrite, NoReplacementsLeaveLinksAsTheyWere) {
  const OdfHandler h = open_ok(
      text_document(R"(<text:p><draw:a xlink:href="https://x.it/mario-rossi"/>Mario Rossi</text:p>)"));
  EXPECT_NE(written(h, {}).find("https://x.it/mario-rossi"), std::string::npos);
}

// ---- output texts and the string-cell rebuild --------------------------------

TEST(OdfOutputTexts, EscapedTextsAlsoDecoded) {
  // The written href is percent-escaped, and output_texts must also yield its decoded form.
  const OdfHandler h = open_ok(text_document(
      R"(<text:p><draw:frame><draw:image xlink:href="file:///home/Mario%20Rossi/f.png"/></draw:frame></text:p>)"));
  base::Result<std::string> out = h.write_output({});
  ASSERT_TRUE(out.ok()) << out.error();
  // support::texts_of turns the result of output_texts into a list of strings, or passes on its
  // error.
  base::Result<std::vector<std::string>> texts = support::texts_of(h.output_texts(*out));
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_NE(std::find(texts->begin(), texts->end(), "file:///home/Mario Rossi/f.png"),
            texts->end());
}

// Bytes that are not an archive give the same archive-reader prefix as open_odf.
TEST(OdfOutputTexts, NotAnArchiveGivesTheArchiveMessage) {
  const OdfHandler h = open_ok(text_document("<text:p>a</text:p>"));
  base::Result<std::vector<std::string>> texts = support::texts_of(h.output_texts("nessun archivio"));
  ASSERT_FALSE(texts.ok());
  EXPECT_TRUE(texts.error().starts_with("archivio non valido: ")) << texts.error();
}

// The result's bytes are the tag without its angle brackets. office:value is dropped, both
// value-type attributes change to "string" in place, and the other attributes keep their order,
// quotes and escapes. No attribute is added.
TEST(OdfStringCell, RemovesValuesKeepsOrderAddsNothing) {
  base::Result<XmlEvents> events = parse_xml_events(
      R"(<table:table-cell a:x="1" office:value="2" calcext:value-type="float" b:y='&quot;' office:value-type="float">)");
  ASSERT_TRUE(events.ok()) << events.error();
  EXPECT_EQ(as_string_cell(events->front()).bytes,
            R"(table:table-cell a:x="1" calcext:value-type="string" b:y='&quot;' office:value-type="string")");
}

}  // namespace
}  // namespace corvane::io
