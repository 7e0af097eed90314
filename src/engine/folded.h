// Folded matching: finding a value again in a text regardless of case,
// spacing and punctuation ("Verdi" as "VERDI" or "V.E.R.D.I."), mapped back
// to byte spans of the text; the expansion of accepted values to all their
// occurrences. Texts are compared after canonical decomposition, so a name
// written with a combining accent is the same name. Short values (three
// folded characters or fewer) are matched in any case but only as whole words
// in their own written form («Bo» finds «BO», not «B.O.» nor «Bologna»; «Ré»
// finds «RÉ», not «re»).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fold.h"
#include "detect/finding.h"

namespace corvane::engine {

// UTF-8 byte offsets into a haystack, end exclusive, on character boundaries.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The folding the matching works on (base/fold.h).
using base::fold_alnum;
using base::fold_alnum_indexed;
using base::folded_weight;
using base::FoldedText;

// Every occurrence of `needle` in `haystack`, in order, never overlapping,
// never beginning or ending inside one character of the haystack, and taking
// in the accents written apart after its last letter. Weight 4 or more:
// folded search, with `words_only` rejecting occurrences glued to a letter or
// digit. Weight 1 to 3: the same search, always whole words, and only where
// the haystack's text, lower-cased and decomposed, is the needle's own
// (punctuation and accents compared, case not).
// Weight 0: nothing.
std::vector<Span> find_folded(std::string_view haystack, std::string_view needle, bool words_only);

// A needle prepared once for searching many haystacks: its folded form and
// search table, and for a short needle its written form. find() gives exactly
// what find_folded gives.
class FoldedNeedle {
 public:
  explicit FoldedNeedle(std::string_view needle);
  FoldedNeedle(FoldedNeedle&&) noexcept;
  FoldedNeedle& operator=(FoldedNeedle&&) noexcept;
  ~FoldedNeedle();

  std::size_t weight() const;
  std::vector<Span> find(std::string_view haystack, bool words_only) const;
  // Over a haystack already folded with fold_alnum_indexed.
  std::vector<Span> find(const FoldedText& folded_haystack, std::string_view haystack,
                         bool words_only) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How many bytes of a haystack a FoldedNeedleSet folds and searches at a
// time: the folding takes five bytes per byte of text (the folded byte and
// where it came from), so a large text is never folded whole.
inline constexpr std::size_t kFoldWindow = std::size_t{1} << 18;

// Many needles prepared once for searching many haystacks together. One pass
// of an automaton over the folded haystack finds every folded occurrence of
// every needle at once. The spans and counts are exactly those of
// find_folded and count_folded for each needle. The set keeps scratch state
// between calls: one thread at a time.
class FoldedNeedleSet {
 public:
  // The spans of one needle in one haystack (never empty).
  struct Hit {
    std::size_t needle;  // index in the list the set was built from
    std::vector<Span> spans;
  };

  // `window`: the bytes of a haystack folded at a time by the searches that
  // fold it themselves (at least 1; the results do not depend on it).
  explicit FoldedNeedleSet(const std::vector<std::string_view>& needles, std::size_t window = kFoldWindow);
  FoldedNeedleSet(FoldedNeedleSet&&) noexcept;
  FoldedNeedleSet& operator=(FoldedNeedleSet&&) noexcept;
  ~FoldedNeedleSet();

  // Aims the set at another list of needles, keeping its automaton: a needle
  // whose folded form the set was built with costs no new pattern, and only
  // the forms it lacks get an automaton of their own. Needle indices are then
  // those of the new list.
  void regroup(const std::vector<std::string_view>& needles);

  std::size_t size() const;
  // Folded weight of needle i.
  std::size_t weight(std::size_t i) const;
  // find_folded(haystack, needle i, words_only) of every needle that has a
  // span there, ascending by needle index. `folded_haystack` is
  // fold_alnum_indexed(haystack).
  std::vector<Hit> find(const FoldedText& folded_haystack, std::string_view haystack, bool words_only);
  // The same, folding the haystack a window at a time.
  std::vector<Hit> find(std::string_view haystack, bool words_only);
  // count_folded(needle i, haystack) of every needle with a count above 0,
  // ascending by needle index.
  std::vector<std::pair<std::size_t, std::uint64_t>> count(const FoldedText& folded_haystack,
                                                           std::string_view haystack);
  // The same, folding the haystack a window at a time, and read as if each
  // span of `left_out` were one space: the counts of the haystack with
  // those spans so replaced. The spans are ascending and disjoint, and each
  // begins and ends with a character that is no letter, digit or accent (as
  // the brackets of a placeholder).
  std::vector<std::pair<std::size_t, std::uint64_t>> count(std::string_view haystack,
                                                           const std::vector<Span>& left_out = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// find_folded over a haystack folded once beforehand with
// fold_alnum_indexed.
std::vector<Span> find_folded_in(const FoldedText& folded_haystack, std::string_view haystack,
                                 std::string_view needle, bool words_only);

// Number of find_folded spans, whole words only for a needle of weight 7 or
// less, also inside longer words from weight 8.
std::uint64_t count_folded(std::string_view needle, std::string_view haystack);

// The findings that are not accepted, as far as they keep a value in clear:
// such a finding keeps only an occurrence that is its own value (it covers
// the occurrence, and both fold the same), never an accepted value written
// inside it or across one of its ends.
class Shields {
 public:
  // Borrows `findings`, which must outlive it.
  explicit Shields(const std::vector<detect::Finding>& findings);
  // Whether an unaccepted finding keeps `span` of `text` in clear.
  bool shields(std::string_view text, Span span) const;

 private:
  std::vector<const detect::Finding*> by_start_;  // the unaccepted ones with a value
  std::uint64_t longest_ = 0;  // bounds how far before a span one covering it starts
};

// `findings` followed by one accepted "propagazione" finding for every
// further whole-word occurrence of each distinct accepted text that
// overlaps no accepted finding of the list so far and that no unaccepted
// finding shields.
// What an expansion hands on to a caller that searches the same values
// again: the set built over the distinct accepted texts (for regroup), with
// the folding window asked for.
struct ExpansionSearch {
  std::optional<FoldedNeedleSet> needles;
  std::size_t window = kFoldWindow;
};
std::vector<detect::Finding> expand_accepted(std::string_view text, std::vector<detect::Finding> findings,
                                             ExpansionSearch* keep = nullptr);
// Only the findings expand_accepted adds, in the order it adds them: a
// caller that keeps both lists moves no finding of `findings`.
std::vector<detect::Finding> propagated(std::string_view text, const std::vector<detect::Finding>& findings,
                                        ExpansionSearch* keep = nullptr);

}  // namespace corvane::engine
