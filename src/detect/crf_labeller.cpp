// The CRF labeller: the model's feature keys resolved once into tables that
// a token's own properties index, then emission scores, Viterbi and
// forward-backward over rows of four floats kept from line to line.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/unicode.h"
#include "base/wipe.h"
#include "detect/crf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::detect {
namespace {

constexpr std::size_t L = kCrfLabelCount;

// The weights of one feature for O, B, I; the fourth lane is padding, so a
// row adds to a row in one vector operation, lane by lane as three floats.
struct alignas(16) Row {
  float w[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

inline void add_row(Row& to, const Row& r) {
  for (std::size_t y = 0; y < 4; ++y) to.w[y] += r.w[y];
}

// A hash for short keys, eight bytes at a time; the last bytes are read
// with loads that end at the key's end (overlapping the bytes before when
// they can), not copied out first.
inline std::uint64_t hash_bytes(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const auto load64 = [](const char* q) {
    std::uint64_t k;
    std::memcpy(&k, q, 8);
    return k;
  };
  const auto load32 = [](const char* q) {
    std::uint32_t k;
    std::memcpy(&k, q, 4);
    return static_cast<std::uint64_t>(k);
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ load64(p + i)) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  if (i < n) {
    std::uint64_t k;
    if (n >= 8) {
      k = load64(p + n - 8);
    } else if (n >= 4) {
      k = load32(p) | (load32(p + n - 4) << 32);
    } else {
      const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(p[at])}; };
      k = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
    }
    h = (h ^ k) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 32;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

// Strings numbered 1, 2, ... in the order they are first added; 0 answers
// for a string never added. Open addressing over one block of key bytes.
class StringIndex {
 public:
  std::uint32_t add(std::string_view key) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash_bytes(key);
    std::size_t i = h & (slots_.size() - 1);
    while (slots_[i].value != 0) {
      if (slots_[i].hash == h && key_of(slots_[i]) == key) return slots_[i].value;
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = {h, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(key.size()),
                 ++count_};
    keys_.append(key);
    return count_;
  }
  std::uint32_t find(std::string_view key) const {
    if (slots_.empty()) return 0;
    const std::uint64_t h = hash_bytes(key);
    std::size_t i = h & (slots_.size() - 1);
    while (slots_[i].value != 0) {
      if (slots_[i].hash == h && key_of(slots_[i]) == key) return slots_[i].value;
      i = (i + 1) & (slots_.size() - 1);
    }
    return 0;
  }
  std::uint32_t size() const { return count_; }
  // Calls f(key) for every key, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.value != 0) f(key_of(s));
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t value = 0;  // 0: empty
  };
  std::string_view key_of(const Slot& s) const {
    return std::string_view(keys_).substr(s.offset, s.length);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    for (const Slot& s : old) {
      if (s.value == 0) continue;
      std::size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].value != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::string keys_;
  std::uint32_t count_ = 0;
};

// Pairs of shape numbers (both at least 1) to a row number; 0 when absent.
// Once every pair is in, `freeze` lays them out as a square of rows by both
// numbers when the shapes are few (a model knows a few dozen): a pair is read
// by every token twice, and one load beats hashing and probing.
class PairIndex {
 public:
  static constexpr std::uint32_t kMostDenseShapes = 256;

  void put(std::uint32_t a, std::uint32_t b, std::uint32_t row) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    insert(key(a, b), row);
  }
  // `shapes`: the largest shape number there is.
  void freeze(std::uint32_t shapes) {
    if (shapes >= kMostDenseShapes) return;
    side_ = shapes + 1;
    dense_.assign(static_cast<std::size_t>(side_) * side_, 0);
    for (const auto& [k, row] : slots_) {
      if (k != 0) dense_[(k >> 32) * side_ + (k & 0xFFFFFFFFu)] = row;
    }
  }
  std::uint32_t find(std::uint32_t a, std::uint32_t b) const {
    if (!dense_.empty()) return dense_[static_cast<std::size_t>(a) * side_ + b];
    if (slots_.empty() || a == 0 || b == 0) return 0;
    const std::uint64_t k = key(a, b);
    for (std::size_t i = mix(k) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == k) return slots_[i].second;
      if (slots_[i].first == 0) return 0;
    }
  }

 private:
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | b;
  }
  static std::uint64_t mix(std::uint64_t k) {
    k *= 0x9E3779B97F4A7C15ull;
    return k ^ (k >> 31);
  }
  void insert(std::uint64_t k, std::uint32_t row) {
    std::size_t i = mix(k) & (slots_.size() - 1);
    while (slots_[i].first != 0 && slots_[i].first != k) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].first == 0) ++count_;
    slots_[i] = {k, row};
  }
  void grow() {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), {0, 0});
    count_ = 0;
    for (const auto& [k, row] : old) {
      if (k != 0) insert(k, row);
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> dense_;  // side_ * side_, row a * side_ + b
  std::uint32_t side_ = 0;
};

// The six dictionary flags in their fixed order.
constexpr std::array<std::string_view, 6> kFlagNames = {"dn", "ds", "dc", "dp", "dl", "dg"};

// What one token gives its own emission and lends its neighbours'. `own` is
// the sum of the token's own features (bias, word, shape, length, affixes,
// dictionary flags) in list order from +0.0: those come first in every
// emission, so the prefix of the sum is the same for every occurrence of a
// token and is added once per distinct token; the neighbours' rows are added
// to it one by one, as before.
struct TokenRows {
  Row own;
  std::uint32_t two_after = 0;     // "-2w:" this word, read by the token two places on
  std::uint32_t after_word = 0;    // "-1w:" this word, read by the next token
  std::uint32_t after_shape = 0;   // "-1s:" this shape
  std::uint32_t before_word = 0;   // "1w:" this word, read by the token before
  std::uint32_t before_shape = 0;  // "1s:" this shape
  std::uint32_t two_before = 0;    // "2w:" this word
  std::uint32_t shape_id = 0;
  std::uint32_t flags = 0;  // bit k: kFlagNames[k]
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether the first token.size() bytes (at most 23) at `kept` are the
// token's, read as a few loads that stay inside both (a call to memcmp costs
// more than the comparison of so few bytes).
bool same_short(const char* kept, std::string_view token) {
  const char* p = token.data();
  const std::size_t n = token.size();
  const auto eq64 = [&](std::size_t at) {
    std::uint64_t a, b;
    std::memcpy(&a, kept + at, 8);
    std::memcpy(&b, p + at, 8);
    return a == b;
  };
  const auto eq32 = [&](std::size_t at) {
    std::uint32_t a, b;
    std::memcpy(&a, kept + at, 4);
    std::memcpy(&b, p + at, 4);
    return a == b;
  };
  if (n >= 8) return eq64(0) && eq64(n - 8) && (n <= 16 || eq64(8));
  if (n >= 4) return eq32(0) && eq32(n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i] != p[i]) return false;
  }
  return true;
}

