/*
 * Tests the XLSX handler. open_xlsx reads worksheets, shared strings and header/footer text into
 * one analysed text, and empties comments, people, pivot caches and metadata, reporting each in
 * notes. write_output maps document::Replacement ranges over that text back into the package.
 * Helpers here build packages from member name/text pairs through the ZIP writer, find values to
 * replace in the handler's text, and pull single members or single cell markup out of the output.
 * The tables cover sheet_number, text extraction, open failures and how a replaced cell is
 * rewritten. Separate tests check limits, note order, repeatable writes and the lower-level
 * read_shared_strings, workbook_sheet_names and attribute_value.
 */
#include "io/ooxml/xlsx.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"
#include "output_texts.h"

namespace corvane::io {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// SpreadsheetML main namespace, used as the default namespace of every part built below.
constexpr std::string_view kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// By default there is one sheet named Foglio1. The sheet names given here are what the sheet-names
// note lists.
std::string workbook_xml(std::string_view sheets = R"(<sheet name="Foglio1" sheetId="1"/>)") {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") +
         std::string(kNs) + R"("><sheets>)" + std::string(sheets) + "</sheets></workbook>";
}

// after is placed after sheetData, inside worksheet, which is where headerFooter goes.
std::string sheet_xml(std::string_view rows, std::string_view after = "") {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns=")") +
         std::string(kNs) + R"("><sheetData>)" + std::string(rows) + "</sheetData>" +
         std::string(after) + "</worksheet>";
}

// items must be si elements; their position gives the index a t="s" cell refers to.
std::string shared_xml(std::string_view items) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns=")") +
         std::string(kNs) + R"(">)" + std::string(items) + "</sst>";
}

// If writing fails, the failure is recorded and an empty string is returned instead of reading the
// missing value.
std::string zip(const Members& members) {
  ZipPackage package;
  for (const auto& [name, data] : members) package.put(name, data);
  base::Result<std::string> bytes = write_package(package);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? *bytes : std::string();
}

// A workbook with one worksheet (and shared strings when given).
std::string one_sheet(std::string_view rows, std::string_view shared = "",
                      std::string_view after = "") {
  // The shared-strings member is added only when shared is non-empty. An empty shared therefore
  // means no part at all, which the shared_cell_without_shared_part case relies on.
  Members m = {{"xl/workbook.xml", workbook_xml()},
               {"xl/worksheets/sheet1.xml", sheet_xml(rows, after)}};
  if (!shared.empty()) m.emplace_back("xl/sharedStrings.xml", shared_xml(shared));
  return zip(m);
}

// On failure this records it and returns a handler built from five empty arguments, so the calling
// test keeps running and fails on its own checks.
XlsxHandler open_ok(const std::string& bytes) {
  base::Result<XlsxHandler> h = open_xlsx(bytes);
  if (!h.ok()) {
    ADD_FAILURE() << "open_xlsx failed: " << h.error();
    return XlsxHandler({}, {}, {}, {}, {});
  }
  return std::move(*h);
}

// Errors and absent members come back in angle brackets, so they show clearly in EXPECT_EQ output
// and cannot match real part content.
std::string member(const std::string& bytes, std::string_view name) {
  base::Result<ZipPackage> p = read_package(bytes);
  if (!p.ok()) return "<" + p.error() + ">";
  const std::string* data = p->lookup(name);
  return data ? *data : "<missing>";
}

// The markup of the cell with reference `ref`: from "<c r=..." through its
// "</c>" (or its "/>" when written empty).
std::string cell_markup(const std::string& sheet, std::string_view ref) {
  // The pattern includes the closing quote, so looking for A1 does not match A10.
  const std::string open = "<c r=\"" + std::string(ref) + "\"";
  const std::size_t at = sheet.find(open);
  if (at == std::string::npos) return "<no cell " + std::string(ref) + ">";
  // A '/' just before the first '>' marks a self-closing cell such as <c r="A1"/>, which is
  // returned whole.
  const std::size_t tag_end = sheet.find('>', at);
  if (sheet[tag_end - 1] == '/') return sheet.substr(at, tag_end + 1 - at);
  // close + 4 takes in the four characters of "</c>". The first "</c>" after the cell is assumed
  // to close it.
  const std::size_t close = sheet.find("</c>", at);
  return sheet.substr(at, close + 4 - at);
}

// The replacement of the first occurrence of `value` in the handler's text.
document::Replacement replace(const XlsxHandler& h, std::string_view value,
                              std::string_view placeholder) {
  // Only the first occurrence is used, so tests that need a later one compute offsets themselves
  // with rfind.
  const std::size_t at = h.text().find(value);
  EXPECT_NE(at, std::string_view::npos) << "not in text: " << value;
  // Fields are placeholder, begin and end, with end exclusive. For example, "42" found at 0 gives
  // {placeholder, 0, 2}.
  return document::Replacement{placeholder, at, at + value.size()};
}

// write_output is const and leaves the handler as it was, so this can be called again on the same
// handler. Write errors are returned in angle brackets.
std::string written_sheet(const XlsxHandler& h, const std::vector<document::Replacement>& r,
                          std::string_view name = "xl/worksheets/sheet1.xml") {
  base::Result<std::string> out = h.write_output(r);
  if (!out.ok()) return "<" + out.error() + ">";
  return member(*out, name);
}

// ---------------------------------------------------------------------------

struct SheetNumberCase {
  const char* name;
  std::string_view member;
  std::uint32_t expected;
};
// gtest uses this overload to print a failing parameter by its name instead of its raw bytes.
void PrintTo(const SheetNumberCase& c, std::ostream* os) { *os << c.name; }

class XlsxSheetNumberTest : public ::testing::TestWithParam<SheetNumberCase> {};

