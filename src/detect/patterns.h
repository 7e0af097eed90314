// Pattern rules: the first stage of detection. Eleven built-in regular
// expressions, one per kind of identifier, each with an optional checksum
// validator, cue words that raise the score when they stand just before a
// candidate, and the scores a candidate gets.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "detect/finding.h"
#include "detect/validators.h"

namespace corvane::detect {

struct PatternRule {
  // Score when the validator rejects the candidate; absent: the candidate is dropped.
  std::optional<float> fallback_score;
  // Copied into each finding's rule.
  std::string_view name;
  // Finds candidates; a group named m, when it took part, gives the span.
  base::Regex regex;
  // The index of the group named m, or -1; looked up once with the regex.
  int span_group = -1;
  // Searched with the linear e-mail scan that gives the regex's matches
  // instead of the regex itself (which goes quadratic on long runs).
  bool email_scan = false;
  // Cue words, lower case, searched as substrings of the lower-cased 40
  // characters before the candidate.
  std::span<const std::string_view> context_words;
  Validator validator = nullptr;
  float base_score = 0.0f;        // score of a rule without validator
  float validated_score = 0.0f;   // score when the validator accepts; the line for validato
  float context_boost = 0.0f;     // added (up to 0.99) when a cue word is found
  bool context_required = false;  // drop the candidate when no cue word is found
  bool shrink_to_valid = false;   // on rejection, cut at the last space and retry
  EntityKind kind = EntityKind::Persona;
};

// The eleven built-in rules in their fixed order, compiled once on first use
// and shared read-only afterwards; a pattern that does not compile stops the
// program.
const std::vector<PatternRule>& builtin_pattern_rules();

// The pattern stage: runs every rule over the text, in rule order, and appends
// the findings to `out`. The text must be valid UTF-8 (a text that is not
// yields no findings). Throws base::RegexFailure when the engine fails.
void detect_patterns(std::span<const PatternRule> rules, std::string_view text,
                     std::vector<Finding>& out);
// The same with the built-in rules.
void detect_patterns(std::string_view text, std::vector<Finding>& out);

}  // namespace corvane::detect
