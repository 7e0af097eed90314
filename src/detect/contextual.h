// Contextual rules: personal data told by what stands around them (a name
// after a title or a form label, a place after "nato a", a municipality after
// a postcode, a company before its legal form). Each rule is one regular
// expression whose named groups mark the data; applying the rules is the
// second stage of detection and yields findings of source contesto.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "detect/finding.h"

namespace corvane::detect {

// One capture group of a rule that yields a finding.
struct GroupTarget {
  std::string_view group;  // name of the capture group: m, c, cap, cap2 or c2
  EntityKind kind;
  float score;  // taken unchanged into the finding
};

// One contextual rule.
struct ContextRule {
  std::string_view name;  // copied into each finding's rule
  base::Regex regex;      // the context; its named groups mark the data
  std::span<const GroupTarget> groups;  // the groups that give findings, in order
};

// A capital letter followed by one or more letters or apostrophes (ASCII or
// U+2019): the name word inserted at every name position of the templates.
inline constexpr std::string_view NAME_WORD = "\\p{Lu}[\\p{L}'’]+";

// The seventeen built-in rules in their fixed order, built and compiled on
// first use and shared afterwards. A pattern that does not compile stops the
// program. In multi-line rules a CR right before a line end belongs to the
// line end, so text with CR LF line ends matches as with LF.
const std::vector<ContextRule>& builtin_context_rules();

// Length in bytes of the name left at the start of `span` once trailing
// non-name words (and White_Space) are cut off; nothing when no name remains.
std::optional<std::size_t> trim_name_span(std::string_view span);

// Applies every rule, in order, to every successive match in `text` (valid
// UTF-8) and appends the findings to `out`, grouped per match in group order.
// A name span (PERSONA, COMUNE, LUOGO_NASCITA) that trims to nothing or begins
// with a street word drops its whole match. Throws base::RegexFailure only
// when the engine hits a resource limit.
void apply_context_rules(std::span<const ContextRule> rules, std::string_view text,
                         std::vector<Finding>& out);

}  // namespace corvane::detect
