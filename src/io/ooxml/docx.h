// Word documents (DOCX): the text of every story part (body, headers,
// footers, notes, glossary) read into one logical text with tracked changes
// accepted, and all hidden content that can carry personal data (comments,
// revision authors, alternative texts, content-control names, document
// variables, the attached template, document properties, thumbnails, local
// paths) removed when the document is opened. Writing puts the replacements
// back into the runs of a copy, so the opened document never changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/xmlzip/logical.h"
#include "io/xmlzip/package_handler.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

// What the user reads of a story part: w:t and w:instrText content, a line
// feed after each paragraph, w:br / w:cr as line feeds, a w:tab inside a run
// as a tab, w:noBreakHyphen as "-".
class DocxTextRules final : public TextRules {
 public:
  bool is_text_parent(OpenElements open) const override;
  std::optional<std::string> end_separator(std::string_view name,
                                           OpenElements open) const override;
  std::optional<std::string> empty_element_text(const XmlEvent& tag,
                                                OpenElements open) const override;
};

// The story parts of a package in package order: word/document.xml,
// word/glossary/document.xml, and word/ members without a further folder
// that are footnotes.xml, endnotes.xml or header*.xml / footer*.xml.
std::vector<std::string> docx_story_parts(const ZipPackage& package);

class DocxHandler final : public PackageHandler {
 public:
  DocxHandler(ZipPackage package, std::vector<XmlPart> parts, LogicalText logical,
              std::vector<std::string> notes)
      : PackageHandler(std::move(package), std::move(parts), std::move(logical), std::move(notes)) {}

  std::string_view format() const override { return "docx"; }
  // Applies the replacements to copies of the story parts ("w:t" gains
  // xml:space where needed), blanks external links that hold a replaced value
  // and writes a new package. Fails with the run rewriter's message.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override;
  // The package texts of the output, plus a percent-decoded copy of every
  // escaped link target, so that an escaped original is counted too.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override;
};

// Reading limits: those of the package.
struct DocxLimits {
  ZipLimits zip{.max_markup_size = kXmlMaxBytes};
};

// Reads and cleans a DOCX. Fails with the archive or XML message,
// "il file non è un documento Word (DOCX)" without word/document.xml, or
// the refusal of a story part whose elements are not written with the "w"
// prefix (their text could not be read, so nothing would be anonymised).
[[nodiscard]] base::Result<DocxHandler> open_docx(std::string_view bytes, DocxLimits limits = {});

}  // namespace corvane::io
