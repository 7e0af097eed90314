#include "engine/analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "base/position_bits.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/secret.h"
#include "base/wipe.h"
#include "detect/context_words.h"
#include "detect/dictionary.h"
#include "engine/automaton.h"
#include "engine/parallel.h"
#include "engine/profile_rules.h"

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::engine {
namespace {

using detect::EntityKind;
using detect::Finding;

// The spans of a list of findings (sorted or not, overlapping or not),
// answering "does the non-empty [s, e) overlap any?" in constant time: the
// bytes their union covers, and the places of the empty ones, which
// overlap a span holding them strictly inside.
class SpanIndex {
 public:
  SpanIndex(const std::vector<Finding>& findings, std::uint64_t text_size) : covered_(bytes(findings, text_size)) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(findings.size());
    for (const Finding& f : findings) {
      if (f.start < f.end) {
        spans.emplace_back(f.start, f.end);
      } else {
        empties_.push_back(f.start);
      }
    }
    // The union, as disjoint runs, so that each byte is covered once.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size();) {
      const std::uint64_t from = spans[i].first;
      std::uint64_t to = spans[i].second;
      for (++i; i < spans.size() && spans[i].first <= to; ++i) to = std::max(to, spans[i].second);
      covered_.set_range(from, to);
    }
    std::sort(empties_.begin(), empties_.end());
  }

  // Two spans overlap when each starts before the other ends.
  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    if (covered_.any(start, end)) return true;
    if (empties_.empty()) return false;
    const auto e = std::upper_bound(empties_.begin(), empties_.end(), start);
    return e != empties_.end() && *e < end;
  }

 private:
  static std::uint64_t bytes(const std::vector<Finding>& findings, std::uint64_t text_size) {
    std::uint64_t most = text_size;
    for (const Finding& f : findings) most = std::max(most, f.end);
    return most;
  }

  base::PositionBits covered_;
  std::vector<std::uint64_t> empties_;
};

// The propagated spans so far: non-empty and never overlapping one another,
// so that two overlap exactly when they share a byte.
class DisjointSpans {
 public:
  explicit DisjointSpans(std::uint64_t text_size) : covered_(text_size) {}
  bool overlaps(std::uint64_t start, std::uint64_t end) const { return covered_.any(start, end); }
  void insert(std::uint64_t start, std::uint64_t end) { covered_.set_range(start, end); }

 private:
  base::PositionBits covered_;
};

}  // namespace

bool is_name_like(EntityKind kind) {
  switch (kind) {
    case EntityKind::Persona:
    case EntityKind::Indirizzo:
    case EntityKind::Comune:
    case EntityKind::LuogoNascita:
    case EntityKind::Organizzazione:
      return true;
    default:
      return false;
  }
}

bool passes_capitalisation(std::string_view matched) {
  std::size_t accepted = 0;
  std::size_t pos = 0;
  while (pos < matched.size()) {
    // Skip separators, then take one piece up to the next separator.
    const base::Utf8Char c = base::decode_utf8(matched, pos);
    if (c.cp == U'-' || base::is_white_space(c.cp)) {
      pos += c.len;
      continue;
    }
    const std::size_t piece_start = pos;
    while (pos < matched.size()) {
      const base::Utf8Char d = base::decode_utf8(matched, pos);
      if (d.cp == U'-' || base::is_white_space(d.cp)) break;
      pos += d.len;
    }
    const std::string_view piece = matched.substr(piece_start, pos - piece_start);
    if (!base::is_alphabetic(c.cp)) continue;  // a number, an apostrophe, a dot
    if (base::is_uppercase(c.cp)) {
      ++accepted;
      continue;
    }
    if (accepted > 0 && detect::is_particle(piece)) {
      ++accepted;
      continue;
    }
    return false;
  }
  return true;
}

namespace {

bool propagates(const Finding& kept) { return kept.score >= kPropagationThreshold; }

// The surname variant of a kept person that propagates, if it has one.
std::optional<std::string> surname_variant(const Finding& kept, const detect::WordSets& words) {
  if (kept.kind != EntityKind::Persona || !propagates(kept)) return std::nullopt;
  std::optional<std::string> surname = detect::surname_part(kept.text, words);
  if (surname && detect::is_non_name_word(*surname)) surname.reset();
  return surname;
}

float own_score(const Finding& kept) { return kVariantFactor * kept.score; }
float surname_score(const Finding& kept) { return kept.score >= 0.9f ? kStrongSurnameScore : kWeakSurnameScore; }

}  // namespace

std::vector<Variant> propagation_variants(const Finding& kept, const detect::WordSets& words) {
  std::vector<Variant> variants;
  if (!propagates(kept)) return variants;
  variants.push_back({kept.text, own_score(kept)});
  if (std::optional<std::string> surname = surname_variant(kept, words)) {
    variants.push_back({std::move(*surname), surname_score(kept)});
  }
  return variants;
}

