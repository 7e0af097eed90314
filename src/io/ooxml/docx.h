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
#include "io/xmlzip/xml.h"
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

// The cleaning steps of open_docx, in its order.

// What the cleaning of the story parts counts, for the notes.
struct DocxCounts {
  std::size_t revisions = 0;    // revision elements removed (styles and numbering too)
  std::size_t alt_texts = 0;    // picture descriptions and titles emptied
  std::size_t controls = 0;     // content-control tags and aliases emptied
  std::size_t local_paths = 0;  // local folders of the document removed
};

// One story part cleaned: revisions accepted, the alternative texts of
// pictures (VML ones too), the names of content controls and the editors of
// protected ranges emptied, the local folder removed; counted in `counts`.
XmlEvents clean_story_part(XmlEvents events, DocxCounts& counts);

// The story parts read in reading order (the main part first, then the
// others by name), each cleaned, into one logical text with a blank line
// between parts. Fails with the XML message, the refusal of a part written
// with another prefix, or "il file non è un documento Word (DOCX)" when the
// main part holds no element.
struct DocxStories {
  std::vector<XmlPart> parts;
  LogicalText logical;
  DocxCounts counts;
};
[[nodiscard]] base::Result<DocxStories> read_story_parts(const ZipPackage& package);

// The formatting-change records (with their authors) of word/styles.xml and
// word/numbering.xml removed: how many. A part without one stays as it was.
[[nodiscard]] base::Result<std::size_t> accept_style_revisions(ZipPackage& package);

// The comment parts and the people list reduced to their roots: how many
// comments word/comments.xml held.
[[nodiscard]] base::Result<std::size_t> remove_comments(ZipPackage& package);

// word/settings.xml without its document variables, attached template and
// local folder: whether the first two were there, and how many local folders.
struct DocxSettingsScrub {
  bool variables = false;
  std::size_t local_paths = 0;
};
[[nodiscard]] base::Result<DocxSettingsScrub> scrub_settings(ZipPackage& package);

// Reads and cleans a DOCX. Fails with the archive or XML message,
// "il file non è un documento Word (DOCX)" without word/document.xml, or
// the refusal of a story part whose elements are not written with the "w"
// prefix (their text could not be read, so nothing would be anonymized).
[[nodiscard]] base::Result<DocxHandler> open_docx(std::string_view bytes, DocxLimits limits = {});

}  // namespace corvane::io