// The rows of every distinct token met so far, by its text: a text repeats
// its words, and a token seen before skips lower-casing, shaping and its
// five look-ups. Open addressing that grows with the text up to a bound
// (past it, new tokens are computed each time); only short tokens are kept.
// A slot is eight bytes (part of the hash and the entry's number) and the
// entries are appended densely, so growing moves little and never fills a
// large table: a text of random codes and numbers fills the cache to its
// bound once per call.
class TokenCache {
 public:
  static constexpr std::size_t kLongest = 23;
  static constexpr std::size_t kMostSlots = std::size_t{1} << 16;

  // The number of the entry of `token` (1 + its index), or 0.
  std::uint32_t find_number(std::string_view token, std::uint64_t hash) const {
    if (slots_.empty() || token.size() > kLongest) return 0;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.entry == 0) return 0;
      if (slot.tag != tag) continue;
      const Entry& e = entries_[slot.entry - 1];
      if (e.length == token.size() && same_short(e.text, token)) return slot.entry;
    }
  }
  const TokenRows* find(std::string_view token, std::uint64_t hash) const {
    const std::uint32_t number = find_number(token, hash);
    return number == 0 ? nullptr : &entries_[number - 1].rows;
  }
  TokenCache() = default;
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;
  ~TokenCache() {
    base::wipe(entries_);
    base::wipe(slots_);
  }

  // The rows of entry `number` (from find_number or put).
  const TokenRows& rows(std::uint32_t number) const { return entries_[number - 1].rows; }
  // Room for `count` tokens without growing (within the bound); only on an
  // empty table.
  void reserve(std::size_t count) {
    std::size_t slots = kFirstSlots;
    while (slots < 2 * count && slots < kMostSlots) slots *= 2;
    slots_.assign(slots, Slot{});
    entries_.reserve(std::min(count, kMostSlots / 2));
  }
  // Only for a token that find did not answer.
  // Returns the entry's number (1 + its index), or 0 when the token is not
  // kept.
  std::uint32_t put(std::string_view token, std::uint64_t hash, const TokenRows& rows) {
    if (token.size() > kLongest) return 0;
    if ((entries_.size() + 1) * 2 > slots_.size()) {
      if (slots_.size() >= kMostSlots) return 0;
      grow();
    }
    if (entries_.size() == entries_.capacity()) {
      // Moved by hand, so that the storage left behind, which holds tokens
      // of the text, is zeroed before it goes back.
      std::vector<Entry> more;
      more.reserve(std::max<std::size_t>(64, 2 * entries_.capacity()));
      more.insert(more.end(), entries_.begin(), entries_.end());
      base::wipe(entries_);
      entries_.swap(more);
    }
    Entry& e = entries_.emplace_back();
    e.rows = rows;
    e.hash = hash;
    e.length = static_cast<std::uint8_t>(token.size());
    std::memcpy(e.text, token.data(), token.size());
    place(hash, static_cast<std::uint32_t>(entries_.size()));
    return static_cast<std::uint32_t>(entries_.size());
  }

 private:
  static constexpr std::size_t kFirstSlots = 256;
  struct Entry {
    TokenRows rows;
    std::uint64_t hash = 0;
    std::uint8_t length = 0;
    char text[kLongest];
  };
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // 1 + the entry's index; 0: empty
  };
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  void place(std::uint64_t hash, std::uint32_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = {tag_of(hash), entry};
  }
  void grow() {
    slots_.assign(std::max(kFirstSlots, slots_.size() * 2), Slot{});
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      place(entries_[k].hash, static_cast<std::uint32_t>(k + 1));
    }
  }
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

}  // namespace

struct CrfLabeller::Tables {
  struct WordEntry {
    // Rows of "w:", "-2w:", "-1w:", "1w:", "2w:" followed by this word.
    std::uint32_t rows[5] = {0, 0, 0, 0, 0};
    unsigned flags = 0;  // bit k: kFlagNames[k]
  };
  struct ShapeEntry {
    std::uint32_t rows[3] = {0, 0, 0};  // "s:", "-1s:", "1s:"
  };
  struct AffixEntry {
    std::uint32_t rows[3] = {0, 0, 0};  // "p3:", "s3:", "s2:"
  };

  std::vector<Row> rows{Row{}};  // row 0: no weights
  std::uint32_t bias = 0;
  std::uint32_t length[4] = {0, 0, 0, 0};  // "l:1", "l:2", "l:4", "l:7"
  std::uint32_t own_flag[6] = {};
  std::uint32_t prev_flag[6] = {};  // "-1dn" ...
  std::uint32_t next_flag[6] = {};  // "1dn" ...
  std::uint32_t edge_before = 0;    // "-1:fuori"
  std::uint32_t edge_after = 0;     // "1:fuori"
  StringIndex words;
  std::vector<WordEntry> word_entries{WordEntry{}};
  StringIndex shapes;
  std::vector<ShapeEntry> shape_entries{ShapeEntry{}};
  StringIndex affixes;
  std::vector<AffixEntry> affix_entries{AffixEntry{}};
  PairIndex shape_before_pairs;  // "ss:" shape of i-1 | shape of i
  PairIndex shape_after_pairs;   // "sn:" shape of i | shape of i+1
  CrfMatrix transitions{};
  // The rows of the words the model and the word sets know, each as
  // written in lower case and with a capital first letter: the tokens a
  // short text most often holds, made ready once for every text.
  TokenCache known;

  WordEntry& word(std::string_view w) {
    const std::uint32_t id = words.add(w);
    if (id == word_entries.size()) word_entries.emplace_back();
    return word_entries[id];
  }
  std::uint32_t shape(std::string_view s) {
    const std::uint32_t id = shapes.add(s);
    if (id == shape_entries.size()) shape_entries.emplace_back();
    return id;
  }
  AffixEntry& affix(std::string_view a) {
    const std::uint32_t id = affixes.add(a);
    if (id == affix_entries.size()) affix_entries.emplace_back();
    return affix_entries[id];
  }

