#include "detect/start_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/wipe.h"

#if defined(__SSE2__)
#include <immintrin.h>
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

// Files the maximal run text[run, end) of a filter's members.
void add_run(std::size_t min_run, std::size_t max_lead, std::size_t run, std::size_t end,
             std::vector<StartRange>& out) {
  if (end - run < min_run) return;
  // The bytes a match holds lie inside this maximal run, so the match
  // starts at most max_lead bytes before the run and no later than the
  // last place a long enough stretch of it begins.
  const std::size_t first = run > max_lead ? run - max_lead : 0;
  const std::size_t last = end - min_run;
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
    add_run(filter.min_run, filter.max_lead, run, end, out);
    // text[end] is no member: the next run begins after it.
    probe = end + min_run;
  }
}

#if defined(__SSE2__)

// The longest run a window of two 64-bit words can tell.
constexpr std::size_t kMaxWindowRun = 64;

// The filters of one scan (those of at most kMaxWindowRun) grouped by their
// members: the runs of one set of members are the same for every filter
// that has them, so they are found once, for the shortest min_run of those
// filters, and filed for each filter they are long enough for. The members
// are the byte ranges the vector tests read, numbered across all sets (a
// range several sets share is tested once); a set that takes every byte
// above ASCII has those in one test of the sign bit. A block's words are
// kept in slots: one per test, then the bytes above ASCII, then a slot that
// stays zero, which pads each set's slots to a multiple of four so that its
// word is the OR of whole fours.
struct VectorScan {
  struct Set {
    const ByteRun* members;  // the first filter that has them
    std::size_t min_run;
    std::uint32_t first_slot, end_slot;      // into set_slots
    std::uint32_t first_target, end_target;  // into targets
  };
  // A filter of a set, where its ranges go.
  struct Target {
    std::size_t min_run;
    std::size_t max_lead;
    std::vector<StartRange>* out;
  };
  std::vector<std::pair<unsigned char, unsigned char>> tests;  // first, last
  std::vector<Set> sets;
  std::vector<std::uint32_t> set_slots;
  std::vector<Target> targets;

  VectorScan(std::span<const ByteRun* const> filters, std::vector<std::vector<StartRange>>& out) {
    std::vector<std::vector<std::uint32_t>> filters_of;
    std::vector<std::vector<std::uint32_t>> tests_of;  // the high slot as kHigh
    for (std::size_t k = 0; k < filters.size(); ++k) {
      const ByteRun* f = filters[k];
      if (f->min_run > kMaxWindowRun) continue;  // probed instead
      std::size_t s = 0;
      while (s < sets.size() && sets[s].members->member != f->member) ++s;
      if (s == sets.size()) {
        sets.push_back({f, f->min_run, 0, 0, 0, 0});
        tests_of.push_back(tests_for(*f));
        filters_of.emplace_back();
      }
      filters_of[s].push_back(static_cast<std::uint32_t>(k));
      sets[s].min_run = std::min(sets[s].min_run, f->min_run);
    }
    const auto high_slot = static_cast<std::uint32_t>(tests.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
      sets[s].first_slot = static_cast<std::uint32_t>(set_slots.size());
      for (std::uint32_t t : tests_of[s]) set_slots.push_back(t == kHigh ? high_slot : t);
      while ((set_slots.size() - sets[s].first_slot) % 4 != 0 || set_slots.size() == sets[s].first_slot) {
        set_slots.push_back(high_slot + 1);
      }
      sets[s].end_slot = static_cast<std::uint32_t>(set_slots.size());
      sets[s].first_target = static_cast<std::uint32_t>(targets.size());
      for (std::uint32_t k : filters_of[s]) targets.push_back({filters[k]->min_run, filters[k]->max_lead, &out[k]});
      sets[s].end_target = static_cast<std::uint32_t>(targets.size());
    }
  }
  std::size_t slots() const { return tests.size() + 2; }

 private:
  static constexpr std::uint32_t kHigh = ~std::uint32_t{0};