namespace {

// From this many distinct variants on, one pass over the text for all of
// them costs less than one expression scan each; below this size of text it
// always does (compiling the expressions of a few values costs more than
// one pass over a short text, where a value's own occurrence, which
// overlaps it, needs no expression at all).
constexpr std::size_t kOnePassFrom = 48;
constexpr std::size_t kOnePassBelowBytes = 64 * 1024;

// The caseless key of a character: its simple case folding, the relation the
// expression engine's caseless matching is built on (K, k and the Kelvin sign
// share one key; U+0130 keeps its own).
// The letters of U+00C0-U+00FF (the accented letters of Italian among
// them) fold as ASCII does: the capitals, all but U+00D7, onto the small
// letters 32 above them; the rest (U+00DF too) onto themselves.
constexpr char32_t latin1_key(char32_t c) { return c <= 0xDE && c != 0xD7 ? c + 32 : c; }

char32_t fold_key(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xFF) return latin1_key(c);
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Byte spans where a variant could match: the text's characters there have
// the variant's keys one for one.
struct Candidate {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The key of the character above ASCII at text[pos], and its length.
[[gnu::noinline]] std::pair<char32_t, std::size_t> key_above_ascii(std::string_view text, std::size_t pos) {
  const base::Utf8Char c = base::decode_utf8(text, pos);
  return {fold_key(c.cp), c.len};
}

// The character at text[pos] as the variants' keys spell it, and its length.
inline std::pair<char32_t, std::size_t> key_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b >= 'A' && b <= 'Z' ? b + 32 : b, 1};
  return key_above_ascii(text, pos);
}

// A set of short key sequences (the first keys of the variants) as bits of
// a table indexed by a hash: a clear bit says no variant has that sequence,
// a set one only that some variant may. Most walks from a word start go no
// further than a variant's first two or three characters; asking these
// tables first reads none of the nodes, which lie all over a large
// automaton.
class KeyPrefixes {
 public:
  // Sized for about this many sequences (a few percent of false hits).
  explicit KeyPrefixes(std::size_t sequences = 0) {
    std::size_t bits = 1u << 12;
    while (bits < 32 * sequences && bits < (1u << 22)) bits *= 2;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(bits));
    words_.assign(bits / 64, 0);
  }
  void insert(char32_t a, char32_t b, char32_t c, char32_t d = 0) {
    const std::size_t h = slot(a, b, c, d);
    words_[h / 64] |= std::uint64_t{1} << (h % 64);
  }
  bool may_hold(char32_t a, char32_t b, char32_t c, char32_t d = 0) const {
    const std::size_t h = slot(a, b, c, d);
    return (words_[h / 64] >> (h % 64) & 1) != 0;
  }

 private:
  // Keys are code points (below 2^21): three fit in one 64-bit number, and
  // a fourth is mixed in.
  std::size_t slot(char32_t a, char32_t b, char32_t c, char32_t d) const {
    const std::uint64_t packed = std::uint64_t{a} | std::uint64_t{b} << 21 | std::uint64_t{c} << 42;
    std::uint64_t x = packed * 0x9E3779B97F4A7C15ull ^ std::uint64_t{d} * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(x >> shift_);
  }
  unsigned shift_ = 52;
  base::Wiped<std::vector<std::uint64_t>> words_;  // its bits tell the variants' first letters
};

// Stands for "no more keys" in KeyPrefixes: a variant of two or three keys.
constexpr char32_t kNoKey = 0x1FFFFF;

// The first three keys of the variants that open with two keys below 256
// (ASCII and the letters up to U+00FF), held exactly: per pair of first keys
// (each by a column given to the keys that variants use there) one word
// whose bits tell which third keys follow them (bit 0: a variant ends after
// the two, bit 63: a third key from 256 on). A start of the text with two
// such keys is ruled out by one look-up, and passes only when some variant
// has its first three keys (or its first two and no more). With more
// distinct keys than the columns hold, the table is given up (usable() is
// false).
class LeadingKeys {
 public:
  LeadingKeys() = default;
  LeadingKeys(const LeadingKeys&) = delete;
  LeadingKeys& operator=(const LeadingKeys&) = delete;
  ~LeadingKeys() {
    base::secure_zero(pair_column_.data(), pair_column_.size());
    base::secure_zero(third_bit_.data(), third_bit_.size());
  }

  // The keys the table holds are those below this.
  static constexpr char32_t kKeys = 0x100;

  // A variant's keys, one of two or more.
  void add(std::span<const std::uint32_t> keys) {
    if (!usable_ || keys[0] >= kKeys || keys[1] >= kKeys) return;
    const std::uint32_t a = column(keys[0]);
    const std::uint32_t b = column(keys[1]);
    std::uint32_t bit = 0;
    if (keys.size() > 2) bit = keys[2] >= kKeys ? kAboveBit : third(keys[2]);
    if (!usable_) return;
    if (bits_.empty()) bits_.assign(kColumns * kColumns, 0);
    bits_[a * kColumns + b] |= std::uint64_t{1} << bit;
  }

  bool usable() const { return usable_; }