  // Files one model key under the table that a token's properties reach it
  // by. A key no token can produce is dropped: it never adds to a score.
  void add_feature(std::string_view key, std::uint32_t row) {
    auto payload = [&](std::string_view prefix, std::string_view& rest) {
      if (!key.starts_with(prefix)) return false;
      rest = key.substr(prefix.size());
      return true;
    };
    std::string_view rest;
    if (key == "b") {
      bias = row;
    } else if (key == "-1:fuori") {
      edge_before = row;
    } else if (key == "1:fuori") {
      edge_after = row;
    } else if (payload("w:", rest)) {
      word(rest).rows[0] = row;
    } else if (payload("-2w:", rest)) {
      word(rest).rows[1] = row;
    } else if (payload("-1w:", rest)) {
      word(rest).rows[2] = row;
    } else if (payload("1w:", rest)) {
      word(rest).rows[3] = row;
    } else if (payload("2w:", rest)) {
      word(rest).rows[4] = row;
    } else if (payload("s:", rest)) {
      shape_entries[shape(rest)].rows[0] = row;
    } else if (payload("-1s:", rest)) {
      shape_entries[shape(rest)].rows[1] = row;
    } else if (payload("1s:", rest)) {
      shape_entries[shape(rest)].rows[2] = row;
    } else if (payload("p3:", rest)) {
      affix(rest).rows[0] = row;
    } else if (payload("s3:", rest)) {
      affix(rest).rows[1] = row;
    } else if (payload("s2:", rest)) {
      affix(rest).rows[2] = row;
    } else if (payload("ss:", rest)) {
      add_pair(shape_before_pairs, rest, row);
    } else if (payload("sn:", rest)) {
      add_pair(shape_after_pairs, rest, row);
    } else if (payload("l:", rest)) {
      static constexpr std::string_view kBuckets[] = {"1", "2", "4", "7"};
      for (std::size_t k = 0; k < 4; ++k) {
        if (rest == kBuckets[k]) length[k] = row;
      }
    } else {
      for (std::size_t k = 0; k < kFlagNames.size(); ++k) {
        if (key == kFlagNames[k]) own_flag[k] = row;
        if (payload("-1", rest) && rest == kFlagNames[k]) prev_flag[k] = row;
        if (payload("1", rest) && rest == kFlagNames[k]) next_flag[k] = row;
      }
    }
  }

  // "A|B": both shapes are non-empty, and a shape may itself hold "|" (the
  // shape of a "|" token), so every cut that leaves two non-empty shapes is
  // filed; only the cut a token pair gives will ever be read.
  void add_pair(PairIndex& pairs, std::string_view ab, std::uint32_t row) {
    for (std::size_t bar = ab.find('|', 1); bar != std::string_view::npos && bar + 1 < ab.size();
         bar = ab.find('|', bar + 1)) {
      pairs.put(shape(ab.substr(0, bar)), shape(ab.substr(bar + 1)), row);
    }
  }
};

namespace {

// A step of the forward or backward pass is a function of a few rows of
// floats alone (the row before it, and for the backward pass the emissions it
// adds), and where one label dominates a line its rows soon depend on the
// nearby tokens only: a phrase met again gives the same rows bit for bit.
// The log-sums of recent steps are kept by the bits of those rows, in sets
// of two slots: a step looks in both, and a new one goes first, moving the
// first to second and dropping the second (two steps that meet in a slot
// no longer drive each other out, where they recur in turn). Every slot
// starts with the rows of zeros and their own log-sums, so none is empty.
template <std::size_t Rows>
class StepMemo {
 public:
  using Key = std::array<CrfTriple, Rows>;

  // `slots` a power of two, at least 2.
  template <class Compute>
  void reset(std::size_t slots, Compute&& compute) {
    const Key zeros{};
    entries_.assign(slots, Entry{zeros, compute(zeros)});
    mask_ = slots - 1;
  }
  bool ready() const { return !entries_.empty(); }

  // The log-sums of `key`, computed only when neither slot of its set holds
  // its rows.
  template <class Compute>
  const CrfTriple& sums(const Key& key, Compute&& compute) {
    const auto bits = std::bit_cast<std::array<std::uint32_t, 3 * Rows>>(key);
    // Independent products, so the slot is known a few cycles after the
    // row: the lookup is on the pass's critical path.
    static constexpr std::uint64_t kOdd[6] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                              0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
                                              0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull};
    std::uint64_t h = 0;
    for (std::size_t k = 0; k < bits.size(); ++k) h ^= bits[k] * kOdd[k];
    Entry* const pair = &entries_[(h >> 40) & mask_ & ~std::size_t{1}];
    if (std::bit_cast<std::array<std::uint32_t, 3 * Rows>>(pair[0].key) == bits) return pair[0].sums;
    if (std::bit_cast<std::array<std::uint32_t, 3 * Rows>>(pair[1].key) == bits) return pair[1].sums;
    pair[1] = pair[0];
    pair[0].key = key;
    pair[0].sums = compute(key);
    return pair[0].sums;
  }

 private:
  struct Entry {
    Key key;
    CrfTriple sums;
  };
  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
};

}  // namespace

// The buffers one line needs, kept from line to line.
struct CrfLabeller::Scratch {
  std::string lower;
  std::string shape;
  TokenCache seen;
  // The entries of `seen` of the latest tokens of up to eight bytes, by
  // those bytes and the length: most tokens of prose are that short, and
  // one load and one comparison find them again.
  struct Recent {
    std::uint64_t head = 0;  // the token's bytes, zero past its end
    std::uint32_t length = 0;
    std::uint32_t entry = 0;  // in `seen`; 0: empty
  };
  static constexpr std::size_t kRecent = 1024;
  std::array<Recent, kRecent> recent{};
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    base::secure_zero(recent.data(), sizeof(recent));
    base::wipe(lower);
    base::wipe(shape);
  }
  std::vector<TokenRows> tokens;
  std::vector<Row> emissions;
  std::vector<std::uint32_t> back;  // Viterbi's choices, a byte per label
  std::vector<CrfTriple> alpha;
  std::vector<CrfTriple> beta;
  // Slots of each memo below, chosen by the caller for the text it reads
  // (a short text would spend more filling them than they save).
  std::size_t memo_slots = 256;
  StepMemo<1> forward;   // by the previous alpha row
  StepMemo<2> backward;  // by the next token's emissions and beta row
};

