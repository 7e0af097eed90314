// The texts of a produced ZIP package of XML members that the leak check
// searches for original values left behind: per XML or relationships member,
// the attribute values that can carry user text, the content of comments,
// processing instructions, declarations and document types, and all the
// character data.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/xmlzip/xml.h"

namespace corvane::io {

// Local attribute names (after the last ":") whose values are identifiers,
// styles or geometry and are left out, compared exactly and case-sensitively.
extern const std::array<std::string_view, 64> PACKAGE_TEXT_SKIPPED_ATTRIBUTES;

// How append_markup_texts reads one XML document.
struct MarkupTextRules {
  // Leave out the attributes named in PACKAGE_TEXT_SKIPPED_ATTRIBUTES.
  bool skip_layout_attributes = false;
  // A line feed after each stretch of character data (CDATA sections
  // excepted), as the plain XML handler's text puts each on a line of its own.
  bool line_after_text = false;
};

// Appends the texts of one XML document that a reader of the file finds: one
// string per kept non-empty attribute value and per non-empty comment,
// processing instruction, declaration or document type, in document order,
// then one string with all its character data (also when empty).
void append_markup_texts(const XmlEvents& events, MarkupTextRules rules,
                         std::vector<std::string>& texts);

// Per member whose ASCII-lower-cased name ends in ".xml" or ".rels", in package
// order: its append_markup_texts, layout attributes left out. Fails with the
// message of read_package or of parse_xml_events.
base::Result<std::vector<std::string>> package_texts(std::string_view package_bytes);

// The `output_texts` operation shared by the DOCX, XLSX and ODF handlers (and
// the PDF handler's DOCX output): package_texts of the produced bytes.
inline base::Result<std::vector<std::string>> package_output_texts(std::string_view bytes) {
  return package_texts(bytes);
}

// package_output_texts of produced bytes, plus a percent-decoded copy of
// every text that holds a %XX escape, so that an escaped original is found
// too. Fails with the message of package_output_texts.
base::Result<std::vector<std::string>> package_texts_with_decoded_escapes(std::string_view bytes);

}  // namespace corvane::io
