#include "document/handler.h"

#include <algorithm>

namespace corvane::document {

std::string sheet_names_note(const std::vector<std::string>& names) {
  std::string note(kSheetNamesNote);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) note += ", ";
    note += names[i];
  }
  return note + ".";
}

std::vector<Replacement> sorted_by_start(const std::vector<Replacement>& replacements) {
  std::vector<Replacement> sorted = replacements;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  return sorted;
}

}  // namespace corvane::document
