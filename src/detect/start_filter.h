// Where the matches of a rule can start, told by a scan far cheaper than the
// rule's expression: a run of bytes every match holds (the digits of a
// number, the letters and digits of a code). The expression then runs only
// from those places (Regex::find_starting_by), and, since every match starts
// inside a candidate range and sees the whole text, it finds the matches a
// run over the whole text finds.
#pragma once

#include <array>
#include <cstddef>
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
// Unicode digit or letter), the first of them at most `max_lead` bytes after
// the match's start.
struct ByteRun {
  std::array<bool, 256> member{};
  std::size_t min_run = 1;
  std::size_t max_lead = 0;
};
ByteRun byte_run(std::string_view ascii_members, std::size_t min_run, std::size_t max_lead);

// The candidate ranges of `filter` in `text`, in order, not overlapping
// (`out` is cleared first).
void byte_run_ranges(const ByteRun& filter, std::string_view text, std::vector<StartRange>& out);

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
