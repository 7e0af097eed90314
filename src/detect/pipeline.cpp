#include "detect/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "detect/crf.h"
#include "detect/crosscheck.h"
#include "detect/dictionary.h"

namespace corvane::detect {
namespace {

// The priority of resolve_overlaps: higher score (a NaN lowest of all, equal
// to other NaNs), then longer span, then smaller start.
float rank_score(float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; }

bool higher_priority(const Finding& a, const Finding& b) {
  const float sa = rank_score(a.score);
  const float sb = rank_score(b.score);
  if (sa > sb) return true;
  if (sb > sa) return false;
  const auto la = a.end - a.start;
  const auto lb = b.end - b.start;
  if (la != lb) return la > lb;
  return a.start < b.start;
}

// The kept spans: non-empty ones never overlap one another, so they are
// ordered by start and by end alike; empty ones are kept apart by position.
class KeptSpans {
 public:
  // Two spans overlap when each starts before the other ends.
  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    // Only the non-empty span that starts last before `end` can reach past
    // `start` (for an empty query: the one that starts last before it).
    const auto it = spans_.lower_bound(end);
    if (it != spans_.begin() && std::prev(it)->second > start) return true;
    // An empty kept span overlaps a query that holds it strictly inside.
    const auto e = empties_.upper_bound(start);
    return e != empties_.end() && *e < end;
  }
  void insert(std::uint64_t start, std::uint64_t end) {
    if (start < end) {
      spans_.emplace(start, end);
    } else {
      empties_.insert(start);
    }
  }

 private:
  std::map<std::uint64_t, std::uint64_t> spans_;
  std::set<std::uint64_t> empties_;
};

}  // namespace

std::vector<Finding> resolve_overlaps_indexed(std::vector<Finding> findings) {
  if (findings.size() < 2) return findings;
  std::stable_sort(findings.begin(), findings.end(), higher_priority);
  std::vector<Finding> kept;
  kept.reserve(findings.size());
  KeptSpans spans;
  for (Finding& f : findings) {
    if (spans.overlaps(f.start, f.end)) continue;
    spans.insert(f.start, f.end);
    kept.push_back(std::move(f));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Finding& a, const Finding& b) { return a.start < b.start; });
  return kept;
}

std::vector<Finding> detect_candidates(const Detector& detector, std::string_view text) {
  std::vector<Finding> found;
  detect_patterns(detector.patterns, text, found);
  apply_context_rules(detector.context_rules, text, found);

  // The cross-check reads only the codes the validator accepted, taken before
  // any later stage adds to the list; it is called with an empty list too.
  std::vector<const Finding*> strong_cf;
  for (const Finding& f : found) {
    if (f.kind == EntityKind::Cf && f.score >= 0.9f) strong_cf.push_back(&f);
  }
  std::vector<Finding> persons = crosscheck_cf_names(text, strong_cf);
  strong_cf.clear();  // the pointers die with the next append
  found.insert(found.end(), std::make_move_iterator(persons.begin()),
               std::make_move_iterator(persons.end()));

  std::vector<Finding> names = detect_dictionary_names(text);
  found.insert(found.end(), std::make_move_iterator(names.begin()),
               std::make_move_iterator(names.end()));

  if (!crf_disabled()) {
    std::vector<Finding> crf = detect_persons_crf(text);
    found.insert(found.end(), std::make_move_iterator(crf.begin()),
                 std::make_move_iterator(crf.end()));
  }
  return found;
}

std::vector<Finding> detect(const Detector& detector, std::string_view text) {
  return resolve_overlaps_indexed(detect_candidates(detector, text));
}

}  // namespace corvane::detect
