#include "detect/start_filter.h"

#include <algorithm>
#include <bit>

namespace corvane::detect {

ByteRun byte_run(std::string_view ascii_members, std::size_t min_run, std::size_t max_lead) {
  ByteRun f;
  for (unsigned char c : ascii_members) f.member[c] = true;
  for (std::size_t b = 0x80; b < 0x100; ++b) f.member[b] = true;
  f.min_run = std::max<std::size_t>(min_run, 1);
  f.max_lead = max_lead;
  return f;
}

namespace {

// Files the maximal run text[run, end) of the filter's members.
void add_run(const ByteRun& filter, std::size_t run, std::size_t end, std::vector<StartRange>& out) {
  if (end - run < filter.min_run) return;
  // The bytes a match holds lie inside this maximal run, so the match
  // starts at most max_lead bytes before the run and no later than the
  // last place a long enough stretch of it begins.
  const std::size_t first = run > filter.max_lead ? run - filter.max_lead : 0;
  const std::size_t last = end - filter.min_run;
  if (!out.empty() && first <= out.back().last + 1) {
    out.back().last = last;
  } else {
    out.push_back({first, last});
  }
}

}  // namespace

void byte_run_ranges(std::span<const ByteRun* const> filters, std::string_view text,
                     std::vector<std::vector<StartRange>>& out) {
  out.resize(filters.size());
  for (auto& r : out) r.clear();
  if (filters.empty()) return;
  // Bit k of a byte's mask: the byte is a member of filter k. A run of
  // filter k begins where its bit turns on and ends where it turns off.
  std::array<std::uint32_t, 256> mask{};
  for (std::size_t k = 0; k < filters.size(); ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      if (filters[k]->member[b]) mask[b] |= 1u << k;
    }
  }
  std::array<std::size_t, 32> run{};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint32_t prev = 0;
  auto flip = [&](std::uint32_t now, std::size_t i) {
    for (std::uint32_t ended = prev & ~now; ended != 0; ended &= ended - 1) {
      const int k = std::countr_zero(ended);
      add_run(*filters[static_cast<std::size_t>(k)], run[static_cast<std::size_t>(k)], i, out[static_cast<std::size_t>(k)]);
    }
    for (std::uint32_t started = now & ~prev; started != 0; started &= started - 1) {
      run[static_cast<std::size_t>(std::countr_zero(started))] = i;
    }
    prev = now;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t now = mask[p[i]];
    if (now != prev) flip(now, i);
  }
  flip(0, n);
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
    add_run(filter, run, i, out);
  }
}

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space_byte(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r') || b >= 0x80;
}

bool is_ascii_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// The furthest place back a match can start when `words` short words and
// the white space after each stand before `pos`. A byte above ASCII may be
// part of white space (U+00A0), so the walk takes it as such and never stops
// short of the true start; a word is at most kMaxWordBefore letters, so a
// run of letters without a break costs no more than that per anchor.
std::size_t walk_back(std::string_view text, std::size_t pos, std::size_t words) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t w = 0; w < words; ++w) {
    while (pos > 0 && is_space_byte(p[pos - 1])) --pos;
    for (std::size_t n = 0; n < LiteralAnchor::kMaxWordBefore && pos > 0 && is_ascii_letter(p[pos - 1]); ++n) {
      --pos;
    }
  }
  return pos;
}

}  // namespace

std::size_t LiteralStarts::add(std::span<const LiteralAnchor> anchors) {
  for (const LiteralAnchor& a : anchors) {
    std::string folded;
    for (char c : a.literal) folded += fold(c);
    literals_.push_back(std::move(folded));
    anchors_.push_back({slots_, a.literal.size(), a.words_before});
  }
  return slots_++;
}

void LiteralStarts::build() {
  for (const std::string& lit : literals_) {
    for (char c : lit) {
      const auto b = static_cast<unsigned char>(c);
      if (symbol_[b] == 0) symbol_[b] = static_cast<std::uint8_t>(symbols_++);
    }
  }
  for (int c = 'A'; c <= 'Z'; ++c) symbol_[static_cast<unsigned char>(c)] = symbol_[static_cast<unsigned char>(fold(static_cast<char>(c)))];
  // The trie; 0 in a transition means none yet (state 0 is the root).
  next_.assign(symbols_, 0);
  ends_.assign(1, {});
  for (std::uint32_t a = 0; a < literals_.size(); ++a) {
    std::uint32_t state = 0;
    for (char c : literals_[a]) {
      const std::size_t at = state * symbols_ + symbol_[static_cast<unsigned char>(c)];
      if (next_[at] == 0) {
        next_[at] = static_cast<std::uint32_t>(ends_.size());
        ends_.emplace_back();
        next_.resize(next_.size() + symbols_, 0);
      }
      state = next_[at];
    }
    ends_[state].push_back(a);
  }
  // Failure links, breadth first, folded into the transitions.
  std::vector<std::uint32_t> fail(ends_.size(), 0);
  std::vector<std::uint32_t> queue;
  for (std::size_t s = 0; s < symbols_; ++s) {
    if (next_[s] != 0) queue.push_back(next_[s]);
  }
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::uint32_t state = queue[q];
    const std::vector<std::uint32_t>& inherited = ends_[fail[state]];
    ends_[state].insert(ends_[state].end(), inherited.begin(), inherited.end());
    for (std::size_t s = 0; s < symbols_; ++s) {
      std::uint32_t& to = next_[state * symbols_ + s];
      const std::uint32_t via_fail = next_[fail[state] * symbols_ + s];
      if (to != 0) {
        fail[to] = via_fail;
        queue.push_back(to);
      } else {
        to = via_fail;
      }
    }
  }
}

bool LiteralStarts::ranges(std::string_view text, std::vector<std::vector<StartRange>>& out) const {
  if (text.find("\xC5\xBF") != std::string_view::npos ||
      text.find("\xE2\x84\xAA") != std::string_view::npos) {
    return false;
  }
  out.resize(slots_);
  for (auto& r : out) r.clear();
  std::uint32_t state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = next_[state * symbols_ + symbol_[static_cast<unsigned char>(text[i])]];
    for (std::uint32_t a : ends_[state]) {
      const Anchor& anchor = anchors_[a];
      const std::size_t at = i + 1 - anchor.length;
      out[anchor.slot].push_back({walk_back(text, at, anchor.words_before), at});
    }
  }
  // Anchors end in order, not start: sort, then join ranges that meet.
  for (auto& slot : out) {
    std::sort(slot.begin(), slot.end(),
              [](const StartRange& a, const StartRange& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (const StartRange& r : slot) {
      if (kept > 0 && r.first <= slot[kept - 1].last + 1) {
        slot[kept - 1].last = std::max(slot[kept - 1].last, r.last);
      } else {
        slot[kept++] = r;
      }
    }
    slot.resize(kept);
  }
  return true;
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
