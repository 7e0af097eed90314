// The minimal Word document written for PDF and image input: one document
// part with one run of text per paragraph and optional page breaks, plus the
// two package parts every reader needs. No styles, settings or metadata, so
// nothing but the given text can carry personal data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::io {

struct DocxParagraph {
  std::string text;  // UTF-8, without markup
  bool page_break_before = false;
};

// The fixed members of every minimal DOCX, byte for byte.
extern const std::string_view kMinimalContentTypes;  // [Content_Types].xml, 429 bytes
extern const std::string_view kMinimalRels;          // _rels/.rels, 297 bytes

// The document part for the paragraphs. Text is escaped (& < > " ' and CR
// as references); characters XML 1.0 forbids (controls other than tab, LF
// and CR, U+FFFE, U+FFFF) are dropped and damaged UTF-8 becomes U+FFFD, so
// text taken from PDF pages cannot make the file unreadable.
std::string docx_document_part(const std::vector<DocxParagraph>& paragraphs);

// The three members deflated into a new archive, or the ZIP writer's message.
[[nodiscard]] base::Result<std::string> write_text_docx(const std::vector<DocxParagraph>& paragraphs);

}  // namespace corvane::io