namespace {

using Tables = CrfLabeller::Tables;
using base::decode_utf8;

// The rows a token reaches: its lower-cased form, the first three and last
// three and two characters of it, its character count and its shape.
// `lower_buffer` and `shape_buffer` are working space.
TokenRows compute_token_rows(const Tables& t, std::string_view token, std::string& lower_buffer,
                             std::string& shape_buffer) {
  lower_buffer.clear();
  base::append_lower(lower_buffer, token);
  const std::string_view lower = lower_buffer;
  const Tables::WordEntry& word = t.word_entries[t.words.find(lower)];

  // Character count, the end of the third character and the starts of the
  // last three, counted by the bytes that begin a character.
  std::size_t chars = 0;
  std::size_t prefix3 = lower.size();
  std::size_t last[3] = {0, 0, 0};
  for (std::size_t pos = 0; pos < lower.size(); ++pos) {
    if (is_continuation(lower[pos])) continue;
    if (chars == 3) prefix3 = pos;
    last[0] = last[1];
    last[1] = last[2];
    last[2] = pos;
    ++chars;
  }
  const std::size_t suffix3 = chars > 3 ? last[0] : 0;
  const std::size_t suffix2 = chars > 2 ? last[1] : 0;

  shape_buffer.clear();
  append_token_shape(shape_buffer, token);
  const std::uint32_t shape_id = t.shapes.find(shape_buffer);
  const Tables::ShapeEntry& shape = t.shape_entries[shape_id];

  // The own features in the order crf_token_features lists them.
  const Row* rows = t.rows.data();
  TokenRows r;
  add_row(r.own, rows[t.bias]);
  add_row(r.own, rows[word.rows[0]]);
  add_row(r.own, rows[shape.rows[0]]);
  add_row(r.own, rows[t.length[chars <= 1 ? 0 : chars <= 3 ? 1 : chars <= 6 ? 2 : 3]]);
  add_row(r.own, rows[t.affix_entries[t.affixes.find(lower.substr(0, prefix3))].rows[0]]);
  add_row(r.own, rows[t.affix_entries[t.affixes.find(lower.substr(suffix3))].rows[1]]);
  add_row(r.own, rows[t.affix_entries[t.affixes.find(lower.substr(suffix2))].rows[2]]);
  for (std::size_t k = 0; k < kFlagNames.size(); ++k) {
    if (word.flags & (1u << k)) add_row(r.own, rows[t.own_flag[k]]);
  }
  r.two_after = word.rows[1];
  r.after_word = word.rows[2];
  r.after_shape = shape.rows[1];
  r.before_word = word.rows[3];
  r.before_shape = shape.rows[2];
  r.two_before = word.rows[4];
  r.shape_id = shape_id;
  r.flags = word.flags;
  return r;
}

// The same through the caller's cache of the tokens met so far, then the
// labeller's own of the words it knows.
TokenRows token_rows(const Tables& t, std::string_view token, std::uint64_t hash,
                     CrfLabeller::Scratch& s) {
  if (const TokenRows* seen = s.seen.find(token, hash)) return *seen;
  const TokenRows* known = t.known.find(token, hash);
  const TokenRows r = known != nullptr ? *known : compute_token_rows(t, token, s.lower, s.shape);
  s.seen.put(token, hash, r);
  return r;
}

// The emission scores of token i: the rows of its features added in the
// order crf_token_features lists them (its own first, as one prefix). A
// feature the model lacks reaches row 0 and adds +0.0, which leaves every
// sum as it was (a sum that starts at +0.0 is never -0.0).
inline Row emission(const Tables& t, std::span<const TokenRows> tok, std::size_t i) {
  const std::size_t n = tok.size();
  const Row* rows = t.rows.data();
  const TokenRows& me = tok[i];
  Row e = me.own;
  if (i >= 2) add_row(e, rows[tok[i - 2].two_after]);
  if (i >= 1) {
    const TokenRows& u = tok[i - 1];
    add_row(e, rows[u.after_word]);
    add_row(e, rows[u.after_shape]);
    for (unsigned f = u.flags; f != 0; f &= f - 1) add_row(e, rows[t.prev_flag[std::countr_zero(f)]]);
  } else {
    add_row(e, rows[t.edge_before]);
  }
  if (i + 1 < n) {
    const TokenRows& u = tok[i + 1];
    add_row(e, rows[u.before_word]);
    add_row(e, rows[u.before_shape]);
    for (unsigned f = u.flags; f != 0; f &= f - 1) add_row(e, rows[t.next_flag[std::countr_zero(f)]]);
  } else {
    add_row(e, rows[t.edge_after]);
  }
  if (i + 2 < n) add_row(e, rows[tok[i + 2].two_before]);
  if (i > 0) add_row(e, rows[t.shape_before_pairs.find(tok[i - 1].shape_id, me.shape_id)]);
  if (i + 1 < n) add_row(e, rows[t.shape_after_pairs.find(me.shape_id, tok[i + 1].shape_id)]);
  return e;
}

// log(exp(x0) + exp(x1) + exp(x2)) around the largest value; NaN values are
// passed over when taking the maximum. When the maximum is infinite the sum
// is that infinity (subtracting it from itself would give NaN). The largest
// term is exp(0), exactly 1, so it is written as 1 instead of computed; the
// sum keeps its order. Which value is largest is chosen by selects, not
// branches: it changes from token to token without a pattern the processor
// could predict.
float log_sum_exp3(float x0, float x1, float x2) {
  float m = -std::numeric_limits<float>::infinity();
  int k = -1;
  const bool c0 = x0 > m;
  m = c0 ? x0 : m;
  k = c0 ? 0 : k;
  const bool c1 = x1 > m;
  m = c1 ? x1 : m;
  k = c1 ? 1 : k;
  const bool c2 = x2 > m;
  m = c2 ? x2 : m;
  k = c2 ? 2 : k;
  if (std::isinf(m)) return m;
  // The two other values, in their order.
  const float a = k == 0 ? x1 : x0;
  const float b = k == 2 ? x1 : x2;
  const float da = a - m;
  const float db = b - m;
  // Below -18 a term's exponential is under 2^-25, less than half the gap
  // between any float from 1 to 3 and the next: added to such a sum it
  // leaves it as it is, and two such terms added first give less than 2^-24,
  // which 1 also absorbs. So when both terms are that small the sum is
  // exactly 1 and its logarithm 0, and when one is and the 1 is added before
  // it (the largest value first or second) the sum is 1 plus the other. Most
  // of the terms of a line where one label dominates are that small, and the
  // exponentials and logarithm they skip are most of the decoding's cost.
  const bool tiny_a = da < -18.0f;
  const bool tiny_b = db < -18.0f;
  if (tiny_a && tiny_b) return m + 0.0f;
  if (k != 2 && (tiny_a || tiny_b)) return m + logf(1.0f + expf(tiny_a ? db : da));
  const float ea = expf(da);
  const float eb = expf(db);
  const float e0 = k == 0 ? 1.0f : ea;
  const float e1 = k == 0 ? ea : k == 1 ? 1.0f : eb;
  const float e2 = k == 2 ? 1.0f : eb;
  return m + logf(e0 + e1 + e2);
}

// Subtracts the row's largest finite value (NaN passed over) from each entry.
void shift_by_max(CrfTriple& row) {
  float m = -std::numeric_limits<float>::infinity();
  for (float x : row) m = x > m ? x : m;
  if (!std::isfinite(m)) return;
  for (float& x : row) x -= m;
}

// The emission scores of every line token into `E`, and the Viterbi labels.
// Both run in one loop: Viterbi is a chain of dependent steps and the
// emissions independent loads and sums, so the processor fills the chain's
// waits with the next tokens' emissions. A later candidate wins only when
// strictly greater, so ties go to the lower label; the choices are made by
// comparisons of the three labels at once, lane by lane the same additions
// and the same strict test as one label at a time.
void emissions_and_viterbi(const Tables& t, std::span<const TokenRows> tok, std::vector<Row>& E,
                           CrfLabeller::Scratch& s, std::vector<unsigned>& labels) {
  const std::size_t n = tok.size();
  const CrfMatrix& T = t.transitions;
  E.resize(n);
  s.back.resize(n);
  std::uint32_t* const back = s.back.data();  // byte c: the best label before label c
  E[0] = emission(t, tok, 0);
  Row last;
#if defined(__SSE2__)
  const __m128 t0 = _mm_setr_ps(T[0][0], T[0][1], T[0][2], 0.0f);
  const __m128 t1 = _mm_setr_ps(T[1][0], T[1][1], T[1][2], 0.0f);
  const __m128 t2 = _mm_setr_ps(T[2][0], T[2][1], T[2][2], 0.0f);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i two = _mm_set1_epi32(2);
  __m128 prev = _mm_load_ps(E[0].w);
  for (std::size_t i = 1; i < n; ++i) {
    E[i] = emission(t, tok, i);
    const __m128 c0 = _mm_add_ps(_mm_shuffle_ps(prev, prev, 0x00), t0);
    const __m128 c1 = _mm_add_ps(_mm_shuffle_ps(prev, prev, 0x55), t1);
    const __m128 c2 = _mm_add_ps(_mm_shuffle_ps(prev, prev, 0xAA), t2);
    const __m128 w1 = _mm_cmpgt_ps(c1, c0);
    const __m128 b1 = _mm_or_ps(_mm_and_ps(w1, c1), _mm_andnot_ps(w1, c0));
    const __m128 w2 = _mm_cmpgt_ps(c2, b1);
    const __m128 best = _mm_or_ps(_mm_and_ps(w2, c2), _mm_andnot_ps(w2, b1));
    const __m128i w2i = _mm_castps_si128(w2);
    const __m128i arg = _mm_or_si128(_mm_andnot_si128(w2i, _mm_and_si128(_mm_castps_si128(w1), one)),
                                     _mm_and_si128(w2i, two));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(arg, arg), _mm_setzero_si128());
    back[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    prev = _mm_add_ps(best, _mm_load_ps(E[i].w));
  }
  _mm_store_ps(last.w, prev);
#else
  CrfTriple prev;
  for (std::size_t c = 0; c < L; ++c) prev[c] = E[0].w[c];
  for (std::size_t i = 1; i < n; ++i) {
    E[i] = emission(t, tok, i);
    CrfTriple next;
    std::uint32_t args = 0;
    for (std::size_t c = 0; c < L; ++c) {
      float best = prev[0] + T[0][c];
      std::uint32_t arg = 0;
      for (std::uint32_t p = 1; p < L; ++p) {
        const float cand = prev[p] + T[p][c];
        const bool wins = cand > best;
        best = wins ? cand : best;
        arg = wins ? p : arg;
      }
      next[c] = best + E[i].w[c];
      args |= arg << (8 * c);
    }
    back[i] = args;
    prev = next;
  }
  for (std::size_t c = 0; c < L; ++c) last.w[c] = prev[c];
#endif
  labels.resize(n);
  unsigned end = 0;
  for (unsigned c = 1; c < L; ++c) {
    if (last.w[c] > last.w[end]) end = c;
  }
  labels[n - 1] = end;
  for (std::size_t i = n - 1; i >= 1; --i) labels[i - 1] = (back[i] >> (8 * labels[i])) & 0xFFu;
}

// Forward and backward in log space, and the marginal of B or I of every
// token inside one of `ranges` (token index pairs, first and last). Each row
// is shifted by its own largest value as soon as it is computed, and each
// token's marginals are normalised by that token's own sum: in real
// arithmetic this is the same as dividing by Z, but unshifted scores grow
// with the line and in single precision their rounding swamps the marginals
// of long lines (a paragraph of a thousand tokens gave names a probability
// near 0.5, or above 1). alpha[i] depends on the tokens up to i only and
// beta[i] on those from i on, so the forward pass stops at the last token
// wanted and the backward pass at the first; the two run in one loop, as two
// independent chains the processor overlaps, each step through its memo.
void marginals(const CrfMatrix& T, std::span<const Row> E,
               std::span<const std::pair<std::size_t, std::size_t>> ranges, CrfLabeller::Scratch& s,
               std::vector<float>& probabilities) {
  const std::size_t n = E.size();
  probabilities.assign(n, 0.0f);
  if (ranges.empty()) return;
  std::size_t first = n, last = 0;
  for (const auto& [a, b] : ranges) {
    first = std::min(first, a);
    last = std::max(last, b);
  }
  s.alpha.resize(n);
  s.beta.resize(n);
  auto& alpha = s.alpha;
  auto& beta = s.beta;
  // alpha[i][c] before its emission, from alpha[i - 1] alone.
  const auto forward_sums = [&T](const StepMemo<1>::Key& k) {
    const CrfTriple& prev = k[0];
    CrfTriple out;
    for (std::size_t c = 0; c < L; ++c) {
      out[c] = log_sum_exp3(prev[0] + T[0][c], prev[1] + T[1][c], prev[2] + T[2][c]);
    }
    return out;
  };
  // beta[i], shifted, from the emissions of token i + 1 and beta[i + 1]: the
  // shift is part of what the memo keeps, so a step found there is done.
  const auto backward_sums = [&T](const StepMemo<2>::Key& k) {
    const CrfTriple& e = k[0];
    const CrfTriple& next = k[1];
    CrfTriple out;
    for (std::size_t p = 0; p < L; ++p) {
      out[p] = log_sum_exp3(T[p][0] + e[0] + next[0], T[p][1] + e[1] + next[1],
                            T[p][2] + e[2] + next[2]);
    }
    shift_by_max(out);
    return out;
  };
  if (!s.forward.ready()) {
    s.forward.reset(s.memo_slots, forward_sums);
    s.backward.reset(s.memo_slots, backward_sums);
  }
  for (std::size_t c = 0; c < L; ++c) alpha[0][c] = E[0].w[c];
  shift_by_max(alpha[0]);
  beta[n - 1] = CrfTriple{0.0f, 0.0f, 0.0f};
  const std::size_t forward_steps = last;          // alpha[1..last]
  const std::size_t backward_steps = n - 1 - first;  // beta[n-2..first]
  for (std::size_t k = 0; k < std::max(forward_steps, backward_steps); ++k) {
    if (k < forward_steps) {
      const std::size_t i = k + 1;
      const CrfTriple& sums = s.forward.sums({alpha[i - 1]}, forward_sums);
      for (std::size_t c = 0; c < L; ++c) alpha[i][c] = sums[c] + E[i].w[c];
      shift_by_max(alpha[i]);
    }
    if (k < backward_steps) {
      const std::size_t i = n - 2 - k;
      const CrfTriple e{E[i + 1].w[0], E[i + 1].w[1], E[i + 1].w[2]};
      beta[i] = s.backward.sums({e, beta[i + 1]}, backward_sums);
    }
  }
  for (const auto& [a, b] : ranges) {
    for (std::size_t i = a; i <= b; ++i) {
      const float log_z = log_sum_exp3(alpha[i][0] + beta[i][0], alpha[i][1] + beta[i][1],
                                       alpha[i][2] + beta[i][2]);
      probabilities[i] =
          expf(alpha[i][1] + beta[i][1] - log_z) + expf(alpha[i][2] + beta[i][2] - log_z);
    }
  }
}

// The properties below are read byte by byte for ASCII, where they are
// plain, and through the Unicode tables for any other character.
bool has_uppercase(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') return true;
      ++pos;
      continue;
    }
    const auto c = decode_utf8(s, pos);
    if (base::is_uppercase(c.cp)) return true;
    pos += c.len;
  }
  return false;
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The words of a span text: maximal runs of alphabetic characters and
// apostrophes, each with its character count, into `words` (cleared first).
struct SpanWord {
  std::string_view text;
  std::size_t chars;
};
void span_words(std::string_view s, std::vector<SpanWord>& words) {
  words.clear();
  std::size_t start = 0, chars = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto b = static_cast<unsigned char>(s[pos]);
    bool part;
    std::size_t len = 1;
    if (b < 0x80) {
      part = ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '\'';
    } else {
      const auto c = decode_utf8(s, pos);
      part = base::is_alphabetic(c.cp) || is_apostrophe(c.cp);
      len = c.len;
    }
    if (part && !in_word) {
      in_word = true;
      start = pos;
      chars = 0;
    }
    if (!part && in_word) {
      words.push_back({s.substr(start, pos - start), chars});
      in_word = false;
    }
    if (part) ++chars;
    pos += len;
  }
  if (in_word) words.push_back({s.substr(start), chars});
}

