// Excel workbooks (XLSX). At open the package loses its metadata, the text of
// cell comments and threaded comments, the people list and the string items
// of pivot caches; the text of every worksheet (formulas, values, inline and
// shared strings, page headers and footers) becomes one logical text with a
// tab after each cell, a line feed after each row and a blank line between
// worksheets. Writing applies the replacements to the runs and turns every
// number, date or untyped cell whose value changed into a text cell, so the
// placeholder is a valid cell content.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A run that holds the value ("v") of a number, date or untyped cell.
struct ValueCell {
  std::size_t part = 0;        // index into XlsxHandler::parts()
  std::size_t run = 0;         // index into that part's runs
  std::size_t cell_event = 0;  // Start event of the cell element "c"
  bool has_formula = false;    // the cell holds an "f" element
  friend bool operator==(const ValueCell&, const ValueCell&) = default;
};

// "xl/sharedStrings.xml" read for lookup: its runs (the "t" text outside
// phonetic readings) and, per "si" in document order, the indices of the
// runs that make up that string.
struct SharedStrings {
  std::vector<TextRun> runs;
  std::vector<std::vector<std::size_t>> table;
};

// A member at least 19 bytes long that begins with "xl/worksheets/sheet" and
// ends with ".xml".
bool is_worksheet_part(std::string_view name);

// The number of a worksheet member: the leading "xl/worksheets/sheet" and the
// trailing ".xml" removed (each as often as it repeats), the rest read as an
// unsigned 32-bit decimal with an optional "+"; anything else gives
// 4294967295, so such names sort last.
std::uint32_t sheet_number(std::string_view name);

// Reads one worksheet's text into `logical` and returns its runs (part
// index `part`); the value runs of number, date and untyped cells are listed
// in `value_cells`. Nothing when a shared string would take the text past
// `max_text` bytes: a short cell can show a long string, so a small part can
// stand for a text many times its size.
std::optional<std::vector<TextRun>> read_worksheet(const XmlEvents& events, std::size_t part,
                                                   const SharedStrings* shared, std::size_t max_text,
                                                   LogicalText& logical, std::vector<ValueCell>& value_cells);

// The parts of a workbook that keep what a reader does not see, as
// open_xlsx cleans them: cell comments (xl/comments*.xml), threaded comments
// and the people list (anything under xl/threadedComments/ and xl/persons/),
// pivot caches, drawings and external links (*.xml under xl/pivotCache/,
// xl/drawings/, xl/externalLinks/); names compared ignoring ASCII case.
enum class HiddenPart { Comments, ThreadedComments, Persons, PivotCache, Drawing, ExternalLink };
inline constexpr std::size_t kHiddenPartKinds = 6;
std::optional<HiddenPart> hidden_workbook_part(std::string_view name);

// One such part cleaned: comments lose their authors and text (counted by
// comment), threaded comments their text, people their names and
// identities, pivot caches their string items (counted), drawings the
// descriptions and titles of pictures (counted), external links their cached
// cells (counted).
XmlEdit clean_hidden_part(HiddenPart kind, XmlEvents events);

// The runs and the string table of the shared-strings part. Adds nothing to
// any logical text.
SharedStrings read_shared_strings(const XmlEvents& events);

// The "name" of every "sheet" element of "xl/workbook.xml", in document order.
std::vector<std::string> workbook_sheet_names(const XmlEvents& events);

// One opened workbook. Never changes once built; write_output works on copies
// of the parts and of the package.
class XlsxHandler final : public PackageHandler {
 public:
  XlsxHandler(ZipPackage package, std::vector<XmlPart> parts, LogicalText logical,
              std::vector<ValueCell> value_cells, std::vector<std::string> notes)
      : PackageHandler(std::move(package), std::move(parts), std::move(logical), std::move(notes)),
        value_cells_(std::move(value_cells)) {}

  std::string_view format() const override { return "xlsx"; }
  // The workbook with the replacements applied to worksheets and shared
  // strings; changed number, date and untyped cells become inline strings
  // (with a formula: type "str"). Fails with the message of apply_to_runs,
  // of clear_link_targets or of the ZIP writer.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override;
  // package_texts of the produced bytes.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override;

  // parts(): "xl/sharedStrings.xml" first when present, then the worksheets
  // in reading order.
  const std::vector<ValueCell>& value_cells() const { return value_cells_; }

 private:
  std::vector<ValueCell> value_cells_;
};

// Reading limits. Shared strings are the one place where the text can grow
// far beyond the package: every cell that shows a string repeats it.
inline constexpr std::size_t kXlsxMaxText = 1'073'741'824;  // bytes, 1 GiB

struct XlsxLimits {
  ZipLimits zip{.max_markup_size = kXmlMaxBytes};
  std::size_t max_text = kXlsxMaxText;
};

// Reads and cleans a workbook. Fails with the ZIP reader's or XML parser's
// message, with "il file non è una cartella di lavoro Excel (XLSX)" when
// "xl/workbook.xml" is missing, with "cartella di lavoro senza fogli" when no
// worksheet part is present, or with "cartella di lavoro troppo grande: il
// testo dei fogli supera {} byte" when shared strings would take the text
// past the limit.
base::Result<XlsxHandler> open_xlsx(std::string_view bytes, XlsxLimits limits = {});

}  // namespace corvane::io
