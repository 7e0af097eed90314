// The texts of a produced ZIP package that the leak check searches for
// original values left behind: every member's name; per member that is XML
// (any extension), the attribute values that can carry user text, the
// content of comments, processing instructions, declarations and document
// types, and all the character data; per member that is not (HTML chunks,
// plain-text parts, binary objects), every run of text in its bytes, as
// UTF-8 and as UTF-16LE. Only PNG, JPEG and GIF pictures are passed over.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/xmlzip/xml.h"

namespace corvane::io {

// Local attribute names (after the last ":") whose values can only be
// layout (identifiers, measures, colours, enumerations, font faces, style
// references) and are left out, compared exactly and case-sensitively.
inline constexpr std::size_t PACKAGE_TEXT_SKIPPED_COUNT = 69;
extern const std::array<std::string_view, PACKAGE_TEXT_SKIPPED_COUNT> PACKAGE_TEXT_SKIPPED_ATTRIBUTES;

// How append_markup_texts reads one XML document.
struct MarkupTextRules {
  // Leave out the layout attributes: those named in
  // PACKAGE_TEXT_SKIPPED_ATTRIBUTES, those of font and built-in style
  // declarations, the names of style definitions and settings, and values
  // of a format's own vocabulary ("none", "-0.25in", "#FF0000") outside the
  // attributes that hold text (names, titles, descriptions, links).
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

// Per member in package order: its name, then for a member named ".xml" or
// ".rels" (any case) append_markup_texts with layout attributes left out;
// any other member is read the same way when it parses as XML, else as the
// runs of at least three printable characters of its bytes (UTF-8 and
// UTF-16LE). Fails with the message of read_package, or of
// parse_xml_events for an ".xml" or ".rels" member.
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
