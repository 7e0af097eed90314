// OpenDocument text documents (ODT) and spreadsheets (ODS). At open the
// package loses what can carry personal data unseen: tracked changes with
// their deleted text, annotations, titles and descriptions of drawings, link
// targets that point at an address or a local path, the document metadata and
// the first-page thumbnail; pictures, embedded objects and macros are
// reported. The text of "content.xml" and "styles.xml" becomes one logical
// text. Writing applies the replacements to copies, turns spreadsheet cells
// whose displayed text changed into text cells (so no stored value keeps the
// original) and blanks link targets that still hold a replaced value.
#pragma once

#include <cstddef>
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

// The most spaces one text:s element stands for; a larger count is cut here.
inline constexpr std::size_t kOdfMaxSpaces = 1000;

// What the user reads of an OpenDocument part: character data inside a
// text:p or text:h at any depth; a line feed after a paragraph or heading,
// a space instead when it stands in a table cell; a tab after each cell and a
// line feed after each row; text:line-break, text:tab and text:s (its
// text:c count, 1 when missing or unreadable, at most kOdfMaxSpaces).
class OdfTextRules final : public TextRules {
 public:
  bool is_text_parent(OpenElements open) const override;
  std::optional<std::string> end_separator(std::string_view name,
                                           OpenElements open) const override;
  std::optional<std::string> empty_element_text(const XmlEvent& tag,
                                                OpenElements open) const override;
};

// The number of spaces a text:s element stands for (see OdfTextRules).
std::size_t odf_space_count(XmlEventView tag);

// A table:table-cell start tag rewritten as a text cell: the office value
// attributes (value, currency, date, time, boolean, string) removed, both
// value-type attributes set to "string", every other attribute kept as
// written and in its place. No attribute is added.
XmlEvent as_string_cell(XmlEventView cell);

// One opened document. Never changes once built; write_output works on copies
// of the parts and of the package.
class OdfHandler final : public PackageHandler {
 public:
  OdfHandler(ZipPackage package, std::vector<XmlPart> parts, LogicalText logical,
             std::vector<std::string> notes, bool is_spreadsheet)
      : PackageHandler(std::move(package), std::move(parts), std::move(logical), std::move(notes)),
        is_spreadsheet_(is_spreadsheet) {}

  // "ods" for a spreadsheet, else "odt": the mimetype decides, not the
  // extension the file was given.
  std::string_view format() const override { return is_spreadsheet_ ? "ods" : "odt"; }
  // The document with the replacements applied; in a spreadsheet every cell
  // whose text changed becomes a text cell; link targets that hold a
  // replaced value become "about:blank". Fails with the message of
  // apply_to_runs or of the ZIP writer.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override;
  // package_texts of the produced bytes, plus a decoded copy of every text
  // with %XX escapes, so that an escaped original is found too.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override;

  // parts(): "content.xml" first, then "styles.xml", each when present.
  bool is_spreadsheet() const { return is_spreadsheet_; }

 private:
  bool is_spreadsheet_ = false;
};

// Reading limits: those of the package.
struct OdfLimits {
  ZipLimits zip{.max_markup_size = kXmlMaxBytes};
};

// Reads and cleans an ODT or ODS. Fails with the ZIP reader's or XML
// parser's message, with "il file non è un documento OpenDocument di testo
// (ODT) o foglio di calcolo (ODS)" when the mimetype is missing or names
// another type, with "documento OpenDocument senza contenuto" when neither
// "content.xml" nor "styles.xml" is present, or with a refusal when a text
// part binds the office, text or table namespace to another prefix (its
// text could not be read, so nothing would be anonymized).
[[nodiscard]] base::Result<OdfHandler> open_odf(std::string_view bytes, OdfLimits limits = {});

}  // namespace corvane::io
