#include "detect/pipeline.h"

#include <iterator>

#include "detect/crosscheck.h"
#include "detect/dictionary.h"

namespace corvane::detect {

Detector build_detector(const DetectorOptions& options) {
  return Detector{builtin_pattern_rules(), builtin_context_rules(),
                  options.crf ? builtin_crf_labeller() : nullptr};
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

  std::vector<Finding> names = detect_dictionary_names(text, *detector.words);
  found.insert(found.end(), std::make_move_iterator(names.begin()),
               std::make_move_iterator(names.end()));

  if (detector.crf) {
    std::vector<Finding> crf = detect_persons_crf(*detector.crf, text);
    found.insert(found.end(), std::make_move_iterator(crf.begin()),
                 std::make_move_iterator(crf.end()));
  }
  return found;
}

std::vector<Finding> detect(const Detector& detector, std::string_view text) {
  std::vector<Finding> found = detect_candidates(detector, text);
  end_at_line_breaks(found);
  return resolve_overlaps(std::move(found));
}

}  // namespace corvane::detect