  std::vector<std::uint32_t> tests_for(const ByteRun& f) {
    std::vector<std::uint32_t> mine;
    const bool high = std::all_of(f.member.begin() + 0x80, f.member.end(), [](bool m) { return m; });
    if (high) mine.push_back(kHigh);
    const std::size_t end = high ? 0x80 : 0x100;
    for (std::size_t b = 0; b < end;) {
      if (!f.member[b]) {
        ++b;
        continue;
      }
      std::size_t last = b;
      while (last + 1 < end && f.member[last + 1]) ++last;
      const std::pair<unsigned char, unsigned char> range{static_cast<unsigned char>(b),
                                                          static_cast<unsigned char>(last)};
      auto it = std::find(tests.begin(), tests.end(), range);
      if (it == tests.end()) it = tests.insert(tests.end(), range);
      mine.push_back(static_cast<std::uint32_t>(it - tests.begin()));
      b = last + 1;
    }
    return mine;
  }
};

#define CORVANE_AVX2_ROAD [[gnu::target("avx2,bmi,bmi2,popcnt")]]

// The 64 bytes of a block as four SSE2 vectors.
struct Sse2Block {
  static constexpr std::size_t kAlign = 16;
  __m128i v[4];
  explicit Sse2Block(const unsigned char* bytes) {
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
  // Bit i: byte i lies in [first, last], as unsigned bytes.
  std::uint64_t members(unsigned char first, unsigned char last) const {
    std::uint64_t bits = 0;
    const __m128i lo = _mm_set1_epi8(static_cast<char>(first));
    if (first == last) {
      for (int q = 0; q < 4; ++q) {
        bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[q], lo)))}
                << (16 * q);
      }
      return bits;
    }
    const __m128i width = _mm_set1_epi8(static_cast<char>(last - first));
    for (int q = 0; q < 4; ++q) {
      const __m128i off = _mm_sub_epi8(v[q], lo);
      const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(off, width), off);
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(in))} << (16 * q);
    }
    return bits;
  }
};

// The same as two AVX2 vectors, for the machines that have them.
struct Avx2Block {
  static constexpr std::size_t kAlign = 32;
  __m256i v[2];
  CORVANE_AVX2_ROAD explicit Avx2Block(const unsigned char* bytes) {
    v[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    v[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  }
  CORVANE_AVX2_ROAD static std::uint64_t bits(__m256i a, __m256i b) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(a))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))} << 32;
  }
  CORVANE_AVX2_ROAD std::uint64_t high() const { return bits(v[0], v[1]); }
  CORVANE_AVX2_ROAD std::uint64_t members(unsigned char first, unsigned char last) const {
    const __m256i lo = _mm256_set1_epi8(static_cast<char>(first));
    if (first == last) return bits(_mm256_cmpeq_epi8(v[0], lo), _mm256_cmpeq_epi8(v[1], lo));
    const __m256i width = _mm256_set1_epi8(static_cast<char>(last - first));
    const __m256i off0 = _mm256_sub_epi8(v[0], lo);
    const __m256i off1 = _mm256_sub_epi8(v[1], lo);
    return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(off0, width), off0),
                _mm256_cmpeq_epi8(_mm256_min_epu8(off1, width), off1));
  }
};

// The words of every test for the block at `base` (a copy of the text's
// last bytes, zero after its end, in `tail`; nothing past the end), then of
// the bytes above ASCII, then the zero slot.
template <class Block>
[[gnu::always_inline]] inline void block_words(const VectorScan& scan, std::string_view text, std::size_t base,
                                               unsigned char* tail, std::uint64_t* slot_word) {
  const std::size_t n = text.size();
  const std::size_t tests = scan.tests.size();
  if (base < n) {
    const unsigned char* block = reinterpret_cast<const unsigned char*>(text.data()) + base;
    if (n - base < 64) {
      std::memset(tail, 0, 64);
      std::memcpy(tail, block, n - base);
      block = tail;
    }
    const Block vectors(block);
    for (std::size_t t = 0; t < tests; ++t) slot_word[t] = vectors.members(scan.tests[t].first, scan.tests[t].second);
    slot_word[tests] = vectors.high();
  } else {
    for (std::size_t t = 0; t <= tests; ++t) slot_word[t] = 0;
  }
  slot_word[tests + 1] = 0;
}

