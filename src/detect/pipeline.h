// The detection pipeline: the five stages of detection (pattern rules,
// contextual rules, codice-fiscale name cross-check, dictionary names, CRF
// names) run in that order over one growing list of candidates, resolved at
// the end into one list of findings without overlaps, ordered by position.
#pragma once

#include <string_view>
#include <vector>

#include "detect/contextual.h"
#include "detect/finding.h"
#include "detect/patterns.h"

namespace corvane::detect {

// The detection tables, built once and then only read (threads may share one).
struct Detector {
  std::vector<PatternRule> patterns;      // the eleven pattern rules, in order
  std::vector<ContextRule> context_rules;  // the seventeen contextual rules, in order
};

// The findings of `text` (UTF-8), ordered by start, free of overlaps. On equal
// score and span the earlier stage wins. Never fails: text that is not valid
// UTF-8, or an engine failure on a hostile text, gives no findings.
std::vector<Finding> detect(const Detector& detector, std::string_view text);

// The candidates of all five stages before overlap resolution, in stage order.
std::vector<Finding> detect_candidates(const Detector& detector, std::string_view text);

}  // namespace corvane::detect
