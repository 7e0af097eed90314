// Dictionary name finder: persons' names in running text recognised from the
// built-in first-name and surname lists and the shape of the words around
// them, graded 0.8 to 0.95 by how much of the name the lists confirm. Also the
// surname cut used to propagate a found person, and the two list lookups.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "detect/finding.h"
#include "detect/words.h"

namespace corvane::detect {

// The rule name of every finding made here (source dizionario, PERSONA).
inline constexpr std::string_view DICTIONARY_RULE = "nomi.it";

// One name word: a capital, letters, and optionally an apostrophe (ASCII or
// ’), an optional capital and letters (D'Angelo, Dell'Acqua, D’Amico).
inline constexpr std::string_view NAME_TOKEN = "\\p{Lu}[\\p{L}]*(?:['’]\\p{Lu}?[\\p{L}]+)?";

// Two to five NAME_TOKENs separated by spaces or tabs (a line break ends a
// run). Compiled once per process.
const base::Regex& name_run_regex();
// An initial with its full stop, at most one blank, then group 1: a name
// token and optionally one more capitalised word. Compiled once per process.
const base::Regex& initial_surname_regex();

// One word of a name run, with its byte offsets in the analysed text.
struct RunWord {
  std::string_view text;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The words of text[start, end) split at spaces and tabs, empty pieces dropped.
std::vector<RunWord> run_words(std::string_view text, std::size_t start, std::size_t end);

// The functions below judge words by `sets`; the built-in ones unless a
// detector passes its own.

// Lookups of the word's lower-case form in FIRST_NAME_SET / SURNAME_SET.
bool is_first_name(std::string_view word, const WordSets& sets = *builtin_word_sets());
bool is_surname(std::string_view word, const WordSets& sets = *builtin_word_sets());
// One of the 21 name particles, ignoring ASCII case.
bool is_particle(std::string_view word);
// At least two characters, not a non-name word, not a particle, and not one
// of the words that continue a double first name (Paolo, Evangelista, Battista).
bool is_surname_candidate(std::string_view word);

// Where a surname that starts at words[i] ends (index past its last word)
// and how strongly the lists confirm it: 0.95, 0.9 or 0.8.
struct SurnameHit {
  std::size_t end = 0;
  float score = 0.0f;
};
std::optional<SurnameHit> surname_at(std::span<const RunWord> words, std::size_t i,
                                     const WordSets& sets = *builtin_word_sets());

// Appends one PERSONA finding over text[start, end), source dizionario, rule
// "nomi.it", accepted at 0.9 or more.
void push_dictionary_finding(std::vector<Finding>& findings, std::string_view text,
                             std::size_t start, std::size_t end, float score);

// PERSONA findings of the names in `text`: those of the name runs in text
// order, then those of an initial and a surname in text order. Bytes that are
// not UTF-8 are never part of a name.
std::vector<Finding> detect_dictionary_names(std::string_view text,
                                             const WordSets& sets = *builtin_word_sets());

// The same for the names that start in text[from, to), `from` and `to` line
// starts or the text's ends (no name runs over a line break): those of the
// name runs appended to `names`, those of an initial and a surname to
// `initials`, each in text order. NameSearch::Plain tries the expressions
// from every place (the road the capitals filter of the fast one must agree
// with).
enum class NameSearch { Filtered, Plain };
void dictionary_names_in(std::string_view text, std::size_t from, std::size_t to, const WordSets& sets,
                         std::vector<Finding>& names, std::vector<Finding>& initials,
                         NameSearch search = NameSearch::Filtered);

// The surname words of a full name (titles and initials ending in a full stop
// are dropped), joined by single spaces; nothing when no surname of at least
// three letters can be told.
std::optional<std::string> surname_part(std::string_view person,
                                        const WordSets& sets = *builtin_word_sets());

}  // namespace corvane::detect