  // The bits of the variants that open with keys a and b, both below kKeys
  // (0 for none: the row and the column of a key no variant has there stay
  // clear).
  std::uint64_t after(char32_t a, char32_t b) const {
    return bits_.empty() ? 0 : bits_[pair_column_[a] * kColumns + pair_column_[b]];
  }
  // Whether no variant is the keys a, b or opens with a, b, c (all three
  // below kKeys).
  bool rules_out(char32_t a, char32_t b, char32_t c) const {
    const std::uint32_t t = third_bit_[c];
    return (after(a, b) & (1 | std::uint64_t{t != 0} << t)) == 0;
  }
  // Whether some variant of those bits goes on with the key c (any key;
  // kNoKey past the text's end); for a key from kKeys on only maybe.
  static bool goes_on_with(std::uint64_t bits, char32_t c, const LeadingKeys& self) {
    if (c == kNoKey) return false;
    const std::uint32_t bit = c >= kKeys ? kAboveBit : self.third_bit_[c];
    return bit != 0 && (bits >> bit & 1) != 0;
  }

 private:
  static constexpr std::uint32_t kColumns = 64;
  static constexpr std::uint32_t kAboveBit = 63;

  std::uint32_t column(std::uint32_t key) { return number(pair_column_, pair_columns_, kColumns, key); }
  std::uint32_t third(std::uint32_t key) { return number(third_bit_, third_bits_, kAboveBit, key); }
  // The key's number in `numbers`, the next one (`used`) given on first
  // sight; once all `limit` are taken the table is of no use.
  std::uint32_t number(std::array<std::uint8_t, kKeys>& numbers, std::uint32_t& used, std::uint32_t limit,
                       std::uint32_t key) {
    if (numbers[key] == 0) {
      if (used == limit) {
        usable_ = false;
        return 0;
      }
      numbers[key] = static_cast<std::uint8_t>(used++);
    }
    return numbers[key];
  }

  bool usable_ = true;
  std::uint32_t pair_columns_ = 1;  // column 0: a key no variant has there
  std::uint32_t third_bits_ = 1;    // bit 0: the end
  std::array<std::uint8_t, kKeys> pair_column_{};
  std::array<std::uint8_t, kKeys> third_bit_{};
  base::Wiped<std::vector<std::uint64_t>> bits_;  // they spell the variants' first keys
};

// What a byte tells of the word boundaries beside it: an ASCII word
// character (letter, digit, "_"), any other ASCII character, or a byte of a
// character above ASCII (which the expression's Unicode classes judge).
enum ByteClass : std::uint8_t { kAsciiOther, kAsciiWord, kAboveAscii };
ByteClass byte_class(unsigned char b) {
  if (b >= 0x80) return kAboveAscii;
  const bool word = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
  return word ? kAsciiWord : kAsciiOther;
}

#if defined(__SSE2__)
// The classes of the 64 bytes of a block, one bit per byte: ASCII word
// characters, bytes above ASCII, and continuation bytes among those.
struct BlockClasses {
  std::uint64_t word = 0;
  std::uint64_t high = 0;
  std::uint64_t continuation = 0;

  explicit BlockClasses(const unsigned char* bytes) {
    // Bytes from `lo` to lo + width, compared without sign.
    const auto in_range = [](__m128i v, char lo, char width) {
      const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(lo));
      return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(width)), shifted);
    };
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q));
      // Setting bit 5 maps A-Z onto a-z and nothing else there.
      const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z' - 'a');
      const __m128i digit = in_range(v, '0', '9' - '0');
      const __m128i underscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
      const __m128i is_word = _mm_or_si128(_mm_or_si128(letter, digit), underscore);
      const __m128i is_continuation =
          _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                         _mm_set1_epi8(static_cast<char>(0x80)));
      const auto shift = static_cast<unsigned>(16 * q);
      word |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(is_word))) << shift;
      high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v))) << shift;
      continuation |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(is_continuation)))
                      << shift;
    }
  }
};

// The bytes of a block of 64 that equal one of `count` values, one bit per
// byte.
std::uint64_t bytes_among(const unsigned char* bytes, const unsigned char* values, std::size_t count) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const __m128i value = _mm_set1_epi8(static_cast<char>(values[i]));
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q));
      out |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, value))))
             << (16 * q);
    }
  }
  return out;
}
#endif

// The variants' keys in one automaton, whose patterns are walked from every
// place a candidate could be confirmed: a variant's expression opens with a
// word boundary, so a match starts only where the characters before and at
// it differ in being word characters. Starts between two ASCII characters
// that are both word characters or both not are skipped; every other start
// is walked (an unknown character counts as maybe). A candidate is not yet a
// match: the word boundaries, and the caseless comparison itself, are the
// expression's to judge.
class CandidateFinder {
 public:
  // Room for this many variants of this many bytes in all.
  void reserve(std::size_t variants, std::size_t bytes) {
    automaton_.reserve(variants, bytes);
    three_ = KeyPrefixes(variants);
    four_ = KeyPrefixes(variants);
  }

