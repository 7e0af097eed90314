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

namespace corvane::io {

// Local attribute names (after the last ":") whose values are identifiers,
// styles or geometry and are left out, compared exactly and case-sensitively.
extern const std::array<std::string_view, 64> PACKAGE_TEXT_SKIPPED_ATTRIBUTES;

// Per member whose ASCII-lower-cased name ends in ".xml" or ".rels", in package
// order: one string per kept non-empty attribute value and per comment,
// processing instruction, declaration or document type, in document order,
// then one string with all its character data (also when empty). Fails with
// the message of read_package or of parse_xml_events.
base::Result<std::vector<std::string>> package_texts(std::string_view package_bytes);

// The `output_texts` operation shared by the DOCX, XLSX and ODF handlers (and
// the PDF handler's DOCX output): package_texts of the produced bytes.
inline base::Result<std::vector<std::string>> package_output_texts(std::string_view bytes) {
  return package_texts(bytes);
}

}  // namespace corvane::io