TEST_P(XlsxSheetNumberTest, Number) {
  EXPECT_EQ(sheet_number(GetParam().member), GetParam().expected) << GetParam().member;
}

// sheet_number returns this for names without a valid number. Such sheets therefore sort after all
// numbered ones, as sheetX does in WorksheetsInNumberOrderWithBlankLineBetween.
constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();

// A leading '+' is accepted but '-' is not. Digits are required, leading zeros are ignored, and
// 4294967294 is the largest accepted value; 4294967296 overflows and gives kLast. The
// repeated_affixes case shows the prefix and suffix still being found when they occur twice,
// leaving 5.
INSTANTIATE_TEST_SUITE_P(
    Table, XlsxSheetNumberTest,
    ::testing::Values(SheetNumberCase{"one", "xl/worksheets/sheet1.xml", 1},
                      SheetNumberCase{"ten", "xl/worksheets/sheet10.xml", 10},
                      SheetNumberCase{"leading_zero", "xl/worksheets/sheet007.xml", 7},
                      SheetNumberCase{"plus_sign", "xl/worksheets/sheet+3.xml", 3},
                      SheetNumberCase{"minus_sign", "xl/worksheets/sheet-3.xml", kLast},
                      SheetNumberCase{"letters", "xl/worksheets/sheetA.xml", kLast},
                      SheetNumberCase{"nothing_left", "xl/worksheets/sheet.xml", kLast},
                      SheetNumberCase{"only_plus", "xl/worksheets/sheet+.xml", kLast},
                      SheetNumberCase{"largest", "xl/worksheets/sheet4294967294.xml", 4294967294u},
                      SheetNumberCase{"overflow", "xl/worksheets/sheet4294967296.xml", kLast},
                      SheetNumberCase{"repeated_affixes",
                                      "xl/worksheets/sheetxl/worksheets/sheet5.xml.xml", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string_view rows;
  std::string_view shared;  // items of the shared-strings part, or none
  std::string_view after;   // markup after sheetData (header and footer)
  std::string_view expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class XlsxWorksheetTextTest : public ::testing::TestWithParam<TextCase> {};

// Each case becomes a one-sheet workbook, with shared strings and header/footer markup only when
// given.
TEST_P(XlsxWorksheetTextTest, Text) {
  const TextCase& c = GetParam();
  const XlsxHandler h = open_ok(one_sheet(c.rows, c.shared, c.after));
  EXPECT_EQ(h.text(), c.expected);
}

// Index 0 is the first si, index 1 the second.
constexpr std::string_view kTwoStrings = "<si><t>Mario Rossi</t></si><si><t>Roma</t></si>";

// A formula's text comes before its value, separated by a space, as in "SUM(B1:B2) 3". Cells are
// joined by tabs and each row ends in '\n'. Boolean and error cells add nothing but their tab. A
// shared index is read after trimming blanks and a '+'; out-of-range, negative, non-numeric or
// overflowing indexes and a missing shared part give an empty cell. CDATA is not read. Header and
// footer lines follow the sheet text after a blank line, with each code turned into a space, so
// "Pagina &P" becomes "Pagina  ".
INSTANTIATE_TEST_SUITE_P(
    Table, XlsxWorksheetTextTest,
    ::testing::Values(
        TextCase{"formula_then_number",
                 R"(<row r="1"><c r="A1"><f>SUM(B1:B2)</f><v>3</v></c><c r="B1"><v>1</v></c></row>)",
                 "", "", "SUM(B1:B2) 3\t1\n"},
        TextCase{"typed_number_and_date",
                 R"(<row><c t="n"><v>3331234567</v></c><c t="d"><v>1985-12-10</v></c></row>)", "",
                 "", "3331234567\t1985-12-10\n"},
        TextCase{"formula_string_result",
                 R"(<row><c t="str"><f>UPPER("a")</f><v>A</v></c></row>)", "", "",
                 "UPPER(\"a\") A\n"},
        TextCase{"boolean_and_error_give_only_tabs",
                 R"(<row><c t="b"><v>1</v></c><c t="e"><v>#DIV/0!</v></c></row>)", "", "",
                 "\t\n"},
        TextCase{"shared_strings", R"(<row><c t="s"><v>1</v></c><c t="s"><v>0</v></c></row>)",
                 kTwoStrings, "", "Roma\tMario Rossi\n"},
        TextCase{"shared_index_with_blanks_and_plus",
                 R"(<row><c t="s"><v> +1 </v></c></row>)", kTwoStrings, "", "Roma\n"},
        TextCase{"shared_index_out_of_range", R"(<row><c t="s"><v>2</v></c></row>)", kTwoStrings,
                 "", "\n"},
        TextCase{"shared_index_negative", R"(<row><c t="s"><v>-0</v></c></row>)", kTwoStrings, "",
                 "\n"},
        TextCase{"shared_index_not_a_number", R"(<row><c t="s"><v>1a</v></c></row>)",
                 kTwoStrings, "", "\n"},
        TextCase{"shared_index_overflow",
                 R"(<row><c t="s"><v>99999999999999999999999</v></c></row>)", kTwoStrings, "",
                 "\n"},
        TextCase{"shared_cell_without_shared_part", R"(<row><c t="s"><v>0</v></c></row>)", "",
                 "", "\n"},
        TextCase{"shared_rich_text_runs",
                 R"(<row><c t="s"><v>0</v></c></row>)",
                 "<si><r><t>Mario </t></r><r><rPr><b/></rPr><t>Rossi</t></r></si>", "",
                 "Mario Rossi\n"},
        TextCase{"inline_string_rich_runs",
                 R"(<row><c t="inlineStr"><is><r><t>Via </t></r><r><t>Roma</t></r></is></c></row>)",
                 "", "", "Via Roma\n"},
        TextCase{"references_decoded", R"(<row><c t="inlineStr"><is><t>A&amp;B&#65;</t></is></c></row>)",
                 "", "", "A&BA\n"},
        TextCase{"empty_cell_and_empty_row_give_nothing",
                 R"(<row r="1"><c r="A1"/><c r="B1" s="1"/></row><row r="2"/>)", "", "", "\n"},
        TextCase{"cdata_not_read", R"(<row><c><v><![CDATA[12]]></v></c></row>)", "", "",
                 "\n"},
        TextCase{"header_and_footer", R"(<row><c><v>1</v></c></row>)", "",
                 "<headerFooter><oddHeader>&amp;CMario Rossi</oddHeader>"
                 "<oddFooter>Pagina &amp;P</oddFooter></headerFooter>",
                 "1\n\nMario Rossi\nPagina  \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Header and footer codes are no text: a section code starts a line, "&&" is
// an ampersand, every other code a space; writing replaces the text between
// codes and keeps each code.
TEST(XlsxHeaderFooter, CodesStayCodesTheTextBetweenIsReplaced) {
  // One header case: the decoded header, its expected line in the analysed text, the value to
  // replace, and the decoded header expected after writing.
  struct Case {
    const char* name;
    std::string header;    // decoded header text
    std::string analysed;  // its line in the handler's text
    std::string value;     // replaced by [P]
    std::string written;   // the decoded header text written
  };
  // Traced through the third case: &L starts a line, and both the font code and &12 become spaces,
  // giving "  Anna Neri". &R starts the next line, where &P and &N each become a space. In the
  // fourth case "&&" reads as "&", and the four date/name codes with their spaces give eight
  // trailing spaces.
  const std::vector<Case> cases = {
      {"section_then_name", "&CMario Rossi", "\nMario Rossi\n", "Mario Rossi", "&C[P]"},
      {"name_after_words", "&CPratica Luca Verdi", "\nPratica Luca Verdi\n", "Luca Verdi",
       "&CPratica [P]"},
      {"font_size_and_fields", "&L&\"Arial,Bold\"&12Anna Neri&RPagina &P di &N",
       "\n  Anna Neri\nPagina   di  \n", "Anna Neri", "&L&\"Arial,Bold\"&12[P]&RPagina &P di &N"},
      {"ampersand_and_dates", "&CRossi && Figli &D &T &A &F", "\nRossi & Figli        \n", "Figli",
       "&CRossi && [P] &D &T &A &F"},
  };
  for (const Case& c : cases) {
    // The header is escaped because its ampersands must be written as &amp; inside the XML.
    const std::string after = "<headerFooter><oddHeader>" + escape_text(c.header) +
                              "</oddHeader></headerFooter>";
    // There are no rows, so the header is the only text.
    const XlsxHandler h = open_ok(one_sheet("", "", after));
    EXPECT_EQ(h.text(), c.analysed) << c.name;
    const std::string sheet = written_sheet(h, {replace(h, c.value, "[P]")});
    // 11 is the length of "<oddHeader>". Only the element's content is parsed, as a standalone
    // event stream.
    const std::size_t open = sheet.find("<oddHeader>") + 11;
    auto events = parse_xml_events(sheet.substr(open, sheet.find("</oddHeader>") - open));
    ASSERT_TRUE(events.ok()) << c.name;
    std::string written;
    // The decoded header is rebuilt by resolving general references such as &amp; and taking every
    // other event's bytes as they are.
    for (const XmlEvent& ev : *events) {
      written += ev.kind == XmlEventKind::GeneralRef ? resolve_reference(ev) : ev.bytes;
    }
    EXPECT_EQ(written, c.written) << c.name;
  }
}

// Members are added out of order. Sheets are ordered by sheet_number (1, 2, 10), and sheetX, which
// has no number, comes last. The relationships member is not read as a sheet. Each sheet's text
// ends in '\n', and "\n\n" separates consecutive sheets.
TEST(XlsxOpen, WorksheetsInNumberOrderWithBlankLineBetween) {
  const auto sheet = [](std::string_view v) {
    return sheet_xml("<row><c t=\"inlineStr\"><is><t>" + std::string(v) + "</t></is></c></row>");
  };
  const XlsxHandler h = open_ok(zip({{"xl/worksheets/sheetX.xml", sheet("x")},
                                     {"xl/worksheets/sheet10.xml", sheet("dieci")},
                                     {"xl/workbook.xml", workbook_xml()},
                                     {"xl/worksheets/sheet2.xml", sheet("due")},
                                     {"xl/worksheets/sheet1.xml", sheet("uno")},
                                     {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>"}}));
  EXPECT_EQ(h.text(), "uno\n\n\ndue\n\n\ndieci\n\n\nx\n");
  std::vector<std::string> names;
  // There is no shared-strings part here, so each part is one worksheet, in the same order as the
  // text.
  for (const XmlPart& p : h.parts()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                             "xl/worksheets/sheet10.xml",
                                             "xl/worksheets/sheetX.xml"}));
}

// Only untyped cells and cells typed n or d are listed as value cells; str, s and inlineStr cells
// are not. has_formula is set when the cell holds an f element.
TEST(XlsxOpen, ValueCellsListNumberDateAndUntypedValuesOnly) {
  const XlsxHandler h = open_ok(one_sheet(
      R"(<row><c><v>1</v></c><c t="n"><f>A1</f><v>2</v></c><c t="str"><f>"x"</f><v>x</v></c>)"
      R"(<c t="d"><v>2020-01-01</v></c><c t="s"><v>0</v></c><c t="inlineStr"><is><t>y</t></is></c></row>)",
      "<si><t>z</t></si>"));
  // Part 0 is the shared strings; the worksheet is part 1.
  ASSERT_EQ(h.parts().size(), 2u);
  // cell.run indexes the worksheet part's runs, and cell_event indexes its events at the cell's
  // start tag.
  const XmlEvents& ev = h.parts()[1].events;
  std::vector<ValueCell> cells = h.value_cells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(h.parts()[1].runs[cells[0].run].text, "1");
  EXPECT_FALSE(cells[0].has_formula);
  EXPECT_EQ(h.parts()[1].runs[cells[1].run].text, "2");
  EXPECT_TRUE(cells[1].has_formula);
  EXPECT_EQ(h.parts()[1].runs[cells[2].run].text, "2020-01-01");
  for (const ValueCell& c : cells) {
    EXPECT_EQ(c.part, 1u);
    EXPECT_EQ(ev[c.cell_event].name(), "c");
  }
}

// table holds one list of run indexes per si. The rPh reading and phoneticPr add no run. An empty
// si gives an empty list, and a rich si gives one run per r, so runs[1] is "Via " and runs[2] is
// "Roma".
TEST(XlsxOpen, SharedStringsTableSkipsPhoneticReadings) {
  base::Result<XmlEvents> ev = parse_xml_events(shared_xml(
      "<si><t>Mario</t><rPh sb=\"0\" eb=\"1\"><t>まりお</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si/><si><r><t>Via </t></r><r><t>Roma</t></r></si>"));
  ASSERT_TRUE(ev.ok()) << ev.error();
  const SharedStrings s = read_shared_strings(*ev);
  ASSERT_EQ(s.table.size(), 3u);
  ASSERT_EQ(s.runs.size(), 3u);
  EXPECT_EQ(s.table[0], std::vector<std::size_t>{0});
  EXPECT_TRUE(s.table[1].empty());
  EXPECT_EQ(s.table[2], (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(s.runs[0].text, "Mario");
  EXPECT_EQ(s.runs[2].text, "Roma");
}

// ---------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  Members members;
  std::string expected_prefix;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class XlsxOpenFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Only the start of the message is compared, because parse errors append details after the prefix.
TEST_P(XlsxOpenFailureTest, Message) {
  base::Result<XlsxHandler> h = open_xlsx(zip(GetParam().members));
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().starts_with(GetParam().expected_prefix)) << h.error();
}

// A worksheet with one numeric cell, shared by the failure cases that need a valid sheet.
const std::string kSheet = sheet_xml("<row><c><v>1</v></c></row>");

// A worksheet without a workbook is not accepted as an Excel workbook, and a shared-strings part
// does not count as a sheet. Broken XML in a worksheet, a comments part or the shared strings
// fails with the same prefix, since each of these is parsed on open. A byte that is not UTF-8 in
// the workbook gives its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, XlsxOpenFailureTest,
    ::testing::Values(
        FailureCase{"no_workbook",
                    {{"xl/worksheets/sheet1.xml", kSheet}},
                    "il file non è una cartella di lavoro Excel (XLSX)"},
        FailureCase{"only_workbook_and_shared_strings",
                    {{"xl/workbook.xml", workbook_xml()},
                     {"xl/sharedStrings.xml", shared_xml("<si><t>a</t></si>")}},
                    "cartella di lavoro senza fogli"},
        FailureCase{"broken_worksheet",
                    {{"xl/workbook.xml", workbook_xml()},
                     {"xl/worksheets/sheet1.xml", "<worksheet><row></worksheet>"}},
                    "XML non valido: "},
        FailureCase{"broken_comments",
                    {{"xl/workbook.xml", workbook_xml()},
                     {"xl/worksheets/sheet1.xml", kSheet},
                     {"xl/comments1.xml", "<comments><comment></x></comments>"}},
                    "XML non valido: "},
        FailureCase{"broken_shared_strings",
                    {{"xl/workbook.xml", workbook_xml()},
                     {"xl/worksheets/sheet1.xml", kSheet},
                     {"xl/sharedStrings.xml", "<sst><si></sst>"}},
                    "XML non valido: "},
        FailureCase{"workbook_not_utf8",
                    {{"xl/workbook.xml", "<workbook>\xff</workbook>"},
                     {"xl/worksheets/sheet1.xml", kSheet}},
                    "XML non in UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// One shared string shown by many cells: the text is bounded, not the part.
TEST(XlsxOpen, SharedStringsCannotBlowUpTheText) {
  // Ten cells all point to shared string 0.
  std::string rows = "<row>";
  for (int i = 0; i < 10; ++i) rows += R"(<c t="s"><v>0</v></c>)";
  rows += "</row>";
  // The shared part holds the 100-byte string once, but the text repeats it ten times.
  const std::string bytes = one_sheet(rows, "<si><t>" + std::string(100, 'x') + "</t></si>");
  // Ten strings of 100 bytes and the nine tabs between them.
  EXPECT_TRUE(open_xlsx(bytes, XlsxLimits{.max_text = 1009}).ok());
  // 1009 passes and 1008 fails, so the limit is reached only when the sheet text is longer than
  // max_text.
  base::Result<XlsxHandler> h = open_xlsx(bytes, XlsxLimits{.max_text = 1008});
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), "cartella di lavoro troppo grande: il testo dei fogli supera 1008 byte");
}

TEST(XlsxOpen, PackageLimitsReachTheArchiveReader) {
  const std::string bytes = one_sheet("<row/>", "");
  EXPECT_TRUE(open_xlsx(bytes).ok());
  // The zip limits nested in XlsxLimits reach read_package: the package has two members, more than
  // max_entries = 1.
  EXPECT_EQ(open_xlsx(bytes, {.zip = {.max_entries = 1}}).error(), "archivio con troppe voci");
}

TEST(XlsxOpen, NotAnArchiveGivesTheArchiveMessage) {
  base::Result<XlsxHandler> h = open_xlsx("non è un file zip");
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().starts_with("archivio non valido: ")) << h.error();
}

// ---------------------------------------------------------------------------

TEST(XlsxOpen, CommentsPeopleAndPivotCachesAreEmptiedWithTheirNotes) {
  // Comment text and author names, threaded comment text, person attributes other than id, and
  // pivot cache string items are all emptied on open. The numeric pivot item and the markup
  // structure stay as they were. The empty third comment still counts toward the three in the
  // note.
  const std::string bytes = zip({
      {"xl/workbook.xml", workbook_xml(R"(<sheet name="Clienti" sheetId="1"/>)"
                                       R"(<sheet name="Mario Rossi" sheetId="2"/>)")},
      {"xl/worksheets/sheet1.xml", kSheet},
      {"xl/comments1.xml",
       "<comments><authors><author>Anna Verdi</author></authors><commentList>"
       "<comment ref=\"A1\" authorId=\"0\"><text><r><t>chiama Mario</t></r></text></comment>"
       "<comment ref=\"A2\" authorId=\"0\"><text><t>CF RSSMRA</t></text></comment>"
       "<comment ref=\"A3\" authorId=\"0\"><text><t/></text></comment>"
       "</commentList></comments>"},
      {"xl/threadedComments/threadedComment1.xml",
       "<ThreadedComments><threadedComment ref=\"A1\"><text>vedi Mario</text></threadedComment>"
       "</ThreadedComments>"},
      {"xl/persons/person.xml",
       "<personList><person displayName=\"Anna Verdi\" id=\"{1}\" userId=\"anna@example.it\" "
       "providerId=\"AD\"/></personList>"},
      {"xl/pivotCache/pivotCacheDefinition1.xml",
       "<pivotCacheDefinition><cacheFields><cacheField name=\"Cliente\"><sharedItems>"
       "<s v=\"Mario Rossi\"/><s v=\"\"/><n v=\"12\"/></sharedItems></cacheField></cacheFields>"
       "</pivotCacheDefinition>"},
  });
  // The notes come in a fixed order: comments, then the pivot cache, then sheet names. Sheet names
  // are only reported, never changed.
  const XlsxHandler h = open_ok(bytes);
  EXPECT_EQ(h.notes(),
            (std::vector<std::string>{
                "Commenti di cella svuotati: 3.",
                "Cache delle tabelle pivot svuotata (contiene copie dei dati): aggiorna le pivot "
                "in Excel.",
                "Nomi dei fogli (non modificati, verifica che non contengano dati personali): "
                "Clienti, Mario Rossi."}));

  // package() already holds the emptied parts right after open, before any write_output.
  const ZipPackage& p = h.package();
  // Only text is removed: the self-closing <t/> in A3 stays self-closing, and every attribute but
  // authorId text is untouched.
  EXPECT_EQ(*p.lookup("xl/comments1.xml"),
            "<comments><authors><author></author></authors><commentList>"
            "<comment ref=\"A1\" authorId=\"0\"><text><r><t></t></r></text></comment>"
            "<comment ref=\"A2\" authorId=\"0\"><text><t></t></text></comment>"
            "<comment ref=\"A3\" authorId=\"0\"><text><t/></text></comment>"
            "</commentList></comments>");
  EXPECT_EQ(*p.lookup("xl/threadedComments/threadedComment1.xml"),
            "<ThreadedComments><threadedComment ref=\"A1\"><text></text></threadedComment>"
            "</ThreadedComments>");
  EXPECT_EQ(*p.lookup("xl/persons/person.xml"),
            "<personList><person displayName=\"\" id=\"{1}\" userId=\"\" providerId=\"\"/>"
            "</personList>");
  EXPECT_EQ(*p.lookup("xl/pivotCache/pivotCacheDefinition1.xml"),
            "<pivotCacheDefinition><cacheFields><cacheField name=\"Cliente\"><sharedItems>"
            "<s v=\"\"/><s v=\"\"/><n v=\"12\"/></sharedItems></cacheField></cacheFields>"
            "</pivotCacheDefinition>");
}

// An empty comments part gives no note, and a pivotCacheRecords part alone gives no pivot note.
// The workbook has no sheets element, so no sheet-names note either. The streamed notes().front()
// is evaluated only when the check fails, that is, when notes is non-empty.
TEST(XlsxOpen, NoCommentNoteWithoutComments) {
  const XlsxHandler h = open_ok(zip({{"xl/workbook.xml", "<workbook/>"},
                                     {"xl/worksheets/sheet1.xml", kSheet},
                                     {"xl/comments1.xml", "<comments/>"},
                                     {"xl/pivotCache/pivotCacheRecords1.xml",
                                      "<pivotCacheRecords><r><x v=\"0\"/></r></pivotCacheRecords>"}}));
  EXPECT_TRUE(h.notes().empty()) << h.notes().front();
}

// The core-properties creator gives the metadata note, which comes first. The member under
// xl/media gives the embedded-image warning, which comes last. The comment and sheet-name notes
// sit between them.
TEST(XlsxOpen, MetadataNotesComeFirstAndEmbeddedWarningsLast) {
  const XlsxHandler h = open_ok(zip(
      {{"xl/workbook.xml", workbook_xml()},
       {"xl/worksheets/sheet1.xml", kSheet},
       {"xl/comments1.xml",
        "<comments><commentList><comment ref=\"A1\"><text><t>x</t></text></comment></commentList>"
        "</comments>"},
       {"docProps/core.xml",
        "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:creator>Anna Verdi</dc:creator>"
        "</cp:coreProperties>"},
       {"xl/media/image1.png", "png"}}));
  const std::vector<std::string> notes = h.notes();
  ASSERT_EQ(notes.size(), 4u) << testing::PrintToString(notes);
  EXPECT_TRUE(notes[0].starts_with("Metadati svuotati: 1 campo")) << notes[0];
  EXPECT_EQ(notes[1], "Commenti di cella svuotati: 1.");
  EXPECT_TRUE(notes[2].starts_with("Nomi dei fogli")) << notes[2];
  EXPECT_TRUE(notes[3].starts_with("ATTENZIONE: 1 immagine incorporata")) << notes[3];
}

// The absPath element holding a saved folder path is removed whole, while its namespace
// declaration on workbook is kept.
TEST(XlsxOpen, SavedFolderIsDroppedFromTheWorkbook) {
  const std::string workbook =
      "<workbook xmlns:x15ac=\"a\"><x15ac:absPath url=\"C:\\Users\\mario.rossi\\Documenti\\\"/>"
      "<sheets><sheet name=\"Foglio1\" sheetId=\"1\"/></sheets></workbook>";
  const XlsxHandler h =
      open_ok(zip({{"xl/workbook.xml", workbook}, {"xl/worksheets/sheet1.xml", kSheet}}));
  EXPECT_EQ(*h.package().lookup("xl/workbook.xml"),
            "<workbook xmlns:x15ac=\"a\"><sheets><sheet name=\"Foglio1\" sheetId=\"1\"/></sheets>"
            "</workbook>");
}

// ---------------------------------------------------------------------------

struct CellWriteCase {
  const char* name;
  std::string_view rows;
  std::string_view value;     // replaced by "[P]"
  std::string_view expected;  // markup of cell A1 in the output
};
void PrintTo(const CellWriteCase& c, std::ostream* os) { *os << c.name; }

class XlsxCellWriteTest : public ::testing::TestWithParam<CellWriteCase> {};

// Besides the A1 markup, the whole rewritten sheet must still parse.
TEST_P(XlsxCellWriteTest, Cell) {
  const CellWriteCase& c = GetParam();
  const XlsxHandler h = open_ok(one_sheet(c.rows));
  const std::string sheet = written_sheet(h, {replace(h, c.value, "[P]")});
  EXPECT_EQ(cell_markup(sheet, "A1"), c.expected) << sheet;
  EXPECT_TRUE(parse_xml_events(sheet).ok());
}

// A replaced value cell becomes an inline string that keeps its style s, and an existing n or d
// type is replaced. A partial match keeps the rest, as in "39[P]". Formula cells instead become
// t="str" and keep their f element, whether it comes after the value or is self-closing. Text
// inside f is replaced in place, with quotes written as &quot;. Comments and processing
// instructions inside v vanish with the whole v, and a value split by a comment is joined around
// the placeholder.
INSTANTIATE_TEST_SUITE_P(
    Table, XlsxCellWriteTest,
    ::testing::Values(
        CellWriteCase{"untyped_number_becomes_inline_string",
                      R"(<row><c r="A1" s="2"><v>01234567897</v></c></row>)", "01234567897",
                      R"(<c r="A1" s="2" t="inlineStr"><is><t xml:space="preserve">[P]</t></is></c>)"},
        CellWriteCase{"typed_number_type_replaced",
                      R"(<row><c r="A1" t="n"><v>3331234567</v></c></row>)", "3331234567",
                      R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">[P]</t></is></c>)"},
        CellWriteCase{"date_cell", R"(<row><c r="A1" t="d"><v>1985-12-10</v></c></row>)",
                      "1985-12-10",
                      R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">[P]</t></is></c>)"},
        CellWriteCase{"part_of_a_number_keeps_the_rest",
                      R"(<row><c r="A1"><v>393331234567</v></c></row>)", "3331234567",
                      R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">39[P]</t></is></c>)"},
        CellWriteCase{"formula_cell_becomes_str_and_keeps_formula",
                      R"(<row><c r="A1"><f>B1*1</f><v>3331234567</v></c></row>)", "3331234567",
                      R"(<c r="A1" t="str"><f>B1*1</f><v>[P]</v></c>)"},
        CellWriteCase{"formula_with_empty_f_element",
                      R"(<row><c r="A1" t="n"><f t="shared" si="0"/><v>3331234567</v></c></row>)",
                      "3331234567", R"(<c r="A1" t="str"><f t="shared" si="0"/><v>[P]</v></c>)"},
        CellWriteCase{"formula_after_value_still_a_formula_cell",
                      R"(<row><c r="A1"><v>3331234567</v><f>B1</f></c></row>)", "3331234567",
                      R"(<c r="A1" t="str"><v>[P]</v><f>B1</f></c>)"},
        CellWriteCase{"formula_text_replaced_in_place",
                      R"(<row><c r="A1" t="str"><f>UPPER("RSSMRA85T10A562S")</f><v>X</v></c></row>)",
                      "RSSMRA85T10A562S", R"(<c r="A1" t="str"><f>UPPER(&quot;[P]&quot;)</f><v>X</v></c>)"},
        // A comment after the value used to leave "inlineStr" on a cell that
        // still held its "v": the whole "v" must go.
        CellWriteCase{"comment_after_value",
                      R"(<row><c r="A1"><v>3331234567<!--c--></v></c></row>)", "3331234567",
                      R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">[P]</t></is></c>)"},
        CellWriteCase{"processing_instruction_inside_value",
                      R"(<row><c r="A1"><v><?pi x?>3331234567<?pi y?></v></c></row>)", "3331234567",
                      R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">[P]</t></is></c>)"},
        CellWriteCase{"value_split_by_comment_keeps_both_halves",
                      R"(<row><c r="A1"><v>333<!--c-->1234567</v></c></row>)", "333",
                      R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">[P]1234567</t></is></c>)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value element left open at the end of the part cannot be rebuilt as an
// inline string; the cell must still be valid, so it becomes "str".
TEST(XlsxWrite, UnclosedValueFallsBackToStr) {
  // The part ends inside the open v, yet open succeeds. The output is cut off at the same point,
  // with the placeholder in place of the digits.
  const std::string sheet =
      "<worksheet><sheetData><row><c r=\"A1\"><v>3331234567";
  const XlsxHandler h =
      open_ok(zip({{"xl/workbook.xml", workbook_xml()}, {"xl/worksheets/sheet1.xml", sheet}}));
  EXPECT_EQ(written_sheet(h, {replace(h, "3331234567", "[P]")}),
            "<worksheet><sheetData><row><c r=\"A1\" t=\"str\"><v>[P]");
}

// Cells nested inside a value (never written by a spreadsheet program): the
// outer value is rebuilt whole, the inner cell goes with it, no original is
// left and the part stays well-formed.
TEST(XlsxWrite, CellNestedInAValue) {
  // The text is "111" from the outer value followed by "222" from the inner cell.
  const XlsxHandler h = open_ok(
      one_sheet(R"(<row><c r="A1"><v>111<c r="B1"><v>222</v></c></v></c></row>)"));
  ASSERT_EQ(h.text(), "111222\n");
  // Braced Replacements as {placeholder, begin, end}. [Y] does not appear in the output because
  // the inner cell is dropped along with the outer value.
  const std::string sheet = written_sheet(h, {{"[X]", 0, 3}, {"[Y]", 3, 6}});
  EXPECT_EQ(sheet, sheet_xml(R"(<row><c r="A1" t="inlineStr"><is><t xml:space="preserve">[X])"
                             R"(</t></is></c></row>)"));
}

// Deep nesting and many text events: the reader keeps counters instead of
// walking the open elements for every text event.
TEST(XlsxOpen, DeepNestingWithManyTexts) {
  // All 50000 t elements sit in one cell, so their "a" texts join with no tab, and the open x
  // elements add no text.
  constexpr int kDepth = 50000;
  std::string rows;
  for (int i = 0; i < kDepth; ++i) rows += "<x>";
  rows += "<c t=\"inlineStr\"><is>";
  for (int i = 0; i < kDepth; ++i) rows += "<t>a</t>";
  rows += "</is></c>";
  for (int i = 0; i < kDepth; ++i) rows += "</x>";
  const XlsxHandler h = open_ok(one_sheet(rows));
  EXPECT_EQ(h.text(), std::string(kDepth, 'a'));
}

TEST(XlsxWrite, EscapesTheNewInlineText) {
  const XlsxHandler h = open_ok(one_sheet(R"(<row><c r="A1"><v>42</v></c></row>)"));
  // The placeholder is escaped when written, with '\r' written as &#13; just as the DOCX writer
  // does.
  EXPECT_EQ(cell_markup(written_sheet(h, {replace(h, "42", "<a&'\"\r>")}), "A1"),
            R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">&lt;a&amp;&apos;&quot;&#13;&gt;</t></is></c>)");
}

// Only A1 changes. The plain value B1, formula C1 and shared-string D1 are kept byte for byte.
TEST(XlsxWrite, UnchangedCellsKeepTheirMarkup) {
  const std::string rows =
      R"(<row r="1"><c r="A1"><v>3331234567</v></c><c r="B1"><v>7</v></c>)"
      R"(<c r="C1"><f>B1</f><v>7</v></c><c r="D1" t="s"><v>0</v></c></row>)";
  const XlsxHandler h = open_ok(one_sheet(rows, "<si><t>Roma</t></si>"));
  const std::string sheet = written_sheet(h, {replace(h, "3331234567", "[TELEFONO_1]")});
  EXPECT_EQ(sheet, sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">)"
                             R"([TELEFONO_1]</t></is></c><c r="B1"><v>7</v></c>)"
                             R"(<c r="C1"><f>B1</f><v>7</v></c><c r="D1" t="s"><v>0</v></c></row>)"));
}

TEST(XlsxWrite, SeveralCellsInOneSheetEachConverted) {
  const std::string rows =
      R"(<row r="1"><c r="A1"><v>111</v></c><c r="B1"><v>7</v></c><c r="C1"><v>222</v></c></row>)"
      R"(<row r="2"><c r="A2"><f>C1</f><v>222</v></c></row>)";
  const XlsxHandler h = open_ok(one_sheet(rows));
  // a is the "111" in A1, c the first "222" (C1) and d the last "222" (A2's formula result).
  const std::size_t a = h.text().find("111");
  const std::size_t c = h.text().find("222");
  const std::size_t d = h.text().rfind("222");
  // Given in descending order: the handler orders them itself.
  const std::string sheet = written_sheet(
      h, {{"[X_3]", d, d + 3}, {"[X_2]", c, c + 3}, {"[X_1]", a, a + 3}});
  EXPECT_EQ(sheet,
            sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">[X_1]</t></is></c>)"
                      R"(<c r="B1"><v>7</v></c><c r="C1" t="inlineStr"><is><t xml:space="preserve">[X_2])"
                      R"(</t></is></c></row><row r="2"><c r="A2" t="str"><f>C1</f><v>[X_3]</v></c></row>)"));
}

// The replacement is applied to the shared string once, not to the cells, so both cells that use
// index 0 change. Only the first display range (0 to 11) is given, yet reopening shows the
// placeholder in both.
TEST(XlsxWrite, SharedStringReplacedOnceShowsInEveryCell) {
  const XlsxHandler h = open_ok(one_sheet(
      R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>0</v></c></row>)",
      "<si><t>Mario Rossi</t></si>"));
  ASSERT_EQ(h.text(), "Mario Rossi\tMario Rossi\n");
  base::Result<std::string> out = h.write_output({{"[PERSONA_1]", 0, 11}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(member(*out, "xl/sharedStrings.xml"),
            shared_xml("<si><t xml:space=\"preserve\">[PERSONA_1]</t></si>"));
  EXPECT_EQ(member(*out, "xl/worksheets/sheet1.xml"),
            sheet_xml(R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>0</v></c></row>)"));

  const XlsxHandler again = open_ok(*out);
  EXPECT_EQ(again.text(), "[PERSONA_1]\t[PERSONA_1]\n");
}

// The header keeps its &amp;C section code; only the text after it is replaced.
TEST(XlsxWrite, HeaderAndInlineTextReplaced) {
  const XlsxHandler h = open_ok(one_sheet(
      R"(<row><c r="A1" t="inlineStr"><is><t>Mario Rossi</t></is></c></row>)", "",
      "<headerFooter><oddHeader>&amp;CMario Rossi</oddHeader></headerFooter>"));
  const std::size_t first = h.text().find("Mario Rossi");
  const std::size_t second = h.text().rfind("Mario Rossi");
  const std::string sheet =
      written_sheet(h, {{"[PERSONA_1]", first, first + 11}, {"[PERSONA_1]", second, second + 11}});
  EXPECT_EQ(sheet, sheet_xml(R"(<row><c r="A1" t="inlineStr"><is><t xml:space="preserve">[PERSONA_1])"
                             R"(</t></is></c></row>)",
                             "<headerFooter><oddHeader>&amp;C[PERSONA_1]</oddHeader></headerFooter>"));
}

// Two writes with the same replacements give equal bytes, and the stored run text is unchanged
// afterwards. An empty list writes the original A1 markup back.
TEST(XlsxWrite, LeavesTheHandlerUnchanged) {
  const XlsxHandler h = open_ok(one_sheet(R"(<row><c r="A1"><v>3331234567</v></c></row>)"));
  const std::vector<document::Replacement> r = {replace(h, "3331234567", "[P]")};
  base::Result<std::string> first = h.write_output(r);
  base::Result<std::string> second = h.write_output(r);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(h.parts()[0].runs[0].text, "3331234567");
  base::Result<std::string> none = h.write_output({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(cell_markup(member(*none, "xl/worksheets/sheet1.xml"), "A1"),
            R"(<c r="A1"><v>3331234567</v></c>)");
}

// Both begin greater than end (2, 1) and end past the text (0, 99) are rejected with the same
// message.
TEST(XlsxWrite, ReplacementOutsideTheTextFails) {
  const XlsxHandler h = open_ok(one_sheet(R"(<row><c r="A1"><v>1</v></c></row>)"));
  for (const document::Replacement& r :
       {document::Replacement{"[P]", 2, 1}, document::Replacement{"[P]", 0, 99}}) {
    base::Result<std::string> out = h.write_output({r});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "sostituzione fuori dal testo del documento");
  }
}

// The worksheet relationship whose target contains the replaced value is rewritten to point to
// about:blank.
TEST(XlsxWrite, LinkHoldingAReplacedValueIsBlanked) {
  const XlsxHandler h = open_ok(zip(
      {{"xl/workbook.xml", workbook_xml()},
       {"xl/worksheets/sheet1.xml",
        sheet_xml(R"(<row><c r="A1" t="inlineStr"><is><t>mario.rossi@example.it</t></is></c></row>)")},
       {"xl/worksheets/_rels/sheet1.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"t/hyperlink\" "
        "Target=\"https://example.it/mario.rossi@example.it\" TargetMode=\"External\"/>"
        "</Relationships>"}}));
  base::Result<std::string> out = h.write_output({replace(h, "mario.rossi@example.it", "[EMAIL_1]")});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_NE(member(*out, "xl/worksheets/_rels/sheet1.xml.rels").find("about:blank"),
            std::string::npos);
}

// output_texts reads the written package back. The placeholder must be found in its texts and the
// original number must not. Input that is not a ZIP gives an error.
TEST(XlsxOutputTexts, ReadsTheProducedPackage) {
  const XlsxHandler h = open_ok(one_sheet(R"(<row><c r="A1"><v>3331234567</v></c></row>)"));
  base::Result<std::string> out = h.write_output({replace(h, "3331234567", "[TELEFONO_1]")});
  ASSERT_TRUE(out.ok());
  base::Result<std::vector<std::string>> texts = support::texts_of(h.output_texts(*out));
  ASSERT_TRUE(texts.ok()) << texts.error();
  std::string all;
  for (const std::string& t : *texts) all += t + "|";
  EXPECT_NE(all.find("[TELEFONO_1]"), std::string::npos) << all;
  EXPECT_EQ(all.find("3331234567"), std::string::npos) << all;
  EXPECT_FALSE(h.output_texts("non zip").ok());
}

// A sheet with no name attribute is skipped, and references are decoded. Names are listed in
// document order, not sheetId order.
TEST(XlsxWorkbook, SheetNamesInDocumentOrder) {
  base::Result<XmlEvents> ev = parse_xml_events(workbook_xml(
      R"(<sheet name="B &amp; C" sheetId="2"/><sheet sheetId="3"/><sheet name="A" sheetId="1"></sheet>)"));
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(workbook_sheet_names(*ev), (std::vector<std::string>{"B & C", "A"}));
}

// Matching is by exact qualified name, so "t" matches neither "x:t" nor "t2". The value is
// returned with references decoded, and an absent attribute gives nullopt.
TEST(XlsxAttributeValue, FirstExactQualifiedName) {
  base::Result<XmlEvents> ev = parse_xml_events(R"(<c x:t="a" t="s&amp;" t2="b"/>)");
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(attribute_value((*ev)[0], "t"), std::optional<std::string>("s&"));
  EXPECT_EQ(attribute_value((*ev)[0], "x:t"), std::optional<std::string>("a"));
  EXPECT_EQ(attribute_value((*ev)[0], "r"), std::nullopt);
}

}  // namespace
}  // namespace corvane::io
