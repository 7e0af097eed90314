#include "document/handler.h"

#include <algorithm>

namespace corvane::document {

std::vector<Replacement> sorted_by_start(const std::vector<Replacement>& replacements) {
  std::vector<Replacement> sorted = replacements;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  return sorted;
}

}  // namespace corvane::document