bool is_name_particle(std::string_view word) {
  for (std::string_view p : NAME_PARTICLES) {
    if (base::equals_ignore_ascii_case(word, p)) return true;
  }
  return false;
}

bool starts_lowercase(std::string_view word) {
  if (word.empty()) return false;
  const auto b = static_cast<unsigned char>(word[0]);
  return b < 0x80 ? b >= 'a' && b <= 'z' : base::is_lowercase(decode_utf8(word, 0).cp);
}

// The lower-case form of `word` into `out`, as base::to_lower gives it.
// Both forms of a word's text are zeroed before their storage goes back.
void lower_into(std::string_view word, std::string& out) {
  out.clear();
  if (!base::is_ascii(word)) {
    std::string lower = base::to_lower(word);
    const base::WipeOnExit wipe_lower(lower);
    base::append_wiping(out, lower);
    return;
  }
  base::append_wiping(out, word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

// Which of the six word sets hold a lower-case word, bit k for the k-th in
// the order of kFlagNames: by the six sets themselves, or by the labeller's
// table of known words, which holds every entry of its sets with its flags
// and answers in one look-up.
constexpr unsigned kFirstNameFlag = 1u << 0;
constexpr unsigned kSurnameFlag = 1u << 1;
constexpr unsigned kStopWordFlag = 1u << 2;
constexpr unsigned kParticleFlag = 1u << 3;
constexpr unsigned kPlaceWordFlag = 1u << 4;
constexpr unsigned kOrgWordFlag = 1u << 5;

unsigned set_flags(const WordSets& sets, std::string_view lower) {
  unsigned f = 0;
  if (sets.first_names.contains_lower(lower)) f |= kFirstNameFlag;
  if (sets.surnames.contains_lower(lower)) f |= kSurnameFlag;
  if (sets.stop_words.contains_lower(lower)) f |= kStopWordFlag;
  if (sets.particles.contains_lower(lower)) f |= kParticleFlag;
  if (sets.place_words.contains_lower(lower)) f |= kPlaceWordFlag;
  if (sets.org_words.contains_lower(lower)) f |= kOrgWordFlag;
  return f;
}

// Working space of name_spans, kept from line to line.
struct SpanScratch {
  std::vector<SpanWord> words;
  std::string lower;  // a word of the text: wiped when done
  SpanScratch() = default;
  SpanScratch(const SpanScratch&) = delete;
  SpanScratch& operator=(const SpanScratch&) = delete;
  ~SpanScratch() {
    base::wipe(lower);
    base::wipe(words);
  }
};

// A decoded span that passes every check but its confidence: its tokens,
// its bytes in the whole text, and whether one of its words is a listed
// first name or surname.
struct NameSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool dictionary_word = false;
};

// The spans of one line (a B or an I begins one, following I tokens extend
// it) that pass the checks made on their words; the confidence needs the
// marginals and is judged apart, so the marginals are computed only when
// some span can use them (the checks all drop a span, in any order).
// `flags_of(lower)` gives the set flags of a lower-case word.
template <class FlagsOf>
void name_spans(std::string_view text, std::size_t line_offset, std::span<const CrfToken> tokens,
                std::span<const unsigned> labels, FlagsOf&& flags_of, SpanScratch& scratch,
                std::vector<NameSpan>& out) {
  out.clear();
  const std::size_t n = std::min(tokens.size(), labels.size());
  std::size_t i = 0;
  while (i < n) {
    if (labels[i] == kCrfO) {
      ++i;
      continue;
    }
    NameSpan span;
    span.first = i;
    ++i;
    while (i < n && labels[i] == kCrfI) ++i;
    span.last = i - 1;

    span.start = line_offset + tokens[span.first].start;
    span.end = line_offset + tokens[span.last].end;
    if (span.end <= span.start || span.end > text.size()) continue;
    const std::string_view span_text = text.substr(span.start, span.end - span.start);
    if (!has_uppercase(span_text)) continue;
    // A span of one ASCII token holds one word at most (a run of letters and
    // apostrophes, or none), and it needs two: a capitalised word standing
    // alone, about half the spans of ordinary prose, ends here.
    if (span.first == span.last && base::is_ascii(span_text)) continue;

    std::vector<SpanWord>& words = scratch.words;
    span_words(span_text, words);
    bool plausible = true;
    for (const SpanWord& w : words) {
      if (w.chars >= 2 && starts_lowercase(w.text) && !is_name_particle(w.text)) {
        plausible = false;
        break;
      }
    }
    if (!plausible) continue;

    std::size_t c_count = 0;
    bool common_word = false;
    for (const SpanWord& sw : words) {
      if (sw.chars < 2) continue;
      lower_into(sw.text, scratch.lower);
      const unsigned f = flags_of(std::string_view(scratch.lower));
      if (f & (kOrgWordFlag | kStopWordFlag | kPlaceWordFlag)) common_word = true;
      if (f & kParticleFlag) continue;
      ++c_count;
      if (f & (kFirstNameFlag | kSurnameFlag)) span.dictionary_word = true;
    }
    if (c_count < 2 || common_word) continue;
    out.push_back(span);
  }
}

// The confidence of each span (its smallest marginal, NaN passed over) and
// the finding it earns.
void span_findings(std::string_view text, std::span<const NameSpan> spans,
                   std::span<const float> probabilities, std::vector<Finding>& out) {
  for (const NameSpan& span : spans) {
    float t = 1.0f;
    for (std::size_t k = span.first; k <= span.last; ++k) {
      if (probabilities[k] < t) t = probabilities[k];
    }
    float score;
    if (!(t >= 0.6f)) {
      continue;
    } else if (t >= 0.97f) {
      score = span.dictionary_word ? 0.9f : 0.8f;
    } else if (t >= 0.85f && span.dictionary_word) {
      score = 0.8f;
    } else {
      continue;
    }
    out.push_back(make_finding(FindingSource::Ner, "crf.persona", text, span.start, span.end,
                               score, EntityKind::Persona));
  }
}

}  // namespace