  // Adds a variant and returns its number (0, 1, ...).
  std::size_t add(std::string_view variant) {
    keys_.clear();
    keys_.reserve(variant.size());
    for (std::size_t pos = 0; pos < variant.size();) {
      const auto [key, len] = key_at(variant, pos);
      pos += len;
      keys_.push_back(key);
    }
    // Variants of one key are told by the automaton's own table of the
    // first level.
    if (!keys_.empty() && keys_[0] < 0x80 && byte_class(static_cast<unsigned char>(keys_[0])) == kAsciiOther) {
      const auto b = static_cast<unsigned char>(keys_[0]);
      const auto known = other_firsts_.begin() + std::min(other_count_, other_firsts_.size());
      if (std::find(other_firsts_.begin(), known, b) == known) {
        if (other_count_ < other_firsts_.size()) other_firsts_[other_count_] = b;
        ++other_count_;
      }
    }
    if (keys_.size() >= 2) leading_.add(keys_);
    if (keys_.size() == 2) three_.insert(keys_[0], keys_[1], kNoKey);
    if (keys_.size() >= 3) three_.insert(keys_[0], keys_[1], keys_[2]);
    if (keys_.size() == 3) four_.insert(keys_[0], keys_[1], keys_[2], kNoKey);
    if (keys_.size() >= 4) four_.insert(keys_[0], keys_[1], keys_[2], keys_[3]);
    automaton_.add(keys_);
    return automaton_.patterns() - 1;
  }

  CandidateFinder() = default;
  CandidateFinder(const CandidateFinder&) = delete;
  CandidateFinder& operator=(const CandidateFinder&) = delete;
  ~CandidateFinder() { base::secure_zero(other_firsts_.data(), other_firsts_.size()); }

  // The walk reads the first three keys through the tables and the nodes,
  // so a variant's path is cut short from the fourth key on: a path that no
  // other variant shares ends in a tail, which makes the automaton of
  // names a fraction of their keys in nodes.
  void build() { automaton_.build_paths(4); }

