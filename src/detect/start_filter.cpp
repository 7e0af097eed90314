#include "detect/start_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::detect {

ByteRun byte_run(std::string_view ascii_members, std::size_t min_run, std::size_t max_lead) {
  ByteRun f;
  for (unsigned char c : ascii_members) f.member[c] = true;
  for (std::size_t b = 0x80; b < 0x100; ++b) f.member[b] = true;
  f.min_run = std::max<std::size_t>(min_run, 1);
  f.max_lead = max_lead;
  return f;
}

ByteRun exact_byte_run(std::string_view members, std::size_t min_run, std::size_t max_lead) {
  ByteRun f;
  for (unsigned char c : members) f.member[c] = true;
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

namespace {

// Every run of min_run members holds one of the probed bytes, which stand
// min_run apart: most of a prose text is passed over unread, and a run is
// read whole only when a probe lands in it.
void probed_runs(const ByteRun& filter, std::string_view text, std::vector<StartRange>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t min_run = filter.min_run;
  std::size_t probe = min_run - 1;
  while (probe < n) {
    if (!filter.member[p[probe]]) {
      probe += min_run;
      continue;
    }
    // The walk back stops at the byte after the previous run, no member.
    std::size_t run = probe;
    while (run > 0 && filter.member[p[run - 1]]) --run;
    std::size_t end = probe + 1;
    while (end < n && filter.member[p[end]]) ++end;
    add_run(filter, run, end, out);
    // text[end] is no member: the next run begins after it.
    probe = end + min_run;
  }
}

#if defined(__SSE2__)

// The longest run a window of two 64-bit words can tell.
constexpr std::size_t kMaxWindowRun = 64;

// A filter's members as the byte ranges the vector tests read, the tests
// numbered across all filters of one scan (a range several filters share
// is tested once). A filter that takes every byte above ASCII has those in
// one test of the sign bit.
struct VectorScan {
  std::vector<std::pair<unsigned char, unsigned char>> tests;  // first, last
  std::vector<std::vector<std::size_t>> tests_of;              // per filter
  std::vector<bool> every_high;                                // per filter

  explicit VectorScan(std::span<const ByteRun* const> filters) {
    for (const ByteRun* f : filters) {
      std::vector<std::size_t>& mine = tests_of.emplace_back();
      const bool high = std::all_of(f->member.begin() + 0x80, f->member.end(), [](bool m) { return m; });
      every_high.push_back(high);
      if (f->min_run > kMaxWindowRun) continue;  // probed instead
      const std::size_t end = high ? 0x80 : 0x100;
      for (std::size_t b = 0; b < end;) {
        if (!f->member[b]) {
          ++b;
          continue;
        }
        std::size_t last = b;
        while (last + 1 < end && f->member[last + 1]) ++last;
        const std::pair<unsigned char, unsigned char> range{static_cast<unsigned char>(b),
                                                            static_cast<unsigned char>(last)};
        auto it = std::find(tests.begin(), tests.end(), range);
        if (it == tests.end()) it = tests.insert(tests.end(), range);
        mine.push_back(static_cast<std::size_t>(it - tests.begin()));
        b = last + 1;
      }
    }
  }
};

// The 64 bytes of a block as four vectors.
struct Block {
  __m128i v[4];
  explicit Block(const unsigned char* bytes) {
    for (int q = 0; q < 4; ++q) {
      v[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q));
    }
  }
  // Bit i: byte i is above ASCII.
  std::uint64_t high() const {
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v[q]))} << (16 * q);
    }
    return bits;
  }
  // Bit i: byte i is `b`.
  std::uint64_t equal(__m128i b) const {
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[q], b)))}
              << (16 * q);
    }
    return bits;
  }
  // Bit i: byte i lies in [lo, lo + width], as unsigned bytes.
  std::uint64_t in_range(__m128i lo, __m128i width) const {
    std::uint64_t bits = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i off = _mm_sub_epi8(v[q], lo);
      const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(off, width), off);
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(in))} << (16 * q);
    }
    return bits;
  }
};

