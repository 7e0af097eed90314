// Codice-fiscale name cross-check: a valid codice fiscale carries three
// letters of its holder's surname and three of the first name, so runs of two
// or three capitalised words whose codes agree with a strong codice-fiscale
// finding of the same text are reported as that person.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "detect/finding.h"
#include "detect/validators.h"

namespace corvane::detect {

// The rule name and score of every finding made here (source validato, PERSONA).
inline constexpr std::string_view CROSSCHECK_RULE = "cf.verifica_incrociata";
inline constexpr float CROSSCHECK_SCORE = 0.97f;

// A capitalised word of the text as byte offsets [start, end).
struct WordSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Persons whose names (two or three consecutive capitalised words joined by
// one to three blanks or tabs) match the codes of one of `strong_cf`, the
// strong codice-fiscale findings in the order earlier stages made them.
// Findings whose text does not parse as a codice fiscale are ignored; with no
// parsable code the text is not scanned at all. Pair findings come first,
// then triple findings, each in text order.
std::vector<Finding> crosscheck_cf_names(std::string_view text,
                                         std::span<const Finding* const> strong_cf);

// The capitalised words the cross-check reads: the successive matches of
// \p{Lu}[\p{L}'’]+ over the text, in order.
std::vector<WordSpan> name_words(std::string_view text);

// Whether text[from, to) is one to three characters, each a space or a tab.
bool blank_gap(std::string_view text, std::size_t from, std::size_t to);

// Whether the two words are joined by a blank gap and some codes of the list
// (in order) match them as (first name, second surname) or the other way round.
bool pair_matches_cf(std::string_view text, std::span<const CfCodes> codes, WordSpan first,
                     WordSpan second);

}  // namespace corvane::detect