// A set's members in the block whose slot words are given.
[[gnu::always_inline]] inline std::uint64_t set_word(const VectorScan& scan, const VectorScan::Set& set,
                                                     const std::uint64_t* slot_word) {
  const std::uint32_t* slots = scan.set_slots.data();
  std::uint64_t word = 0;
  for (std::uint32_t i = set.first_slot; i < set.end_slot; i += 4) {
    word |= slot_word[slots[i]] | slot_word[slots[i + 1]] | slot_word[slots[i + 2]] | slot_word[slots[i + 3]];
  }
  return word;
}

// Files the maximal runs of the set's members whose first window of its
// min_run starts in the block at `base` (members `word`, the next block's
// `next`; bit i of `windows` tells that bytes base+i .. base+i+min_run-1
// are all members), for each filter of the set they are long enough for.
[[gnu::always_inline]] inline void file_windows(const VectorScan& scan, const VectorScan::Set& set, std::string_view text,
                                   std::size_t base, std::uint64_t windows, std::uint64_t word, std::uint64_t next,
                                   std::size_t& scanned) {
  // Windows before `scanned` lie in runs already filed.
  auto drop_scanned = [&](std::uint64_t bits) {
    if (scanned <= base) return bits;
    return scanned - base >= 64 ? 0 : bits & (~std::uint64_t{0} << (scanned - base));
  };
  std::uint64_t starts = drop_scanned(windows);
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
        while (end < text.size() && set.members->member[p[end]]) ++end;
      }
    }
    end = std::min(end, text.size());
    for (std::uint32_t t = set.first_target; t < set.end_target; ++t) {
      const VectorScan::Target& target = scan.targets[t];
      add_run(target.min_run, target.max_lead, run, end, *target.out);
    }
    scanned = end + 1;  // text[end] is no member
    starts = drop_scanned(starts);
  }
}

// file_windows compiled for each road, out of its block loop, which then
// holds its state in registers.
[[gnu::noinline]] void sse2_file_windows(const VectorScan& scan, const VectorScan::Set& set, std::string_view text,
                                        std::size_t base, std::uint64_t windows, std::uint64_t word,
                                        std::uint64_t next, std::size_t& scanned) {
  file_windows(scan, set, text, base, windows, word, next, scanned);
}
CORVANE_AVX2_ROAD [[gnu::noinline]] void avx2_file_windows(const VectorScan& scan, const VectorScan::Set& set,
                                                          std::string_view text, std::size_t base,
                                                          std::uint64_t windows, std::uint64_t word,
                                                          std::uint64_t next, std::size_t& scanned) {
  file_windows(scan, set, text, base, windows, word, next, scanned);
}

// All filters of at most kMaxWindowRun in one pass over the text, 64 bytes
// at a time, each set's windows eroded one set after the other.
void sse2_runs(std::span<const ByteRun* const> filters, std::string_view text,
               std::vector<std::vector<StartRange>>& out) {
  const VectorScan scan(filters, out);
  const std::size_t sets = scan.sets.size();
  std::vector<std::uint64_t> slot_word(scan.slots());
  std::vector<std::uint64_t> words(2 * sets);  // the last block's and this one's, in turn
  std::uint64_t* previous = words.data();
  std::uint64_t* word = words.data() + sets;
  std::vector<std::size_t> scanned(sets);      // how far each set's runs are filed
  alignas(16) unsigned char tail[64];
  // Block b's members are known once block b+1's are, which the windows
  // reaching past its end need.
  for (std::size_t base = 0; base < text.size() + 64; base += 64) {
    block_words<Sse2Block>(scan, text, base, tail, slot_word.data());
    for (std::size_t s = 0; s < sets; ++s) word[s] = set_word(scan, scan.sets[s], slot_word.data());
    for (std::size_t s = 0; s < sets && base > 0; ++s) {
      if (previous[s] == 0) continue;
      const std::size_t min_run = scan.sets[s].min_run;
      // The window of two words as a low and a high half; every step is
      // below 64 bits.
      std::uint64_t low = previous[s];
      std::uint64_t high = word[s];
      for (std::size_t k = 1; k < min_run && low != 0;) {
        const std::size_t step = std::min(k, min_run - k);
        low &= (low >> step) | (high << (64 - step));
        high &= high >> step;
        k += step;
      }
      if (low != 0) sse2_file_windows(scan, scan.sets[s], text, base - 64, low, previous[s], word[s], scanned[s]);
    }
    std::swap(previous, word);
  }
  // The copy of the last block is document text.
  base::secure_zero(tail, sizeof tail);
}

