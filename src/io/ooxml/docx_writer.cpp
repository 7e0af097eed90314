/*
 * Builds a minimal Word package from plain paragraphs. docx_document_part writes the document
 * part, one paragraph element each, escaping its text. write_text_docx puts that part beside the
 * fixed content-types and relationships members in a new archive. Text that is plain ASCII with
 * nothing to escape is copied directly. Any other text is first cleaned of characters XML forbids,
 * then escaped.
 */
#include "io/ooxml/docx_writer.h"

#include "base/unicode.h"
#include "io/xmlzip/logical.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

// Sets defaults for .rels and .xml members and overrides the type of the main part, the one part
// whose type a reader must know.
const std::string_view kMinimalContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

// The single package relationship points a reader to word/document.xml as the main document.
const std::string_view kMinimalRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

namespace {

// Binds the w prefix on the root, the form open_docx requires of story parts, so this output can
// be opened again.
constexpr std::string_view kDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:body>";
constexpr std::string_view kDocumentTail = "<w:sectPr/></w:body></w:document>";

bool allowed_in_xml(char32_t c) {
  // Among control characters XML 1.0 allows only tab, LF and CR. U+FFFE and U+FFFF are the two
  // other code points excluded here.
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

// True when the text can be copied as it is: ASCII with nothing to escape.
bool plain(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A CR byte also fails this check, so it takes the slow path, where escape_text writes it as a
    // reference.
    if (c < 0x20 && c != '\t' && c != '\n') return false;
    if (c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') return false;
  }
  return true;
}

// The text with the characters XML 1.0 forbids dropped and damaged UTF-8
// as U+FFFD (decode_utf8 gives U+FFFD for a damaged sequence: written as
// the character, not as the damaged bytes).
std::string xml_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const base::Utf8Char ch = base::decode_utf8(text, i);
    // A zero length would stop the loop from advancing, so at least one byte is always consumed.
    const std::size_t len = ch.len == 0 ? 1 : ch.len;
    // A lone 0xC3 byte decodes to U+FFFD and is written as that character's encoding, never copied
    // as the damaged byte.
    if (ch.cp == 0xFFFD) {
      base::append_utf8(out, ch.cp);
    } else if (allowed_in_xml(ch.cp)) {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

void append_escaped(std::string& out, std::string_view text) {
  if (plain(text)) {
    out += text;
  } else {
    out += escape_text(xml_characters(text));
  }
}

}  // namespace

std::string docx_document_part(const std::vector<DocxParagraph>& paragraphs) {
  std::size_t size = kDocumentHead.size() + kDocumentTail.size();
  // The most markup a paragraph gets is 86 bytes: page break, run and paragraph tags. The figure
  // only sets reserve, so a wrong guess costs at most a reallocation.
  for (const DocxParagraph& p : paragraphs) size += p.text.size() + 96;
  std::string out;
  out.reserve(size);
  out += kDocumentHead;
  for (const DocxParagraph& p : paragraphs) {
    out += "<w:p>";
    if (p.page_break_before) out += "<w:r><w:br w:type=\"page\"/></w:r>";
    // An empty paragraph still writes its w:p, keeping a blank line. xml:space="preserve" keeps
    // leading and trailing spaces of the text.
    if (!p.text.empty()) {
      out += "<w:r><w:t xml:space=\"preserve\">";
      append_escaped(out, p.text);
      out += "</w:t></w:r>";
    }
    out += "</w:p>";
  }
  out += kDocumentTail;
  return out;
}

base::Result<std::string> write_text_docx(const std::vector<DocxParagraph>& paragraphs) {
  ZipPackage package;
  package.put("[Content_Types].xml", std::string(kMinimalContentTypes));
  package.put("_rels/.rels", std::string(kMinimalRels));
  package.put("word/document.xml", docx_document_part(paragraphs));
  return write_package(package);
}

}  // namespace corvane::io