  // The candidates that start in [from, to) (`from` on a character
  // boundary), appended to `hits` in the order of their starts.
  struct Hit {
    std::uint32_t variant;
    Candidate span;
  };
  void scan(std::string_view text, std::size_t from, std::size_t to, std::vector<Hit>& hits) const {
#if defined(__SSE2__)
    // 64 bytes at a time: the starts to walk are the bits of a mask.
    const ByteClass first_before =
        from == 0 ? kAsciiOther : byte_class(static_cast<unsigned char>(text[from - 1]));
    std::uint64_t word_before = first_before == kAsciiWord;
    std::uint64_t high_before = first_before == kAboveAscii;
    alignas(16) unsigned char tail[64];
    for (std::size_t base = from; base < to; base += 64) {
      const auto* block = reinterpret_cast<const unsigned char*>(text.data()) + base;
      std::uint64_t inside = ~std::uint64_t{0};
      if (to - base < 64) {
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, block, to - base);
        block = tail;
        inside = (std::uint64_t{1} << (to - base)) - 1;
      }
      const BlockClasses classes(block);
      // A character starts at every byte that is no continuation byte; a
      // start is walked unless it and the character before it are both
      // ASCII and both word characters or both not.
      const std::uint64_t word_prev = classes.word << 1 | word_before;
      const std::uint64_t high_prev = classes.high << 1 | high_before;
      std::uint64_t starts =
          ~classes.continuation & inside & (classes.high | high_prev | (classes.word ^ word_prev));
      // A start at an ASCII character that is no word character (the end
      // of a word, mostly) stops at the first key unless some variant opens
      // with that character: with few such characters only their own starts
      // are walked.
      if (other_count_ <= other_firsts_.size()) {
        starts &= classes.word | classes.high | bytes_among(block, other_firsts_.data(), other_count_);
      }
      word_before = classes.word >> 63;
      high_before = classes.high >> 63;
      for (; starts != 0; starts &= starts - 1) {
        const std::size_t start = base + static_cast<std::size_t>(std::countr_zero(starts));
        if (!ruled_out(text, start)) walk(text, start, hits);
      }
    }
    // The last block's copy is document text, like the identity labels'
    // upper-cased pieces: zeroed before its stack is reused.
    base::secure_zero(tail, sizeof tail);
#else
    ByteClass before = from == 0 ? kAsciiOther : byte_class(static_cast<unsigned char>(text[from - 1]));
    for (std::size_t pos = from; pos < to;) {
      const auto b = static_cast<unsigned char>(text[pos]);
      const ByteClass here = byte_class(b);
      if (here == kAboveAscii || before == kAboveAscii || here != before) walk(text, pos, hits);
      before = here;
      pos += b < 0x80 ? 1 : base::decode_utf8(text, pos).len;
    }
#endif
  }

  // The candidates of every variant, each variant's in text order: the text
  // scanned in blocks, on several threads for a long one.
  struct Candidates {
    std::vector<std::uint32_t> begin;  // per variant, into spans; one more at the end
    std::vector<Candidate> spans;
    std::span<const Candidate> of(std::size_t variant) const {
      return std::span(spans).subspan(begin[variant], begin[variant + 1] - begin[variant]);
    }
  };
  Candidates find(std::string_view text) const {
    const unsigned threads = text.size() >= kParallelDetectBytes ? detection_threads() : 1;
    std::vector<std::size_t> cuts = {0};
    const std::size_t block = std::max<std::size_t>(text.size() / (4 * threads), 64 * 1024);
    while (text.size() - cuts.back() > block) {
      std::size_t cut = cuts.back() + block;
      while (!base::is_char_boundary(text, cut)) ++cut;
      cuts.push_back(cut);
    }
    cuts.push_back(text.size());
    std::vector<std::vector<Hit>> hits(cuts.size() - 1);
    if (threads > 1 && hits.size() > 1) {
      std::vector<std::function<void()>> tasks;
      for (std::size_t b = 0; b < hits.size(); ++b) {
        tasks.emplace_back([&, b] { scan(text, cuts[b], cuts[b + 1], hits[b]); });
      }
      run_tasks(tasks, threads);
    } else {
      for (std::size_t b = 0; b < hits.size(); ++b) scan(text, cuts[b], cuts[b + 1], hits[b]);
    }
    // By variant, keeping the order of the starts.
    Candidates out;
    out.begin.assign(automaton_.patterns() + 1, 0);
    std::size_t total = 0;
    for (const std::vector<Hit>& part : hits) {
      total += part.size();
      for (const Hit& h : part) ++out.begin[h.variant + 1];
    }
    for (std::size_t v = 0; v + 1 < out.begin.size(); ++v) out.begin[v + 1] += out.begin[v];
    out.spans.resize(total);
    std::vector<std::uint32_t> fill(out.begin.begin(), out.begin.end() - 1);
    for (const std::vector<Hit>& part : hits) {
      for (const Hit& h : part) out.spans[fill[h.variant]++] = h.span;
    }
    return out;
  }

 private:
  // Whether no variant can be spelled from `start`, told for three
  // characters there below U+0100 by the tables alone; false when unsure.
  // Most starts end here, so it stays small enough to sit in the scan's
  // loop.
  bool ruled_out(std::string_view text, std::size_t start) const {
    if (!leading_.usable()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + start;
    const std::size_t left = text.size() - start;
    const auto key = [](unsigned char b) -> char32_t { return static_cast<unsigned>(b - 'A') < 26u ? b + 32 : b; };
    if (left >= 3 && (p[0] | p[1] | p[2]) < 0x80) [[likely]] {
      const char32_t a = key(p[0]);
      return !automaton_.is_pattern(a) && leading_.rules_out(a, key(p[1]), key(p[2]));
    }
    // Three characters that are ASCII or letters of U+00C0-U+00FF (two
    // bytes, C3 and the low six bits); anything else is the walk's.
    std::array<char32_t, 3> keys{};
    std::size_t at = 0;
    for (char32_t& k : keys) {
      if (at >= left) return false;
      if (p[at] < 0x80) {
        k = key(p[at]);
        at += 1;
      } else if (p[at] == 0xC3 && at + 1 < left) {
        k = latin1_key(0xC0 + (p[at + 1] & 0x3Fu));
        at += 2;
      } else {
        return false;
      }
    }
    return !automaton_.is_pattern(keys[0]) && leading_.rules_out(keys[0], keys[1], keys[2]);
  }

  // Every variant whose keys the text spells from `start`.
  [[gnu::noinline]] void walk(std::string_view text, std::size_t start, std::vector<Hit>& hits) const {
    // The first two characters through the tables of the first two levels.
    const auto [first, first_len] = key_at(text, start);
    std::size_t pos = start + first_len;
    if (automaton_.is_pattern(first)) {
      automaton_.for_each_ending_at(automaton_.on_path(Automaton::kStart, first),
                                    [&](std::uint32_t id) { hits.push_back({id, {start, pos}}); });
    }
    if (pos >= text.size()) return;
    // The first three keys are asked of the tables before any node is read:
    // most starts go no further, and one test that nearly always fails
    // costs less than a look-up per level, each failing now and then.
    const auto [second, second_len] = key_at(text, pos);
    pos += second_len;
    const auto [third, third_len] =
        pos < text.size() ? key_at(text, pos) : std::pair<char32_t, std::size_t>{kNoKey, 0};
    bool ends_second = false;
    bool goes_third = false;
    if (first < LeadingKeys::kKeys && second < LeadingKeys::kKeys && leading_.usable()) {
      const std::uint64_t after = leading_.after(first, second);
      if (after == 0) [[likely]] return;
      ends_second = (after & 1) != 0;
      goes_third = LeadingKeys::goes_on_with(after, third, leading_) &&
                   (third < LeadingKeys::kKeys || three_.may_hold(first, second, third));
    } else {
      ends_second = three_.may_hold(first, second, kNoKey);
      goes_third = third_len > 0 && three_.may_hold(first, second, third);
    }
    if (!ends_second && !goes_third) [[likely]] return;
    Automaton::State s = automaton_.on_path_from_start(first, second);
    if (s == Automaton::kNoPath) return;
    if (ends_second) {
      automaton_.for_each_ending_at(s, [&](std::uint32_t id) { hits.push_back({id, {start, pos}}); });
    }
    if (!goes_third) return;
    pos += third_len;
    const bool ends_third = four_.may_hold(first, second, third, kNoKey);
    auto [key, len] = pos < text.size() ? key_at(text, pos) : std::pair<char32_t, std::size_t>{kNoKey, 0};
    const bool goes_on = len > 0 && four_.may_hold(first, second, third, key);
    if (!ends_third && !goes_on) return;
    s = automaton_.on_path(s, third);
    if (s == Automaton::kNoPath) return;
    if (ends_third) {
      automaton_.for_each_ending_at(s, [&](std::uint32_t id) { hits.push_back({id, {start, pos}}); });
    }
    if (!goes_on) return;
    for (;;) {
      s = automaton_.on_path(s, key);
      if (s == Automaton::kNoPath) return;
      pos += len;
      automaton_.for_each_ending_at(s, [&](std::uint32_t id) { hits.push_back({id, {start, pos}}); });
      if (automaton_.has_tail(s)) {
        // One variant's path cut short: the text must spell the rest of it.
        const Automaton::Tail tail = automaton_.tail(s);
        for (const std::uint32_t want : tail.rest) {
          if (pos >= text.size()) return;
          const auto [next, next_len] = key_at(text, pos);
          if (next != want) return;
          pos += next_len;
        }
        hits.push_back({tail.pattern, {start, pos}});
        return;
      }
      if (pos >= text.size()) return;
      std::tie(key, len) = key_at(text, pos);
    }
  }

  Automaton automaton_;
  KeyPrefixes three_;  // the first three keys, or two and the end
  KeyPrefixes four_;   // the first four keys, or three and the end
  LeadingKeys leading_;  // the first three keys exactly, after two below U+0100
  // The ASCII characters other than word characters that open variants
  // (punctuation, a space, ...), while there are at most four of them;
  // other_count_ counts them all.
  std::array<unsigned char, 4> other_firsts_{};
  std::size_t other_count_ = 0;
  base::Wiped<std::vector<std::uint32_t>> keys_;  // one variant's, while adding
};