// The same with AVX2: half the vector work, and the windows of four sets
// eroded side by side, each by its own steps (a step of 0 leaves a set as
// it is), so a block costs the same few steps however many sets it holds.
CORVANE_AVX2_ROAD void avx2_runs(std::span<const ByteRun* const> filters, std::string_view text,
                                 std::vector<std::vector<StartRange>>& out) {
  const VectorScan scan(filters, out);
  const std::size_t sets = scan.sets.size();
  const std::size_t groups = (sets + 3) / 4;
  // Each group's steps, as right shifts and the left shifts that bring in
  // the next word (64 - step: 64 when the step is 0, which AVX2 shifts to
  // nothing).
  constexpr std::size_t kSteps = 6;  // 1, 2, 4, 8, 16, 32 reach 64
  std::vector<std::uint64_t> right(groups * kSteps * 4, 0), left(groups * kSteps * 4, 64);
  std::vector<std::size_t> steps_of(groups, 0);
  for (std::size_t s = 0; s < sets; ++s) {
    const std::size_t min_run = scan.sets[s].min_run;
    std::size_t t = 0;
    for (std::size_t k = 1; k < min_run; ++t) {
      const std::size_t step = std::min(k, min_run - k);
      right[((s / 4) * kSteps + t) * 4 + s % 4] = step;
      left[((s / 4) * kSteps + t) * 4 + s % 4] = 64 - step;
      k += step;
    }
    steps_of[s / 4] = std::max(steps_of[s / 4], t);
  }
  std::vector<std::uint64_t> slot_word(scan.slots());
  // The last block's words and this one's, four per group (the sets past
  // the last stay zero).
  std::vector<std::uint64_t> words(2 * groups * 4, 0);
  std::uint64_t* previous = words.data();
  std::uint64_t* word = words.data() + groups * 4;
  std::vector<std::uint64_t> carried(groups * 4, 0);  // the last block's, as vectors
  std::vector<std::size_t> scanned(sets);
  alignas(32) unsigned char tail[64];
  for (std::size_t base = 0; base < text.size() + 64; base += 64) {
    block_words<Avx2Block>(scan, text, base, tail, slot_word.data());
    for (std::size_t g = 0; g < groups; ++g) {
      // The words go into a vector from registers and come back out of
      // one: a vector load of words just stored one by one would wait for
      // the stores to reach the cache.
      auto word_of = [&](std::size_t s) {
        const std::uint64_t w = s < sets ? set_word(scan, scan.sets[s], slot_word.data()) : 0;
        word[s] = w;
        return static_cast<long long>(w);
      };
      const long long w0 = word_of(4 * g), w1 = word_of(4 * g + 1), w2 = word_of(4 * g + 2), w3 = word_of(4 * g + 3);
      const __m256i current = _mm256_set_epi64x(w3, w2, w1, w0);
      auto* kept = reinterpret_cast<__m256i*>(carried.data() + 4 * g);
      __m256i low = _mm256_loadu_si256(kept);
      _mm256_storeu_si256(kept, current);
      if (_mm256_testz_si256(low, low)) continue;  // the first block too
      __m256i high = current;
      for (std::size_t t = 0; t < steps_of[g]; ++t) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&right[(g * kSteps + t) * 4]));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&left[(g * kSteps + t) * 4]));
        low = _mm256_and_si256(low, _mm256_or_si256(_mm256_srlv_epi64(low, r), _mm256_sllv_epi64(high, l)));
        high = _mm256_and_si256(high, _mm256_srlv_epi64(high, r));
      }
      // Bit j: set j of the group has a window.
      auto found = ~static_cast<unsigned>(_mm256_movemask_pd(
                       _mm256_castsi256_pd(_mm256_cmpeq_epi64(low, _mm256_setzero_si256())))) & 0xFu;
      if (found == 0) continue;
      alignas(32) std::uint64_t windows[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(windows), low);
      for (; found != 0; found &= found - 1) {
        const auto j = static_cast<std::size_t>(std::countr_zero(found));
        const std::size_t s = 4 * g + j;
        avx2_file_windows(scan, scan.sets[s], text, base - 64, windows[j], previous[s], word[s], scanned[s]);
      }
    }
    std::swap(previous, word);
  }
  base::secure_zero(tail, sizeof tail);
}
#undef CORVANE_AVX2_ROAD

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return has;
}

