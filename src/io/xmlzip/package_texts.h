// The texts of a produced ZIP package that the leak check searches for
// original values left behind: every member's name; per member that is XML
// (any extension), the attribute values that can carry user text, the
// content of comments, processing instructions, declarations and document
// types, and all the character data; per member that is not (HTML chunks,
// plain-text parts, binary objects), every run of text in its bytes, as
// UTF-8 and as UTF-16LE; per PNG, JPEG or GIF picture, the texts of its
// metadata (its pixels are passed over). Each text comes with its place.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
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
// text per kept non-empty attribute value and per non-empty comment,
// processing instruction, declaration or document type, in document order,
// then one text with all its character data (also when empty). Places name
// `member` and what the text is ("word/document.xml (segnalibro)"); with an
// empty `member` only what it is ("attributo «Nome»", "testo"). The
// character data is marked reviewed when `reviewed` is true.
void append_markup_texts(const XmlEvents& events, MarkupTextRules rules, std::string_view member,
                         bool reviewed, std::vector<document::OutputText>& texts);

// Per member in package order: its name, then for a member named ".xml" or
// ".rels" (any case) append_markup_texts with layout attributes left out;
// a PNG, JPEG or GIF picture (by its bytes, whatever its name) gives the
// texts of its metadata, or every run of text in it when its structure
// cannot be walked; any other member is read as markup when it parses as
// XML, else as the runs of at least three printable characters of its
// bytes (UTF-8 and UTF-16LE). The character data of the members named in
// `reviewed_members` (the parts whose text the handler reads) is marked
// reviewed. Fails with the message of read_package, or of parse_xml_events
// for an ".xml" or ".rels" member.
base::Result<std::vector<document::OutputText>> package_texts(
    std::string_view package_bytes, const std::vector<std::string>& reviewed_members = {});

// package_texts of produced bytes, plus a percent-decoded copy of every text
// that holds a %XX escape, so that an escaped original is found too. Fails
// with the message of package_texts.
base::Result<std::vector<document::OutputText>> package_texts_with_decoded_escapes(
    std::string_view bytes, const std::vector<std::string>& reviewed_members);

}  // namespace corvane::io