CrfLabeller::CrfLabeller(std::shared_ptr<const CrfModel> model, std::shared_ptr<const WordSets> words)
    : model_(std::move(model)), words_(std::move(words)) {
  auto t = std::make_unique<Tables>();
  t->transitions = model_->transitions;
  t->rows.reserve(model_->weights.size() + 1);
  for (const auto& [key, triple] : model_->weights) {
    Row r;
    for (std::size_t y = 0; y < L; ++y) r.w[y] = triple[y];
    t->rows.push_back(r);
    t->add_feature(key, static_cast<std::uint32_t>(t->rows.size() - 1));
  }
  const std::array<const WordSet*, 6> sets = {&words_->first_names, &words_->surnames,
                                              &words_->stop_words,  &words_->particles,
                                              &words_->place_words, &words_->org_words};
  for (std::size_t k = 0; k < sets.size(); ++k) {
    for (const std::string& w : sets[k]->entries()) t->word(w).flags |= 1u << k;
  }
  // Every key is lower case already; its capitalised form is made for an
  // ASCII first letter.
  std::string lower, shape, capitalised;
  t->known.reserve(2 * static_cast<std::size_t>(t->words.size()));
  auto know = [&](std::string_view token) {
    const std::uint64_t hash = hash_bytes(token);
    if (t->known.find(token, hash) == nullptr) {
      t->known.put(token, hash, compute_token_rows(*t, token, lower, shape));
    }
  };
  t->words.for_each([&](std::string_view w) {
    if (w.empty()) return;
    know(w);
    if (w[0] >= 'a' && w[0] <= 'z') {
      capitalised.assign(w);
      capitalised[0] = static_cast<char>(capitalised[0] - ('a' - 'A'));
      know(capitalised);
    }
  });
  t->shape_before_pairs.freeze(t->shapes.size());
  t->shape_after_pairs.freeze(t->shapes.size());
  tables_ = std::move(t);
}