// One variant to search, in propagation order.
struct Search {
  std::string_view text;  // a kept finding's text, or a surname of Searches
  float score = 0.0f;
  EntityKind kind = EntityKind::Persona;
  bool name_like = false;
  // The value is accepted in the kept list: the user has already agreed to
  // replace it, so its other occurrences are accepted too (their score still
  // says they were propagated).
  bool accepted = false;
};

// The variants of the kept list in order, each (text, name test) once: a
// variant whose text and name test equal one already searched can add
// nothing, since its matches are the same and each was then either taken (and
// now overlaps it), overlapping (and still is), or failed the same test. The
// texts are views of the kept findings' own texts and of the surnames,
// which are found first (on several threads for a long text).
struct Searches {
  std::vector<base::Secret> surnames;  // per kept finding; empty for none
  std::vector<Search> list;
};

// Flags per distinct text, in one table open by address that doubles
// before it is half full: views of the texts (no copies), found again by a
// hash.
class TextFlags {
 public:
  // The flags of `text`, 0 for a text not seen before.
  std::uint8_t& operator[](std::string_view text) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& slot = find(text);
    if (!slot.used) {
      slot = {text.data(), text.size(), 0, true};
      ++used_;
    }
    return slot.flags;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint8_t flags = 0;
    bool used = false;
  };

  // The slot of `text`, or the free one where it goes.
  Slot& find(std::string_view text) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used || std::string_view(slot.data, slot.size) == text) return slot;
    }
  }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.used) find(std::string_view(slot.data, slot.size)) = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

Searches searches_of(const std::vector<Finding>& kept, const detect::WordSets& words, unsigned threads) {
  Searches out;
  out.surnames.resize(kept.size());
  const auto find_surnames = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (std::optional<std::string> surname = surname_variant(kept[i], words)) {
        out.surnames[i] = base::Secret(std::move(*surname));
      }
    }
  };
  if (threads > 1 && kept.size() >= 4 * threads) {
    const std::size_t parts = 4 * static_cast<std::size_t>(threads);
    std::vector<std::function<void()>> tasks;
    for (std::size_t p = 0; p < parts; ++p) {
      tasks.emplace_back([&, p] { find_surnames(kept.size() * p / parts, kept.size() * (p + 1) / parts); });
    }
    run_tasks(tasks, threads);
  } else {
    find_surnames(0, kept.size());
  }

  // Per distinct text: whether a kept finding with it is accepted, and
  // whether it is searched already with the name test and without.
  enum : std::uint8_t { kAcceptedText = 1, kSearched = 2, kSearchedAsName = 4 };
  TextFlags texts;
  for (const Finding& f : kept) {
    if (f.review == detect::ReviewState::Accepted) texts[f.text.view()] |= kAcceptedText;
  }
  out.list.reserve(2 * kept.size());
  const auto add = [&](const Finding& source, std::string_view text, float score) {
    if (text.empty()) return;  // would match at every word boundary
    const bool name_like = is_name_like(source.kind);
    const std::uint8_t searched = name_like ? kSearchedAsName : kSearched;
    std::uint8_t& flags = texts[text];
    if ((flags & searched) != 0) return;
    flags |= searched;
    const bool accepted = source.review == detect::ReviewState::Accepted || (flags & kAcceptedText) != 0;
    out.list.push_back({text, score, source.kind, name_like, accepted});
  };
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Finding& source = kept[i];
    if (!propagates(source)) continue;
    add(source, source.text.view(), own_score(source));
    if (!out.surnames[i].empty()) add(source, out.surnames[i].view(), surname_score(source));
  }
  return out;
}

