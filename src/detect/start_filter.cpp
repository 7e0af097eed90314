#include "detect/start_filter.h"

#include <algorithm>

namespace corvane::detect {

ByteRun byte_run(std::string_view ascii_members, std::size_t min_run, std::size_t max_lead) {
  ByteRun f;
  for (unsigned char c : ascii_members) f.member[c] = true;
  for (std::size_t b = 0x80; b < 0x100; ++b) f.member[b] = true;
  f.min_run = std::max<std::size_t>(min_run, 1);
  f.max_lead = max_lead;
  return f;
}

void byte_run_ranges(const ByteRun& filter, std::string_view text, std::vector<StartRange>& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && !filter.member[p[i]]) ++i;
    const std::size_t run = i;
    while (i < n && filter.member[p[i]]) ++i;
    if (i - run < filter.min_run) continue;
    // The bytes a match holds lie inside this maximal run, so the match
    // starts at most max_lead bytes before the run and no later than the
    // last place a long enough stretch of it begins.
    const std::size_t first = run > filter.max_lead ? run - filter.max_lead : 0;
    const std::size_t last = i - filter.min_run;
    if (!out.empty() && first <= out.back().last + 1) {
      out.back().last = last;
    } else {
      out.push_back({first, last});
    }
  }
}

bool RangedSearch::next(std::size_t from, base::Match& m) {
  for (; at_ < ranges_.size(); ++at_) {
    const StartRange& r = ranges_[at_];
    if (r.last < from) continue;
    if (regex_.find_starting_by(text_, std::max(from, r.first), r.last, m)) return true;
  }
  return false;
}

}  // namespace corvane::detect
