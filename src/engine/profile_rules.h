// Profile rules: findings that rest on the layout of particular documents,
// run after detection. Every profile shares the field-label rules
// («Cognome: Verdi») and five rules (masked IBAN, lower-case street address,
// codice fiscale garbled by OCR, labelled birth date, capitalised name
// before "nato"); identity documents, medical, tax and curriculum documents
// add their own. Every finding has the source contesto and the rule's name.
// A carriage return right before a line feed (or the end of the text) is
// part of the line end for the rules that read whole lines, so text with
// CR LF line ends gives the same values as with LF.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "detect/finding.h"
#include "engine/profile.h"

namespace corvane::engine {

// The findings of the shared rules, then of the profile's own rules, each
// rule's in match order; not free of overlaps. `text` must be valid UTF-8
// (any other text gives nothing). Where a long blank run exhausts the
// expression engine, the birth-date, visit-date, health-code and practice
// rules search again with stand-ins that take such runs in one step; throws
// base::RegexFailure (turned into a message by analyze) only when the engine
// still hits a resource limit.
// RuleSearch::Plain runs every expression over the whole text (the road the
// filters of the fast one must agree with).
enum class RuleSearch { Filtered, Plain };
std::vector<detect::Finding> profile_rules(std::string_view text, Profile profile,
                                           RuleSearch search = RuleSearch::Filtered);

// The finding over text[start, end) once trailing " ,.:;" and leading
// White_Space are dropped; nothing when fewer than two letters or digits
// are left. A span off the text or off character boundaries stops the program.
std::optional<detect::Finding> make_profile_finding(std::string_view text, std::size_t start,
                                                    std::size_t end, detect::EntityKind kind,
                                                    float score, std::string_view rule);

// One group of ID_FIELD_LABELS: upper-case needles and the kind of the field
// they announce.
struct IdFieldLabel {
  std::array<std::string_view, 5> needles;  // unused slots are empty
  detect::EntityKind kind;
};
extern const std::array<IdFieldLabel, 9> ID_FIELD_LABELS;
extern const std::array<std::string_view, 49> ID_LABEL_WORDS;
extern const std::array<std::string_view, 22> NAME_REJECT_VALUES;

// The kind of the first ID_FIELD_LABELS group with a needle anywhere in the
// upper-cased line, or nothing.
std::optional<detect::EntityKind> identity_field_kind(std::string_view line);

// Whether an upper-case token is a label word of identity documents: equal
// to a word, a word of 3+ bytes followed by at most 2 more bytes, or holding
// a word of 5+ bytes.
bool is_id_label_word(std::string_view token);

// The rules of the profiles sanitario, fiscale and curriculum.
std::vector<detect::Finding> sanitario_rules(std::string_view text);
std::vector<detect::Finding> fiscale_rules(std::string_view text);
std::vector<detect::Finding> curriculum_rules(std::string_view text);

// Whether a labelled value reads as a person's name: one to five words, the
// first capitalised, lower-case words only name particles after the first,
// and not a rejected value (trailing ":", "," and white space ignored).
bool looks_like_name(std::string_view value);

}  // namespace corvane::engine