CrfLabeller::~CrfLabeller() = default;

unsigned CrfLabeller::word_flags(std::string_view lower) const {
  return tables_->word_entries[tables_->words.find(lower)].flags;
}

void CrfLabeller::label(std::span<const CrfToken> tokens, Scratch& s,
                        std::vector<unsigned>& labels) const {
  labels.clear();
  if (tokens.empty()) return;
  s.tokens.clear();
  // The tokens are views of one line, in order: a token with eight bytes of
  // the line from its start is read by one load.
  const char* const line_end = tokens.back().text.data() + tokens.back().text.size();
  const char* const line = tokens.front().text.data() - tokens.front().start;
  for (const CrfToken& tok : tokens) {
    const std::size_t n = tok.text.size();
    if (n > 8 || tok.text.data() + 8 > line_end || tok.text.data() - tok.start != line) {
      s.tokens.push_back(token_rows(*tables_, tok.text, hash_bytes(tok.text), s));
      continue;
    }
    std::uint64_t head;
    std::memcpy(&head, tok.text.data(), 8);
    head &= n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    Scratch::Recent& r = s.recent[((head ^ n) * 0x9E3779B97F4A7C15ull) >> 54];
    if (r.head == head && r.length == n && r.entry != 0) {
      s.tokens.push_back(s.seen.rows(r.entry));
      continue;
    }
    const std::uint64_t hash = hash_bytes(tok.text);
    std::uint32_t entry = s.seen.find_number(tok.text, hash);
    if (entry != 0) {
      s.tokens.push_back(s.seen.rows(entry));
    } else {
      const TokenRows* known = tables_->known.find(tok.text, hash);
      const TokenRows rows = known != nullptr ? *known : compute_token_rows(*tables_, tok.text, s.lower, s.shape);
      entry = s.seen.put(tok.text, hash, rows);
      s.tokens.push_back(rows);
    }
    r = {head, static_cast<std::uint32_t>(n), entry};
  }
  emissions_and_viterbi(*tables_, s.tokens, s.emissions, s, labels);
}

