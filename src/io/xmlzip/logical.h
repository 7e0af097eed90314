// The logical text of XML parts: the readable text of one or more event lists
// joined into the one UTF-8 string the engine analyses, with segments telling
// which stretches came from character data (runs, rewritable in place) and
// which the reader added (literals: paragraph ends, tabs, labels), and the
// rewriting of runs from the engine's byte-offset replacements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/xmlzip/xml.h"

namespace corvane::io {

enum class SegmentKind : std::uint8_t { Run, Literal };

// One stretch [start, end) of LogicalText::text.
struct TextSegment {
  SegmentKind kind = SegmentKind::Literal;
  std::size_t part = 0;  // runs only: index into the caller's parts
  std::size_t run = 0;   // runs only: index into that part's runs
  std::size_t start = 0;
  std::size_t end = 0;
};

// Starts empty and only grows; segments are adjacent and cover `text`.
struct LogicalText {
  std::string text;
  std::vector<TextSegment> segments;
};

// Consecutive Text / GeneralRef events where the policy admits text.
struct TextRun {
  std::optional<std::size_t> parent;  // Start event of the innermost open element
  std::string text;                   // decoded text, rewritten by apply_to_runs; empty where
                                      // a handler keeps it only in the logical text
  std::size_t first = 0;              // first Text / GeneralRef event of the run
  std::size_t last = 0;               // last one
};

// One XML member as a handler keeps it for writing.
struct XmlPart {
  std::string name;
  XmlEvents events;
  std::vector<TextRun> runs;
};

// Open element names, outermost first (views into the events being read).
using OpenElements = std::span<const std::string_view>;

// The policy of one format for collect_logical_text.
class TextRules {
 public:
  virtual ~TextRules() = default;
  // Whether character data here belongs to the logical text.
  virtual bool is_text_parent(OpenElements open) const = 0;
  // Literal appended when element `name` ends (`open`: elements around it).
  virtual std::optional<std::string> end_separator(std::string_view name,
                                                   OpenElements open) const = 0;
  // Literal appended for an empty-element tag.
  virtual std::optional<std::string> empty_element_text(const XmlEvent& tag,
                                                        OpenElements open) const = 0;
};

// Appends text and a run segment (also when the text is empty).
void push_run(LogicalText& logical, std::size_t part, std::size_t run, std::string_view text);

// Appends text and a literal segment; an empty text adds nothing.
void push_literal(LogicalText& logical, std::string_view text);

// Appends the readable text of one part and returns its runs, numbered from 0.
std::vector<TextRun> collect_logical_text(const XmlEvents& events, const TextRules& rules,
                                          std::size_t part, LogicalText& logical);

// Escapes new character data: & < > " ' as the predefined references, CR as
// "&#13;".
std::string escape_text(std::string_view text);

// Applies the replacements (offsets into `logical.text`) to the runs and
// events of `parts`, in place. All are checked first: a bad one fails with
// "sostituzione fuori dal testo del documento" and nothing changes. When
// `text_element` is given (DOCX "w:t", XLSX "t"), a rewritten run's parent of
// that name gains xml:space="preserve" if it lacks it. Returns the number of
// runs rewritten.
base::Result<std::size_t> apply_to_runs(std::vector<XmlPart>& parts, const LogicalText& logical,
                                        const std::vector<document::Replacement>& replacements,
                                        std::optional<std::string_view> text_element);

// The XML of parts[part] with the replacements applied as apply_to_runs
// applies them, written as it is built: the parts stay as read and no
// rewritten copy of them is made. The runs' texts are read from their
// segments of the logical text, so runs need not hold them. Fails as
// apply_to_runs (every part's replacements checked), and with "testo del
// documento non coerente con le sue parti" for a part that does not exist.
base::Result<std::string> write_with_replacements(std::span<const XmlPart> parts, std::size_t part,
                                                  const LogicalText& logical,
                                                  const std::vector<document::Replacement>& replacements,
                                                  std::optional<std::string_view> text_element);

}  // namespace corvane::io
