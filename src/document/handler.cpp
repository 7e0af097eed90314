/*
 * Helpers that every document handler shares: the note listing sheet names, wiping extracted
 * output texts, and applying replacements in stable start order by copying the text between
 * accepted ones.
 */
#include "document/handler.h"

#include <algorithm>

#include "base/wipe.h"

namespace corvane::document {

// For names {"A", "B"} the note is the prefix plus "A, B."; an empty list gives the prefix plus
// ".".
std::string sheet_names_note(const std::vector<std::string>& names) {
  std::string note(kSheetNamesNote);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) note += ", ";
    note += names[i];
  }
  return note + ".";
}

void wipe(std::vector<OutputText>& texts) {
  for (OutputText& t : texts) {
    base::wipe(t.text);
    base::wipe(t.place);
  }
  texts.clear();
  // The slots beyond the size may keep the inline buffers of short texts
  // removed earlier; no object lives in them now.
  base::secure_zero(static_cast<void*>(texts.data()), texts.capacity() * sizeof(OutputText));
}

std::vector<Replacement> sorted_by_start(const std::vector<Replacement>& replacements) {
  std::vector<Replacement> sorted = replacements;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  return sorted;
}

std::string apply_replacements(std::string_view text,
                               const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const Replacement& r : sorted_by_start(replacements)) {
    // With spans [2,5) and [4,6), the second starts before pos 5 and is skipped.
    if (r.start < pos || r.end < r.start || r.end > text.size()) continue;
    out.append(text.substr(pos, r.start - pos));
    out.append(r.replacement);
    pos = r.end;
  }
  // The tail after the last applied replacement; with none applied, the whole text.
  out.append(text.substr(pos));
  return out;
}

}  // namespace corvane::document