void CrfLabeller::marginals(Scratch& s, std::span<const std::pair<std::size_t, std::size_t>> ranges,
                            std::vector<float>& probabilities) const {
  detect::marginals(tables_->transitions, s.emissions, ranges, s, probabilities);
}

CrfDecoding CrfLabeller::decode(std::span<const std::string_view> tokens) const {
  CrfDecoding out;
  const std::size_t n = tokens.size();
  if (n == 0) return out;
  Scratch s;
  for (std::string_view tok : tokens) s.tokens.push_back(token_rows(*tables_, tok, hash_bytes(tok), s));
  emissions_and_viterbi(*tables_, s.tokens, s.emissions, s, out.labels);
  const std::pair<std::size_t, std::size_t> all{0, n - 1};
  detect::marginals(tables_->transitions, s.emissions, {&all, 1}, s, out.probabilities);
  return out;
}

const std::shared_ptr<const CrfLabeller>& builtin_crf_labeller() {
  static const std::shared_ptr<const CrfLabeller> labeller =
      std::make_shared<const CrfLabeller>(builtin_crf_model(), builtin_word_sets());
  return labeller;
}

CrfDecoding crf_decode(const CrfModel& model, std::span<const std::string_view> tokens,
                       const WordSets& words) {
  // Views of the caller's model and sets (an aliasing pointer owns nothing):
  // they outlive this call.
  const CrfLabeller labeller(std::shared_ptr<const CrfModel>(std::shared_ptr<void>(), &model),
                             std::shared_ptr<const WordSets>(std::shared_ptr<void>(), &words));
  return labeller.decode(tokens);
}

CrfDecoding crf_decode(std::span<const std::string_view> tokens) {
  return builtin_crf_labeller()->decode(tokens);
}

void crf_line_findings(std::string_view text, std::size_t line_offset,
                       std::span<const CrfToken> tokens, const CrfDecoding& decoding,
                       std::vector<Finding>& out, const WordSets& sets) {
  const std::size_t n = std::min(tokens.size(), decoding.probabilities.size());
  std::vector<NameSpan> spans;
  SpanScratch span_scratch;
  name_spans(text, line_offset, tokens.first(n), decoding.labels,
             [&sets](std::string_view lower) { return set_flags(sets, lower); }, span_scratch, spans);
  span_findings(text, spans, decoding.probabilities, out);
}

std::vector<Finding> detect_persons_crf(std::string_view text) {
  return detect_persons_crf(*builtin_crf_labeller(), text);
}

std::vector<Finding> detect_persons_crf(const CrfLabeller& labeller, std::string_view text) {
  return detect_persons_crf(labeller, text, 0, text.size());
}

std::vector<Finding> detect_persons_crf(const CrfLabeller& labeller, std::string_view text,
                                        std::size_t first, std::size_t end) {
  std::vector<Finding> findings;
  CrfLabeller::Scratch scratch;
  // A slot for every 32 bytes, up to 8192 (about half a megabyte for both
  // memos): on a long text 4096 slots of one step each left more than a
  // step in four recomputed where this leaves under one in five, and more
  // slots gain little against the room they take in the second-level cache.
  scratch.memo_slots =
      std::bit_ceil(std::clamp<std::size_t>((std::min(end, text.size()) - first) / 32, 256, 8192));
  std::vector<CrfToken> tokens;
  std::vector<unsigned> labels;
  std::vector<NameSpan> spans;
  SpanScratch span_scratch;
  const auto flags_of = [&labeller](std::string_view lower) { return labeller.word_flags(lower); };
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::vector<float> probabilities;
  end = std::min(end, text.size());
  // An empty line has no token, so the one after a final line break is
  // never read.
  for (std::size_t offset = first; offset < end;) {
    const std::size_t nl = text.find('\n', offset);
    const std::size_t line_end = nl < end ? nl : end;
    const std::string_view line = text.substr(offset, line_end - offset);
    crf_tokenize(line, tokens);
    const bool capitalised = std::any_of(tokens.begin(), tokens.end(), [](const CrfToken& tok) {
      const auto b = static_cast<unsigned char>(tok.text[0]);
      return b < 0x80 ? (b >= 'A' && b <= 'Z') : base::is_uppercase(base::decode_utf8(tok.text, 0).cp);
    });
    if (capitalised) {
      labeller.label(tokens, scratch, labels);
      name_spans(text, offset, tokens, labels, flags_of, span_scratch, spans);
      if (!spans.empty()) {
        ranges.clear();
        for (const NameSpan& span : spans) ranges.emplace_back(span.first, span.last);
        labeller.marginals(scratch, ranges, probabilities);
        span_findings(text, spans, probabilities, findings);
      }
    }
    offset = line_end + 1;
  }
  return findings;
}

}  // namespace corvane::detect