// The runs of one filter whose first long enough window starts in the block
// at `base` (members `word`, the next block's `next`): bit i of the eroded
// window tells that bytes base+i .. base+i+min_run-1 are all members.
void window_runs(const ByteRun& filter, std::string_view text, std::size_t base, std::uint64_t word,
                 std::uint64_t next, std::size_t& scanned, std::vector<StartRange>& out) {
  if (word == 0) return;
  const std::size_t min_run = filter.min_run;
  // The window of two words as a low and a high half; every step is below
  // 64 bits.
  std::uint64_t low = word;
  std::uint64_t high = next;
  for (std::size_t k = 1; k < min_run;) {
    const std::size_t step = std::min(k, min_run - k);
    low &= (low >> step) | (high << (64 - step));
    high &= high >> step;
    k += step;
    // Most blocks of prose hold no run half as long: nothing is left.
    if (low == 0) return;
  }
  // Windows before `scanned` lie in runs already filed.
  auto drop_scanned = [&](std::uint64_t bits) {
    if (scanned <= base) return bits;
    return scanned - base >= 64 ? 0 : bits & (~std::uint64_t{0} << (scanned - base));
  };
  std::uint64_t starts = drop_scanned(low);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (starts != 0) {
    // The first window of a run not yet filed begins the run.
    const auto at = static_cast<std::size_t>(std::countr_zero(starts));
    const std::size_t run = base + at;
    // The run's end as the members' bits tell it, read byte by byte only
    // past the two words (no bit is set past the text's end).
    const auto in_word = static_cast<std::size_t>(std::countr_one(word >> at));
    std::size_t end = run + in_word;
    if (at + in_word == 64) {
      end += static_cast<std::size_t>(std::countr_one(next));
      if (end == base + 128) {
        while (end < text.size() && filter.member[p[end]]) ++end;
      }
    }
    end = std::min(end, text.size());
    add_run(filter, run, end, out);
    scanned = end + 1;  // text[end] is no member
    starts = drop_scanned(starts);
  }
}

// All filters of at most kMaxWindowRun in one pass over the text, 64 bytes
// at a time: each distinct byte range is tested once per block, and a
// filter's runs are looked for only in the blocks where a window of min_run
// members begins.
void vector_runs(std::span<const ByteRun* const> filters, std::string_view text,
                 std::vector<std::vector<StartRange>>& out) {
  const VectorScan scan(filters);
  const std::size_t count = filters.size();
  std::vector<std::uint64_t> range_word(scan.tests.size());
  struct RangeTest {
    __m128i lo;
    __m128i width;
    bool single;  // one byte: a plain comparison
  };
  std::vector<RangeTest> tests;
  for (const auto& [first, last] : scan.tests) {
    tests.push_back({_mm_set1_epi8(static_cast<char>(first)),
                     _mm_set1_epi8(static_cast<char>(last - first)), first == last});
  }
  // Each filter of the scan with its state, in one place: the tests its
  // members take (indices into range_word, in `members`), its last block's
  // members and how far its runs are filed.
  struct Lane {
    const ByteRun* filter;
    std::vector<StartRange>* out;
    std::uint32_t first_test;
    std::uint32_t end_test;
    bool every_high;
    std::uint64_t previous = 0;
    std::size_t scanned = 0;
  };
  std::vector<std::uint32_t> members;
  std::vector<Lane> lanes;
  for (std::size_t k = 0; k < count; ++k) {
    if (filters[k]->min_run > kMaxWindowRun) continue;
    const auto first = static_cast<std::uint32_t>(members.size());
    for (std::size_t t : scan.tests_of[k]) members.push_back(static_cast<std::uint32_t>(t));
    lanes.push_back({filters[k], &out[k], first, static_cast<std::uint32_t>(members.size()),
                     scan.every_high[k]});
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  alignas(16) unsigned char tail[64];
  // Block b's members are known once block b+1's are, which the windows
  // reaching past its end need.
  for (std::size_t base = 0; base < n + 64; base += 64) {
    std::uint64_t high = 0;
    if (base < n) {
      const unsigned char* block = p + base;
      if (n - base < 64) {
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p + base, n - base);
        block = tail;
      }
      const Block vectors(block);
      high = vectors.high();
      for (std::size_t t = 0; t < scan.tests.size(); ++t) {
        range_word[t] = tests[t].single ? vectors.equal(tests[t].lo)
                                        : vectors.in_range(tests[t].lo, tests[t].width);
      }
    } else {
      std::fill(range_word.begin(), range_word.end(), 0);
    }
    for (Lane& lane : lanes) {
      std::uint64_t word = lane.every_high ? high : 0;
      for (std::uint32_t t = lane.first_test; t < lane.end_test; ++t) word |= range_word[members[t]];
      if (base > 0) window_runs(*lane.filter, text, base - 64, lane.previous, word, lane.scanned, *lane.out);
      lane.previous = word;
    }
  }
}

#endif

}  // namespace

void byte_run_ranges(std::span<const ByteRun* const> filters, std::string_view text,
                     std::vector<std::vector<StartRange>>& out) {
  out.resize(filters.size());
  for (auto& r : out) r.clear();
#if defined(__SSE2__)
  for (std::size_t k = 0; k < filters.size(); ++k) {
    if (filters[k]->min_run > kMaxWindowRun) probed_runs(*filters[k], text, out[k]);
  }
  vector_runs(filters, text, out);
#else
  for (std::size_t k = 0; k < filters.size(); ++k) probed_runs(*filters[k], text, out[k]);
#endif
}

