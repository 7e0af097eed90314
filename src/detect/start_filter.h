// Where the matches of a rule can start, told by a scan far cheaper than the
// rule's expression: a run of bytes every match holds (the digits of a
// number, the letters and digits of a code), or a literal every match holds
// near its start (a title, a cue word). The expression then runs only
// from those places (Regex::find_starting_by), and, since every match starts
// inside a candidate range and sees the whole text, it finds the matches a
// run over the whole text finds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "base/regex.h"

namespace corvane::detect {

// Byte offsets where a match may start, both ends included.
struct StartRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Every match holds `min_run` or more consecutive bytes that are members
// (the ASCII bytes listed, and every byte above ASCII, which may belong to a
// Unicode digit or letter; or exactly the bytes listed), the first of them
// at most `max_lead` bytes after the match's start.
struct ByteRun {
  std::array<bool, 256> member{};
  std::size_t min_run = 1;
  std::size_t max_lead = 0;
};
ByteRun byte_run(std::string_view ascii_members, std::size_t min_run, std::size_t max_lead);
// The same with only the bytes listed (above ASCII too) as members, for an
// expression whose runs take only a few characters above ASCII: the
// lower-case accented letters of an Italian text then open no candidate.
ByteRun exact_byte_run(std::string_view members, std::size_t min_run, std::size_t max_lead);

// The candidate ranges of `filter` in `text`, in order, not overlapping
// (`out` is cleared first). The scan reads about one byte in `min_run`
// outside the runs.
void byte_run_ranges(const ByteRun& filter, std::string_view text, std::vector<StartRange>& out);
// The same for several filters: out[k] gets the ranges of filters[k].
void byte_run_ranges(std::span<const ByteRun* const> filters, std::string_view text,
                     std::vector<std::vector<StartRange>>& out);

// The ways the runs can be found, all giving the same ranges: a walk that
// probes the bytes, and scans by blocks of 16 or 32 bytes a vector. The
// fastest one this machine runs is chosen once; the others are there for
// the tests, which hold each to the plain walk.
enum class RunScan { Plain, Sse2, Avx2 };
// The ways this machine runs, the plain walk first and the fastest last.
std::vector<RunScan> run_scans_here();
// byte_run_ranges by the way given (one this machine does not run falls
// back on the next slower one).
void byte_run_ranges(std::span<const ByteRun* const> filters, std::string_view text,
                     std::vector<std::vector<StartRange>>& out, RunScan scan);

// A literal that every match of a rule holds, compared with ASCII letters
// folded: it begins where the match begins, or after at most `words_before`
// words (of ASCII letters, at most kMaxWordBefore, each with the white space
// after it) that the match begins with. ASCII bytes only. With `word_start`
// the rule holds it only after a word boundary or white space, never right
// after an ASCII letter, digit or "_": such places are passed over.
struct LiteralAnchor {
  static constexpr std::size_t kMaxWordBefore = 8;
  std::string_view literal;
  std::size_t words_before = 0;
  bool word_start = false;
};

// A literal that opens a word of its rule, after \b or white space, so
// never right after an ASCII letter or digit ("percorso" holds no "corso"
// of a street).
constexpr LiteralAnchor opening_word(std::string_view literal, std::size_t words_before = 0) {
  return {literal, words_before, true};
}

// The literal anchors of several rules, found in one pass over a text.
// Built once, then only read.
class LiteralStarts {
 public:
  // Adds the anchors of one rule (at least one); returns the rule's slot.
  std::size_t add(std::span<const LiteralAnchor> anchors);
  // Builds the automaton; no anchor can be added afterwards.
  void build();
  std::size_t slots() const { return slots_; }

  // The candidate ranges of every slot, in order and not overlapping; false
  // (and nothing filled in) when the text holds a character that matches an
  // ASCII letter without regard to case but is not ASCII (U+017F, U+212A):
  // the folded literals would miss it, so every start stays a candidate.
  bool ranges(std::string_view text, std::vector<std::vector<StartRange>>& out) const;

 private:
  struct Anchor {
    std::size_t slot;
    std::size_t length;
    std::size_t words_before;
    bool word_start;
  };
  std::vector<std::string> literals_;
  std::vector<Anchor> anchors_;  // one per literal, same order
  std::size_t slots_ = 0;
  std::size_t longest_ = 0;  // bytes of the longest literal
  // The automaton: symbols of folded bytes (0 for every byte no literal
  // holds), transitions (once built: the target's first entry times two,
  // plus one when an anchor ends there), and the anchors that end at each
  // state.
  std::array<std::uint8_t, 256> symbol_{};
  std::size_t symbols_ = 1;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint16_t> next16_;  // next_ again when every entry fits
  std::vector<std::vector<std::uint32_t>> ends_;
};

// Successive matches of one expression, leftmost first, that start inside
// `ranges`: those of the whole text when every match starts inside a range.
// Each search starts at `from`, which never goes back; a range wholly before
// it is passed over for good.
class RangedSearch {
 public:
  RangedSearch(const base::Regex& regex, std::string_view text, std::span<const StartRange> ranges)
      : regex_(regex), text_(text), ranges_(ranges) {}
  // The first match starting at or after `from`, or false.
  bool next(std::size_t from, base::Match& m);

 private:
  const base::Regex& regex_;
  std::string_view text_;
  std::span<const StartRange> ranges_;
  std::size_t at_ = 0;
};

}  // namespace corvane::detect
