// The detection pipeline: the five stages of detection (pattern rules,
// contextual rules, codice-fiscale name cross-check, dictionary names, CRF
// names) run in that order over one growing list of candidates, resolved at
// the end into one list of findings without overlaps, ordered by position.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "detect/contextual.h"
#include "detect/crf.h"
#include "detect/finding.h"
#include "detect/patterns.h"
#include "detect/words.h"

namespace corvane::detect {

// Everything detection runs on: its tables and its one switch, built once and
// then only read (threads may share one). Detectors with different options
// can live side by side; the built-in model and word sets are shared.
struct Detector {
  std::vector<PatternRule> patterns;       // the eleven pattern rules, in order
  std::vector<ContextRule> context_rules;  // the seventeen contextual rules, in order
  // The model of the CRF stage, ready for labelling; without one the stage is off.
  std::shared_ptr<const CrfLabeller> crf = builtin_crf_labeller();
  // The word sets of the dictionary and CRF stages; never null.
  std::shared_ptr<const WordSets> words = builtin_word_sets();
};

struct DetectorOptions {
  bool crf = true;  // run the CRF stage
};

// The built-in rules, word sets and (unless switched off) CRF model.
Detector build_detector(const DetectorOptions& options = {});

// The findings of `text`, ordered by start, free of overlaps. On equal score
// and span the earlier stage wins. `text` must be valid UTF-8 (the analyse
// operation refuses any other). Not free of failure: when the expression
// engine gives up on a hostile text (a resource limit) base::RegexFailure is
// thrown out of the stage that met it, and the engine's analysis turns it
// into its failure message rather than an empty or partial list.
std::vector<Finding> detect(const Detector& detector, std::string_view text);

// The candidates of all five stages before overlap resolution, in stage order.
std::vector<Finding> detect_candidates(const Detector& detector, std::string_view text);

}  // namespace corvane::detect