void byte_run_ranges(const ByteRun& filter, std::string_view text, std::vector<StartRange>& out) {
  const ByteRun* one[] = {&filter};
  std::vector<std::vector<StartRange>> all(1);
  all[0].swap(out);  // keeps the caller's storage
  byte_run_ranges(one, text, all);
  out.swap(all[0]);
}

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space_byte(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r') || b >= 0x80;
}

bool is_ascii_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// A word character of the expressions' \b that is one byte.
bool is_ascii_word_byte(unsigned char b) { return is_ascii_letter(b) || (b >= '0' && b <= '9') || b == '_'; }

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
    anchors_.push_back({slots_, a.literal.size(), a.words_before, a.word_start});
  }
  return slots_++;
}

void LiteralStarts::build() {
  for (const std::string& lit : literals_) longest_ = std::max(longest_, lit.size());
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
  // Each transition as the target's row, doubled, with its lowest bit set
  // when an anchor ends there: the scan then costs one load per byte.
  for (std::uint32_t& to : next_) {
    to = static_cast<std::uint32_t>(to * symbols_ * 2) | (ends_[to].empty() ? 0u : 1u);
  }
}

bool LiteralStarts::ranges(std::string_view text, std::vector<std::vector<StartRange>>& out) const {
  if (text.find("\xC5\xBF") != std::string_view::npos ||
      text.find("\xE2\x84\xAA") != std::string_view::npos) {
    return false;
  }
  out.resize(slots_);
  for (auto& r : out) r.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Files the anchors that end at text[i] in the state `row` leads to; kept
  // out of the scan's loop, which then holds its states in registers.
  auto file = [&](std::uint32_t row, std::size_t i) {
    for (std::uint32_t a : ends_[(row >> 1) / symbols_]) {
      const Anchor& anchor = anchors_[a];
      const std::size_t at = i + 1 - anchor.length;
      if (anchor.word_start && at > 0 && is_ascii_word_byte(p[at - 1])) continue;
      out[anchor.slot].push_back({walk_back(text, at, anchor.words_before), at});
    }
  };
  // Each step waits for the one before it, so the text is read as four
  // stretches side by side. The state after a byte depends only on the
  // longest literal's length of bytes before it: a stretch is read from that
  // far back, and files only the anchors that end inside it.
  constexpr std::size_t kStretches = 4;
  const std::size_t n = text.size();
  const std::size_t length = (n + kStretches - 1) / kStretches;
  std::array<std::size_t, kStretches> from{}, own{}, to{};
  std::size_t together = n;
  for (std::size_t k = 0; k < kStretches; ++k) {
    own[k] = std::min(n, k * length);
    to[k] = std::min(n, own[k] + length);
    from[k] = own[k] > longest_ ? own[k] - longest_ : 0;
    together = std::min(together, to[k] - from[k]);
  }
  const std::uint32_t* next = next_.data();
  const std::uint8_t* symbol = symbol_.data();
  // The bytes each stretch reads before its own, whose anchors belong to
  // the stretch before it.
  const std::size_t lead1 = own[1] - from[1], lead2 = own[2] - from[2], lead3 = own[3] - from[3];
  const unsigned char* p0 = p + from[0];
  const unsigned char* p1 = p + from[1];
  const unsigned char* p2 = p + from[2];
  const unsigned char* p3 = p + from[3];
  std::uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
  for (std::size_t j = 0; j < together; ++j) {
    r0 = next[(r0 >> 1) + symbol[p0[j]]];
    r1 = next[(r1 >> 1) + symbol[p1[j]]];
    r2 = next[(r2 >> 1) + symbol[p2[j]]];
    r3 = next[(r3 >> 1) + symbol[p3[j]]];
    if (((r0 | r1 | r2 | r3) & 1) != 0) [[unlikely]] {
      if ((r0 & 1) != 0) file(r0, from[0] + j);
      if ((r1 & 1) != 0 && j >= lead1) file(r1, from[1] + j);
      if ((r2 & 1) != 0 && j >= lead2) file(r2, from[2] + j);
      if ((r3 & 1) != 0 && j >= lead3) file(r3, from[3] + j);
    }
  }
  const std::array<std::uint32_t, kStretches> row{r0, r1, r2, r3};
  for (std::size_t k = 0; k < kStretches; ++k) {
    std::uint32_t r = row[k];
    for (std::size_t i = from[k] + together; i < to[k]; ++i) {
      r = next[(r >> 1) + symbol[p[i]]];
      if ((r & 1) != 0 && i >= own[k]) file(r, i);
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