std::optional<base::Regex> variant_regex(std::string_view variant) {
  base::Result<base::Regex> re =
      base::Regex::compile("(?i)\\b" + base::regex_escape(variant) + "\\b");
  if (!re.ok()) return std::nullopt;
  return std::move(re).value();
}

// Whether the variant's expression matches exactly text[c.start, c.end),
// judged on the candidate with one character of context on either side (all
// that its word boundaries look at).
bool matches_exactly(const base::Regex& re, std::string_view text, const Candidate& c) {
  const std::size_t from = c.start == 0 ? 0 : base::prev_char_start(text, c.start);
  std::size_t to = c.end;
  if (to < text.size()) to += base::decode_utf8(text, to).len;
  const std::optional<base::Match> m = re.find(text.substr(from, to - from), c.start - from);
  return m && m->start == c.start - from && m->end == c.end - from;
}

// The same verdict without the expression, when it can be read off the
// bytes: an ASCII variant short enough to surely compile, on a candidate
// that is ASCII with ASCII neighbours. Caseless equality of ASCII text is
// then the candidate's own (its keys equal the variant's), and the word
// boundaries compare ASCII word characters only. Anything else is left to
// the expression (nullopt).
constexpr std::size_t kLongestReadVariant = 256;

std::optional<bool> ascii_verdict(std::string_view text, const Candidate& c) {
  const auto byte = [&](std::uint64_t i) { return static_cast<unsigned char>(text[i]); };
  if (c.start > 0 && byte(c.start - 1) >= 0x80) return std::nullopt;
  if (c.end < text.size() && byte(c.end) >= 0x80) return std::nullopt;
  if (!base::is_ascii(text.substr(c.start, c.end - c.start))) return std::nullopt;
  const auto word = [&](std::uint64_t i) { return byte_class(byte(i)) == kAsciiWord; };
  const bool before = c.start > 0 && word(c.start - 1);
  const bool after = c.end < text.size() && word(c.end);
  return before != word(c.start) && word(c.end - 1) != after;
}

// Whether a variant's expression matches a candidate exactly, read off the
// bytes where it can be and otherwise by the expression, compiled on the
// first candidate that needs it; nullopt when it does not compile.
class VariantJudge {
 public:
  explicit VariantJudge(std::string_view variant)
      : variant_(variant), readable_(variant.size() <= kLongestReadVariant && base::is_ascii(variant)) {}

  std::optional<bool> matches(std::string_view text, const Candidate& c) {
    if (readable_) {
      if (const std::optional<bool> verdict = ascii_verdict(text, c)) return verdict;
    }
    if (!compiled_) {
      re_ = variant_regex(variant_);
      compiled_ = true;
    }
    if (!re_) return std::nullopt;
    return matches_exactly(*re_, text, c);
  }

 private:
  std::string_view variant_;
  bool readable_;
  bool compiled_ = false;
  std::optional<base::Regex> re_;
};

}  // namespace

