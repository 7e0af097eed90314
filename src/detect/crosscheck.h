// Codice-fiscale name cross-check: a valid codice fiscale carries three
// letters of its holder's surname and three of the first name, so runs of two
// or three capitalised words whose codes agree with a strong codice-fiscale
// finding of the same text are reported as that person.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// The cross-check in parts: the codes of `strong_cf` read once, then the
// persons of any stretch of whole lines of the text. A name never runs over
// a line break, so the stretches of a text cut at line starts give the
// persons of the whole text: crosscheck_cf_names is all their pair findings,
// then all their triple findings.
class CfNameCheck {
 public:
  explicit CfNameCheck(std::span<const Finding* const> strong_cf);
  // Whether no finding parsed as a code (nothing can match).
  bool empty() const { return wanted_.empty(); }
  // The persons of text[from, to), `from` and `to` line starts or the text's
  // ends, appended in text order: pair findings to `pairs`, triples to `triples`.
  void persons(std::string_view text, std::size_t from, std::size_t to, std::vector<Finding>& pairs,
               std::vector<Finding>& triples) const;

 private:
  // The codes of three capitals A to Z, each as one bit of 26^3 (a word's
  // codes are always such; a word whose code has no bit matches nothing).
  class CodeBits {
   public:
    void add(std::uint32_t packed);
    bool has(std::uint32_t packed) const;

   private:
    std::array<std::uint64_t, (26 * 26 * 26 + 63) / 64> bits_{};
  };
  // Codes of three bytes packed in order into one number; a pair as the
  // surname code in the upper half and the name code in the lower, sorted,
  // each once.
  std::vector<std::uint64_t> wanted_;
  CodeBits surname_codes_, name_codes_;
};

// The capitalised words the cross-check reads: the successive matches of
// \p{Lu}[\p{L}'’]+ over the text, in order; the second form those that
// start in [from, to), `from` and `to` line starts or the text's ends.
std::vector<WordSpan> name_words(std::string_view text);
std::vector<WordSpan> name_words(std::string_view text, std::size_t from, std::size_t to);

// The codes a written word gives as a surname and as a first name
// (cf_surname_code, cf_name_code), each packed three bytes in order into one
// number, the first in the lowest byte; a code of another length packs to
// 0xFFFFFFFF.
struct WordCodes {
  std::uint32_t surname_code = 0xFFFFFFFFu;
  std::uint32_t name_code = 0xFFFFFFFFu;
};
WordCodes word_codes(std::string_view word);

// The surname and first-name codes of a codice fiscale as parse_cf_codes
// reads them, packed as word_codes packs a word's; nothing when it reads none.
std::optional<WordCodes> cf_code_halves(std::string_view code);

// Whether text[from, to) is one to three characters, each a space or a tab.
bool blank_gap(std::string_view text, std::size_t from, std::size_t to);

// Whether the two words are joined by a blank gap and some codes of the list
// (in order) match them as (first name, second surname) or the other way round.
bool pair_matches_cf(std::string_view text, std::span<const CfCodes> codes, WordSpan first,
                     WordSpan second);

}  // namespace corvane::detect
