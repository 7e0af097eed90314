// The anonymization report the user saves beside the output: a plain
// Italian text with the date, the engine's version, where the output came
// from and what it is (extension, size, SHA-256), the mode, the counts of
// the review overall and per kind, and the output's notes. It holds no text
// taken from the document: the note that lists the sheets' names (a sheet
// may be called after a person, in any spelling) gives their number
// instead, and every occurrence of any finding's text that is left, folded
// and as a whole word, becomes the finding's kind in brackets.
#pragma once

#include <ctime>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "ffi/std_types.h"

namespace corvane::ffi {

struct ReportInput {
  std::string_view source_label;  // "testo", or the input's extension ("pdf:redacted")
  std::string_view out_ext;       // extension of the produced file
  std::string_view out_bytes;     // the produced file
  const std::vector<FindingDto>& findings;  // as reviewed
  std::string_view mode;                    // the mode word of the anonymization
  const std::vector<base::Secret>& notes;   // the output's notes
};

// The report as of `now` (shown in local time).
ReportDto build_report(const ReportInput& input, std::time_t now);

}  // namespace corvane::ffi
