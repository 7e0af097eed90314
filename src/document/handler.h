// The one interface through which the engine reaches an opened document:
// its output format, the text to analyse, writing a new file with
// replacements applied, reading texts back out of such a file (for the leak
// check) and the notes gathered at open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::document {

// One stretch of the handler's text to replace: UTF-8 byte offsets into
// `DocumentHandler::text()`, end exclusive. The text put there is a view:
// a large document has hundreds of thousands of places sharing a few
// thousand placeholders, so whoever builds the list keeps each text once,
// and for as long as the list is used.
struct Replacement {
  std::string_view replacement;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// One text a reader of a produced file finds in it, with where it stands.
struct OutputText {
  std::string text;
  // Where the text stands, in Italian for the user who has to look there:
  // "pagina 3", "word/document.xml (segnalibro)", "xl/workbook.xml (nome
  // del foglio)". Built from the file's own structure, never from its text.
  std::string place;
  // The text is a reading of the reviewed document text (a page, the
  // character data of a part the handler reads): the occurrences that the
  // masked text still shows are expected here, and only a surplus over them
  // is a leak. Everything else (names, attributes, metadata, pictures) is
  // outside the reviewed text, and any occurrence there is one.
  bool reviewed = false;
  friend bool operator==(const OutputText&, const OutputText&) = default;
};

// Zeroes every text and place of the list over their whole capacity, then
// empties it.
void wipe(std::vector<OutputText>& texts);

// The output choice for PDF and image input.
enum class OutputMode : std::uint8_t { Docx = 0, RedactedPdf = 1, Text = 2 };

class DocumentHandler {
 public:
  virtual ~DocumentHandler() = default;

  // Short name of the format write_output produces ("txt", "docx", ...).
  virtual std::string_view format() const = 0;
  // The text the engine analyses and masks; fixed at open.
  virtual std::string_view text() const = 0;
  // A new file with the replacements applied (any order; taken by ascending
  // start, stable). Never changes the handler.
  virtual base::Result<std::string> write_output(
      const std::vector<Replacement>& replacements) const = 0;
  // Every text a reader of a produced file could find in it, each with its
  // place.
  virtual base::Result<std::vector<OutputText>> output_texts(std::string_view bytes) const = 0;
  // A copy of the Italian notes gathered at open.
  virtual std::vector<std::string> notes() const = 0;
};

using HandlerPtr = std::unique_ptr<DocumentHandler>;

// The note in which a spreadsheet lists the names of its sheets, which the
// output keeps as they are: this start, the names joined by ", ", and ".".
// It is the one note that repeats the document's own text, so a report
// about the output shows the number of names instead.
inline constexpr std::string_view kSheetNamesNote =
    "Nomi dei fogli (non modificati, verifica che non contengano dati personali): ";
std::string sheet_names_note(const std::vector<std::string>& names);

// The replacements ordered by start with a stable sort (equal starts keep
// their list order): the order every handler applies them in.
std::vector<Replacement> sorted_by_start(const std::vector<Replacement>& replacements);

// The replacements applied to `text` in that order; one that starts inside
// an earlier one, is reversed or ends past the text is left out.
std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements);

}  // namespace corvane::document