std::vector<Finding> propagate(std::string_view text, std::vector<Finding> kept,
                               VariantSearch search, const detect::WordSets& words) {
  const SpanIndex kept_spans(kept, text.size());
  DisjointSpans propagated_spans(text.size());
  std::vector<Finding> propagated;
  const unsigned threads = text.size() >= kParallelDetectBytes ? detection_threads() : 1;
  const Searches found_searches = searches_of(kept, words, threads);
  const std::vector<Search>& searches = found_searches.list;

  // Takes one match of a variant (that overlaps nothing and, for a proper
  // name, reads as one).
  auto take = [&](const Search& s, std::uint64_t start, std::uint64_t end) {
    // Made in its place: each move of a finding zeroes the text it leaves.
    Finding& f = propagated.emplace_back();
    f.source = detect::FindingSource::Propagazione;
    f.text.assign(text.substr(start, end - start));
    f.start = start;
    f.end = end;
    f.score = s.score;
    f.review = s.accepted ? detect::ReviewState::Accepted : detect::review_for(s.score);
    f.kind = s.kind;
    propagated_spans.insert(start, end);
  };
  // Whether a span overlaps no kept finding and, for a proper name, reads
  // as one: all that taking it needs but the spans propagated before it.
  auto fits = [&](const Search& s, std::uint64_t start, std::uint64_t end) {
    return !kept_spans.overlaps(start, end) &&
           (!s.name_like || passes_capitalisation(text.substr(start, end - start)));
  };

  const bool one_pass =
      search == VariantSearch::OnePass ||
      (search == VariantSearch::Auto && (searches.size() >= kOnePassFrom || text.size() < kOnePassBelowBytes));
  if (!one_pass) {
    for (const Search& s : searches) {
      const std::optional<base::Regex> re = variant_regex(s.text);
      if (!re) continue;
      for (const base::Match& m : re->find_all(text)) {
        if (m.end > m.start && !propagated_spans.overlaps(m.start, m.end) && fits(s, m.start, m.end)) {
          take(s, m.start, m.end);
        }
      }
    }
  } else {
    CandidateFinder finder;
    std::size_t bytes = 0;
    for (const Search& s : searches) bytes += s.text.size();
    finder.reserve(searches.size(), bytes);
    for (const Search& s : searches) finder.add(s.text);
    finder.build();
    const CandidateFinder::Candidates candidates = finder.find(text);
    propagated.reserve(candidates.spans.size());  // no moves as it grows
    const auto hides_next = [](std::span<const Candidate> list, std::size_t k) {
      return k + 1 < list.size() && list[k + 1].start < list[k].end;
    };
    // On several threads, what each candidate's taking can depend on that
    // no earlier taking changes is judged first, side by side: whether it
    // fits, and whether the variant's expression matches it exactly where
    // that can matter (kNoExpression when the expression does not compile).
    enum : std::int8_t { kUnjudged, kNoMatch, kMatch, kNoExpression };
    const bool judged_first = threads > 1 && !candidates.spans.empty();
    std::vector<char> fit;
    std::vector<std::int8_t> judged;
    if (judged_first) {
      fit.assign(candidates.spans.size(), 0);
      judged.assign(candidates.spans.size(), kUnjudged);
      const auto judge = [&](std::size_t from, std::size_t to) {
        for (std::size_t id = from; id < to; ++id) {
          const Search& s = searches[id];
          const std::span<const Candidate> list = candidates.of(id);
          VariantJudge verdicts(s.text);
          for (std::size_t k = 0; k < list.size(); ++k) {
            const std::size_t at = candidates.begin[id] + k;
            fit[at] = fits(s, list[k].start, list[k].end);
            if (!fit[at] && !hides_next(list, k)) continue;
            const std::optional<bool> verdict = verdicts.matches(text, list[k]);
            judged[at] = !verdict ? kNoExpression : *verdict ? kMatch : kNoMatch;
          }
        }
      };
      // Runs of variants with about as many candidates each.
      const std::size_t runs = 4 * static_cast<std::size_t>(threads);
      std::vector<std::size_t> first = {0};
      for (std::size_t id = 0; id < searches.size(); ++id) {
        if (candidates.begin[id + 1] * runs >= candidates.spans.size() * first.size()) first.push_back(id + 1);
      }
      if (first.back() != searches.size()) first.push_back(searches.size());
      std::vector<std::function<void()>> tasks;
      for (std::size_t r = 0; r + 1 < first.size(); ++r) {
        tasks.emplace_back([&, r] { judge(first[r], first[r + 1]); });
      }
      run_tasks(tasks, threads);
    }
    for (std::size_t id = 0; id < searches.size(); ++id) {
      const Search& s = searches[id];
      const std::span<const Candidate> list = candidates.of(id);
      // Every match of the expression is a candidate, so walking the
      // candidates and keeping those it confirms gives its successive
      // matches. The expression is compiled only when a candidate's verdict
      // can matter: when the candidate would be taken, or when the next one
      // starts inside it (a match would then hide that one).
      VariantJudge verdicts(s.text);
      std::uint64_t resume = 0;
      for (std::size_t k = 0; k < list.size(); ++k) {
        const Candidate& c = list[k];
        if (c.start < resume) continue;
        const std::size_t at = candidates.begin[id] + k;
        const bool takeable = !propagated_spans.overlaps(c.start, c.end) &&
                              (judged_first ? fit[at] != 0 : fits(s, c.start, c.end));
        if (!takeable && !hides_next(list, k)) continue;
        std::optional<bool> verdict;
        if (judged_first) {
          if (judged[at] != kNoExpression) verdict = judged[at] == kMatch;
        } else {
          verdict = verdicts.matches(text, c);
        }
        if (!verdict) break;  // a variant that does not compile is skipped
        if (!*verdict) continue;
        resume = c.end;
        if (takeable) take(s, c.start, c.end);
      }
    }
  }

  // The propagated spans overlap neither the kept ones nor one another.
  return parallel_resolve_with(std::move(kept), std::move(propagated), text.size(), threads);
}

base::Result<std::vector<Finding>> analyze(const detect::Detector& detector, std::string_view text,
                                           Profile profile) {
  try {
    std::vector<Finding> kept;
    if (text.size() >= kParallelDetectBytes && detection_threads() > 1) {
      ParallelParts parts = parallel_candidates(detector, text, &profile);
      kept = parallel_resolve(std::move(parts.candidates), std::move(parts.profile), text.size(),
                              detection_threads());
    } else {
      // The detected findings are resolved already: only the profile's and
      // those they overlap are decided again.
      kept = detect::resolve_with(detect::detect(detector, text), profile_rules(text, profile));
    }
    return propagate(text, std::move(kept), VariantSearch::Auto, *detector.words);
  } catch (const base::RegexFailure&) {
    return base::fail(std::string(kAnalysisTooComplex));
  }
}

}  // namespace corvane::engine
