/*
 * Checks the minimal DOCX writer. write_text_docx must produce a ZIP with three deflated members
 * whose texts are compared byte for byte with strings written out here. docx_document_part is
 * checked separately against a table of paragraph cases, each a DocxParagraph given as its text
 * and a page-break flag. The remaining tests check that writing is repeatable and that the output
 * opens again through open_docx with the expected text and no notes.
 */
#include "io/ooxml/docx_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/ooxml/docx.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {
namespace {

// Written out here by hand, not taken from the writer.
const std::string kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";
// The package relationships member, which holds one officeDocument relationship to
// word/document.xml. It is compared exactly, so any change in attribute order or spacing in the
// writer fails the test.
const std::string kRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";
// kHead and kTail bracket every expected document part. The body always closes with an empty
// sectPr, so even an empty paragraph list yields kHead + kTail.
const std::string kHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
const std::string kTail = "<w:sectPr/></w:body></w:document>";

// Writes the paragraphs and reads the bytes back into a ZipPackage. EXPECT_TRUE only records a
// write failure, so execution still reaches the value() calls below.
ZipPackage written(const std::vector<DocxParagraph>& paragraphs) {
  base::Result<std::string> bytes = write_text_docx(paragraphs);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return read_package(bytes.value()).value();
}

TEST(MinimalDocx, ThreeDeflatedMembersWithTheFixedTexts) {
  const ZipPackage p = written({});
  // Members must appear in this order: content types, package relationships, then the main
  // document.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.entries()[0].name, "[Content_Types].xml");
  EXPECT_EQ(p.entries()[1].name, "_rels/.rels");
  EXPECT_EQ(p.entries()[2].name, "word/document.xml");
  // stored == false means each member was deflated rather than stored.
  for (const ZipEntry& e : p.entries()) EXPECT_FALSE(e.stored) << e.name;
  // The sizes are checked apart from the contents, so a mismatch first shows up as a plain length.
  EXPECT_EQ(p.entries()[0].data().size(), 429u);
  EXPECT_EQ(p.entries()[1].data().size(), 297u);
  EXPECT_EQ(p.entries()[0].data(), kContentTypes);
  EXPECT_EQ(p.entries()[1].data(), kRels);
  // An empty list: the body holds only the section properties.
  EXPECT_EQ(p.entries()[2].data(), kHead + kTail);
}

// One row of the body table. name becomes the test-name suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P, and body is the expected markup between kHead and kTail.
struct ParagraphCase {
  const char* name;
  std::vector<DocxParagraph> paragraphs;
  std::string body;
};

class MinimalDocxBody : public ::testing::TestWithParam<ParagraphCase> {};

TEST_P(MinimalDocxBody, WritesTheParagraphs) {
  EXPECT_EQ(docx_document_part(GetParam().paragraphs), kHead + GetParam().body + kTail);
}

// The page-break run is placed before the text run in the same paragraph, as the
// page_break_then_text case shows.
const std::string kPageBreak = R"(<w:r><w:br w:type="page"/></w:r>)";

// Expected text run for already-escaped text. xml:space="preserve" is always present, so leading,
// trailing and doubled spaces survive.
std::string run(const std::string& escaped) {
  return R"(<w:r><w:t xml:space="preserve">)" + escaped + "</w:t></w:r>";
}

// Empty text gives a paragraph with no run at all. \r is written as &#13;, while tab and LF stay
// literal. In the controls case the literal is split after each hex escape because an escape like
// \x01 would otherwise absorb the following b or c as hex digits. NUL is appended as
// std::string(1, '\0') because a char literal would end there. The damaged byte sequence C3
// followed by "(" becomes U+FFFD while the "(" is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, MinimalDocxBody,
    ::testing::Values(
        ParagraphCase{"empty_text_gives_empty_paragraph", {{"", false}}, "<w:p></w:p>"},
        ParagraphCase{"page_break_only", {{"", true}}, "<w:p>" + kPageBreak + "</w:p>"},
        ParagraphCase{"page_break_then_text", {{"Pagina 2", true}}, "<w:p>" + kPageBreak + run("Pagina 2") + "</w:p>"},
        ParagraphCase{"spaces_kept", {{"  a  b  ", false}}, "<w:p>" + run("  a  b  ") + "</w:p>"},
        ParagraphCase{"markup_escaped", {{"A & B <C>", false}}, "<w:p>" + run("A &amp; B &lt;C&gt;") + "</w:p>"},
        ParagraphCase{"quotes_escaped", {{"l'\"atto\"", false}}, "<w:p>" + run("l&apos;&quot;atto&quot;") + "</w:p>"},
        ParagraphCase{"carriage_return_as_reference_tab_and_lf_kept", {{"a\rb\tc\nd", false}},
                      "<w:p>" + run("a&#13;b\tc\nd") + "</w:p>"},
        ParagraphCase{"non_ascii_kept", {{"Citt\u00E0 \u20AC", false}}, "<w:p>" + run("Citt\u00E0 \u20AC") + "</w:p>"},
        // Text from PDF pages can hold controls that XML 1.0 forbids; one
        // of them would make the whole file unreadable.
        ParagraphCase{"forbidden_controls_dropped", {{std::string("a\x01" "b\x0B\x0C" "c\x1F", 7) + "\uFFFE\uFFFF" + std::string(1, '\0') + "d", false}},
                      "<w:p>" + run("abcd") + "</w:p>"},
        ParagraphCase{"damaged_utf8_becomes_replacement_character", {{"a\xC3(b", false}},
                      "<w:p>" + run("a\uFFFD(b") + "</w:p>"},
        ParagraphCase{"several_in_order", {{"uno", false}, {"", false}, {"due", true}},
                      "<w:p>" + run("uno") + "</w:p><w:p></w:p><w:p>" + kPageBreak + run("due") + "</w:p>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two writes of the same paragraphs must give identical bytes.
TEST(MinimalDocx, SameParagraphsSameBytes) {
  const std::vector<DocxParagraph> paragraphs = {{"Mario & Anna", false}, {"fine", true}};
  EXPECT_EQ(write_text_docx(paragraphs).value(), write_text_docx(paragraphs).value());
}

// Round trip through the reader. The ampersand escaped on writing comes back decoded, and the
// second paragraph, which carries the page break, is preceded by an extra line break in the
// handler's text.
TEST(MinimalDocx, ReadsBackThroughTheDocxHandler) {
  const std::vector<DocxParagraph> paragraphs = {{"Gentile [PERSONA_1],", false}, {"a & b", true}};
  base::Result<DocxHandler> h = open_docx(write_text_docx(paragraphs).value());
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->text(), "Gentile [PERSONA_1],\n\na & b\n");
  EXPECT_TRUE(h->notes().empty());
}

}  // namespace
}  // namespace corvane::io