#endif

}  // namespace

std::vector<RunScan> run_scans_here() {
  std::vector<RunScan> scans{RunScan::Plain};
#if defined(__SSE2__)
  scans.push_back(RunScan::Sse2);
  if (has_avx2()) scans.push_back(RunScan::Avx2);
#endif
  return scans;
}

void byte_run_ranges(std::span<const ByteRun* const> filters, std::string_view text,
                     std::vector<std::vector<StartRange>>& out, RunScan scan) {
  out.resize(filters.size());
  for (auto& r : out) r.clear();
#if defined(__SSE2__)
  if (scan != RunScan::Plain) {
    for (std::size_t k = 0; k < filters.size(); ++k) {
      if (filters[k]->min_run > kMaxWindowRun) probed_runs(*filters[k], text, out[k]);
    }
    if (scan == RunScan::Avx2 && has_avx2()) {
      avx2_runs(filters, text, out);
    } else {
      sse2_runs(filters, text, out);
    }
    return;
  }
#endif
  for (std::size_t k = 0; k < filters.size(); ++k) probed_runs(*filters[k], text, out[k]);
}

void byte_run_ranges(std::span<const ByteRun* const> filters, std::string_view text,
                     std::vector<std::vector<StartRange>>& out) {
  static const RunScan fastest = run_scans_here().back();
  byte_run_ranges(filters, text, out, fastest);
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

// Steps the automaton (transitions `next`, of type Entry) over the text and
// gives `file` each transition that ends an anchor, with the byte it ends on.
template <class Entry, class File>
void step_stretches(const Entry* next, const std::uint8_t* symbol, const unsigned char* p, std::size_t n,
                    std::size_t longest, File&& file) {
  // Each step waits for the one before it, so the text is read as four
  // stretches side by side. The state after a byte depends only on the
  // longest literal's length of bytes before it: a stretch is read from that
  // far back, and files only the anchors that end inside it.
  constexpr std::size_t kStretches = 4;
  const std::size_t length = (n + kStretches - 1) / kStretches;
  std::array<std::size_t, kStretches> from{}, own{}, to{};
  std::size_t together = n;
  for (std::size_t k = 0; k < kStretches; ++k) {
    own[k] = std::min(n, k * length);
    to[k] = std::min(n, own[k] + length);
    from[k] = own[k] > longest ? own[k] - longest : 0;
    together = std::min(together, to[k] - from[k]);
  }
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
  // The same in half the room when every entry fits: the automatons of the
  // rules then stay in the first-level cache, and each step waits less.
  if (std::all_of(next_.begin(), next_.end(), [](std::uint32_t to) { return to <= 0xFFFF; })) {
    next16_.assign(next_.begin(), next_.end());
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
  if (!next16_.empty()) {
    step_stretches(next16_.data(), symbol_.data(), p, text.size(), longest_, file);
  } else {
    step_stretches(next_.data(), symbol_.data(), p, text.size(), longest_, file);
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
