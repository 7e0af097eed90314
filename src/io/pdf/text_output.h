// The masked text of a PDF and the two outputs made from it alone: plain
// text, and the paragraphs of the editable DOCX rebuilt from the page lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/handler.h"
#include "io/ooxml/docx_writer.h"

namespace corvane::io {

// Paragraphs of the masked text: pages at every "\n\n", lines at "\n";
// a line continues the paragraph when the paragraph does not end in
// ": ; . ! ?" and the line starts with a lower-case letter (a hyphen at
// the end is then undone); blank lines are skipped; the first paragraph of
// every page after the first starts on a new page.
std::vector<DocxParagraph> reflow_paragraphs(std::string_view masked);

}  // namespace corvane::io
