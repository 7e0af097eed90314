#include "engine/folded.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

#include "base/unicode.h"
#include "engine/automaton.h"
#include "engine/string_index.h"

namespace corvane::engine {
namespace {

using detect::Finding;

// The written form of a short value as it is compared: from its first to its
// last letter or digit (with the accents written apart after it), lower-cased
// and canonically decomposed. A short value is matched only where the text
// has this same form, so «Bo» finds «BO» but is not read across «B.O.» nor
// «B o», and «Ré» finds «RÉ» with the accent written either way but not «re».
base::Secret short_form(std::string_view s) {
  std::size_t first = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, pos);
    pos += c.len;
    if (base::is_attached_mark(c.cp)) {
      if (end == pos - c.len) end = pos;
    } else if (base::is_alnum(c.cp)) {
      first = std::min(first, pos - c.len);
      end = pos;
    }
  }
  if (first >= end) return {};
  const base::Secret lower = base::to_lower(s.substr(first, end - first));
  return base::nfd(lower);
}

// Knuth-Morris-Pratt failure table: linear search time whatever the text.
std::vector<std::size_t> failure_table(std::string_view needle) {
  std::vector<std::size_t> fail(needle.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  return fail;
}

// The first occurrence of `needle` in `text` at or after `from`, or npos.
std::size_t find_from(std::string_view text, std::string_view needle,
                      const std::vector<std::size_t>& fail, std::size_t from) {
  std::size_t k = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = fail[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - needle.size();
  }
  return std::string_view::npos;
}

// The neighbours of a span; the ends of the haystack count as none. A
// damaged byte decodes as U+FFFD, which is no letter or digit.
bool alnum_before(std::string_view haystack, std::size_t pos) {
  // An accent written apart belongs to the letter before it.
  while (pos > 0) {
    pos = base::prev_char_start(haystack, pos);
    const char32_t c = base::decode_utf8(haystack, pos).cp;
    if (!base::is_attached_mark(c)) return base::is_alnum(c);
  }
  return false;
}

bool alnum_at(std::string_view haystack, std::size_t pos) {
  if (pos >= haystack.size()) return false;
  return base::is_alnum(base::decode_utf8(haystack, pos).cp);
}

}  // namespace

namespace {

// Where the folded bytes of a whole folded text came from.
struct WholeOrigins {
  const FoldedText& ft;
  // The offset in the haystack of the character folded byte `i` came from.
  std::uint64_t at(std::uint64_t i) const { return ft.positions[i]; }
  // The folded bytes whose origin is known.
  std::uint64_t end() const { return ft.positions.size(); }
};

// The text [start, end) of the haystack as a search that leaves out the
// spans `left_out` reads it: each of them inside as one space. Into
// `scratch` when one is inside, else a view of the haystack.
std::string_view read_as(std::string_view haystack, std::uint64_t start, std::uint64_t end,
                         const std::vector<Span>* left_out, base::Secret& scratch) {
  const std::string_view written = haystack.substr(start, end - start);
  if (left_out == nullptr) return written;
  auto it = std::lower_bound(left_out->begin(), left_out->end(), start,
                             [](const Span& s, std::uint64_t at) { return s.start < at; });
  if (it == left_out->end() || it->start >= end) return written;
  scratch.clear();
  std::uint64_t cursor = start;
  // A match never starts or ends inside a span left out: those inside it
  // are whole.
  for (; it != left_out->end() && it->end <= end; ++it) {
    scratch.append(haystack.substr(cursor, it->start - cursor));
    scratch.push_back(' ');
    cursor = it->end;
  }
  scratch.append(haystack.substr(cursor, end - cursor));
  return scratch.view();
}

// The span of the folded occurrence [fs, fe), or nullopt when it begins or
// ends inside one character of the text, when `words_only` rejects it for a
// letter or digit glued to either side, or when its written form differs
// from `form` (short needles only). The accents written apart after its last
// character are part of the span. `origins` says where each folded byte came
// from (WholeOrigins gives the interface); the spans of `left_out` are read
// as spaces. A span left out begins and ends with no letter, digit or
// accent, so only the written form needs it: the tests of the neighbours
// read the same next to it as next to a space.
template <class Origins>
std::optional<Span> span_at(const Origins& origins, std::string_view haystack, std::uint64_t fs,
                            std::uint64_t fe, bool words_only, const base::Secret* form,
                            const std::vector<Span>* left_out = nullptr) {
  const std::uint64_t start = origins.at(fs);
  const std::uint64_t last = origins.at(fe - 1);
  if (fs > 0 && origins.at(fs - 1) == start) return std::nullopt;
  // A folded byte not known yet comes from a later character.
  if (fe < origins.end() && origins.at(fe) == last) return std::nullopt;
  std::uint64_t end = last + base::decode_utf8(haystack, last).len;
  while (end < haystack.size()) {
    const base::Utf8Char c = base::decode_utf8(haystack, end);
    if (!base::is_attached_mark(c.cp)) break;
    end += c.len;
  }
  if (words_only && (alnum_before(haystack, start) || alnum_at(haystack, end))) return std::nullopt;
  if (form != nullptr) {
    base::Secret scratch;
    if (short_form(read_as(haystack, start, end, left_out, scratch)) != *form) return std::nullopt;
  }
  return Span{start, end};
}

// Short needles are always whole words, in their own written form.
constexpr std::size_t kShortWeight = 3;

// The folded search of a needle; `form` for a short one.
std::vector<Span> find_in(const FoldedText& ft, std::string_view haystack,
                          std::string_view folded_needle, const std::vector<std::size_t>& fail,
                          bool words_only, const base::Secret* form) {
  std::vector<Span> spans;
  std::size_t from = 0;
  while (true) {
    const std::size_t fs = find_from(ft.folded, folded_needle, fail, from);
    if (fs == std::string_view::npos) break;
    const std::size_t fe = fs + folded_needle.size();
    // The next search starts past this occurrence even when it is dropped.
    from = fe;
    if (const std::optional<Span> span = span_at(WholeOrigins{ft}, haystack, fs, fe, words_only, form)) {
      spans.push_back(*span);
    }
  }
  return spans;
}

}  // namespace

struct FoldedNeedle::Impl {
  base::Secret folded;
  std::size_t weight = 0;
  std::vector<std::size_t> fail;
  std::optional<base::Secret> form;  // weight 1 to 3

  std::vector<Span> find(const FoldedText& ft, std::string_view haystack, bool words_only) const {
    if (weight == 0) return {};
    const base::Secret* shape = form ? &*form : nullptr;
    return find_in(ft, haystack, folded, fail, words_only || shape != nullptr, shape);
  }
};

FoldedNeedle::FoldedNeedle(std::string_view needle) : impl_(std::make_unique<Impl>()) {
  impl_->folded = fold_alnum(needle);
  impl_->weight = base::char_count(impl_->folded);
  if (impl_->weight == 0) return;
  impl_->fail = failure_table(impl_->folded);
  if (impl_->weight <= kShortWeight) impl_->form = short_form(needle);
}

FoldedNeedle::FoldedNeedle(FoldedNeedle&&) noexcept = default;
FoldedNeedle& FoldedNeedle::operator=(FoldedNeedle&&) noexcept = default;
FoldedNeedle::~FoldedNeedle() = default;

std::size_t FoldedNeedle::weight() const { return impl_ ? impl_->weight : 0; }

std::vector<Span> FoldedNeedle::find(std::string_view haystack, bool words_only) const {
  if (weight() == 0) return {};
  return impl_->find(fold_alnum_indexed(haystack), haystack, words_only);
}

std::vector<Span> FoldedNeedle::find(const FoldedText& folded_haystack, std::string_view haystack,
                                     bool words_only) const {
  if (weight() == 0) return {};
  return impl_->find(folded_haystack, haystack, words_only);
}

std::vector<Span> find_folded(std::string_view haystack, std::string_view needle, bool words_only) {
  return FoldedNeedle(needle).find(haystack, words_only);
}

std::vector<Span> find_folded_in(const FoldedText& folded_haystack, std::string_view haystack,
                                 std::string_view needle, bool words_only) {
  return FoldedNeedle(needle).find(folded_haystack, haystack, words_only);
}

std::uint64_t count_folded(std::string_view needle, std::string_view haystack) {
  return find_folded(haystack, needle, folded_weight(needle) <= 7).size();
}

// Needles are grouped by folded form, short ones also by their written form:
// needles of one group give the same spans in every haystack. Groups with the
// same folded form share one pattern of the automaton. Patterns are numbered
// across two automata: those the set was built with, then those that a later
// list of needles brought (regroup), which only a second, small automaton
// spells.
struct FoldedNeedleSet::Impl {
  // Flat tables, one entry per needle, group or pattern: a set over the
  // values of a large text has hundreds of thousands of each.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> weights;  // per needle

  struct Group {
    std::uint32_t bytes = 0;  // of the folded form
    std::uint32_t weight = 0;
    std::uint32_t form = kNone;  // short needles: index in `forms`
  };
  std::vector<Group> groups;
  std::vector<base::Secret> forms;
  // The needles of group g are members[member_begin[g]] up to
  // members[member_begin[g + 1]], ascending.
  std::vector<std::uint32_t> member_begin;
  std::vector<std::uint32_t> members;
  std::size_t longest = 0;  // bytes of the longest folded form of a group
  // The groups of pattern p: pattern_groups[pattern_begin[p]] up to
  // pattern_groups[pattern_begin[p + 1]].
  std::vector<std::uint32_t> pattern_begin;
  std::vector<std::uint32_t> pattern_groups;
  std::size_t patterns = 0;
  // Byte strings one after another in one buffer, string n ending at
  // ends[n]: the keys of a StringIndex.
  struct Strings {
    base::Secret bytes;
    std::vector<std::uint32_t> ends;

    std::string_view operator()(std::uint32_t n) const {
      const std::uint32_t begin = n == 0 ? 0 : ends[n - 1];
      return bytes.view().substr(begin, ends[n] - begin);
    }
    void add(std::string_view s) {
      bytes.append(s);
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
  };

  // Folded form -> pattern: a copy of every folded value, kept until
  // regroup. Form n of the index is pattern pattern_base + n.
  StringIndex pattern_index;
  Strings pattern_forms;
  std::size_t pattern_base = 0;
  std::size_t pattern_forms_before = 0;  // the forms before the last group()
  std::optional<Automaton> automaton;
  std::size_t built_patterns = 0;  // those `automaton` spells
  std::optional<Automaton> later;  // the patterns numbered from built_patterns on
  std::size_t window = kFoldWindow;

  // Scratch of one call, reset lazily by generation.
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> seen;
  std::vector<std::uint64_t> from;
  std::vector<std::pair<std::uint32_t, Span>> found;  // (group, span) in the order found
  // Per group: how many of `found` are its own (valid where seen); the
  // groups with one or more, in the order their first came.
  std::vector<std::uint32_t> found_of;
  std::vector<std::uint32_t> touched;
  std::vector<Span> by_group;  // `found` laid out group after group

  // A haystack searched piece by piece: each piece (a window of it) is
  // folded by itself and both automata go on over it from the states the
  // pieces before left them in. Folded bytes are numbered across the
  // pieces; an occurrence that ends in this piece began at most `longest`
  // folded bytes before it, so the origins of that many bytes of the pieces
  // before stay in a ring.
  struct Stream {
    const FoldedText* piece = nullptr;
    std::uint64_t base = 0;    // number of the piece's first folded byte
    std::uint64_t offset = 0;  // the piece's first byte in the haystack
    std::vector<std::uint64_t> ring;  // origin of folded byte i at i & (size - 1)
    Automaton::State first = Automaton::kStart;
    Automaton::State second = Automaton::kStart;

    std::uint64_t at(std::uint64_t i) const {
      return i >= base ? offset + piece->positions[i - base] : ring[i & (ring.size() - 1)];
    }
    std::uint64_t end() const { return base + piece->positions.size(); }
  };
  Stream stream;
  FoldedText folded_piece;

  // Lays `of` (one entry per item, kNone for none) out as lists per owner:
  // begin[o] up to begin[o + 1] index `items`, ascending.
  static void lay_out(const std::vector<std::uint32_t>& of, std::size_t owners,
                      std::vector<std::uint32_t>& begin, std::vector<std::uint32_t>& items) {
    begin.assign(owners + 1, 0);
    for (const std::uint32_t o : of) {
      if (o != kNone) ++begin[o + 1];
    }
    for (std::size_t o = 0; o < owners; ++o) begin[o + 1] += begin[o];
    items.assign(begin[owners], 0);
    std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
    for (std::size_t i = 0; i < of.size(); ++i) {
      if (of[i] != kNone) items[fill[of[i]]++] = static_cast<std::uint32_t>(i);
    }
  }

  // Groups the needles, numbering the folded forms not met before as new
  // patterns: those are pattern_forms from number pattern_forms_before on.
  void group(const std::vector<std::string_view>& needles) {
    weights.assign(needles.size(), 0);
    groups.clear();
    forms.clear();
    longest = 0;
    pattern_forms_before = pattern_forms.ends.size();
    std::vector<std::uint32_t> group_of(needles.size(), kNone);
    std::vector<std::uint32_t> pattern_of;  // per group
    // Keys are copies of values: the folded form, for a short needle followed
    // by a NUL (never part of a folded form) and its written form.
    Strings group_keys;
    StringIndex group_index(needles.size());
    base::Secret key;
    for (std::size_t i = 0; i < needles.size(); ++i) {
      const base::Secret folded = fold_alnum(needles[i]);
      const std::size_t weight = base::char_count(folded);
      weights[i] = static_cast<std::uint32_t>(weight);
      if (weight == 0) continue;
      std::optional<base::Secret> form;
      std::string_view group_key = folded;
      if (weight <= kShortWeight) {
        form = short_form(needles[i]);
        key.assign(folded);
        key.push_back('\0');
        key.append(*form);
        group_key = key;
      }
      const auto [g, fresh] = group_index.insert(group_key, group_keys);
      if (fresh) {
        group_keys.add(group_key);
        Group group;
        group.bytes = static_cast<std::uint32_t>(folded.size());
        group.weight = static_cast<std::uint32_t>(weight);
        if (form) {
          group.form = static_cast<std::uint32_t>(forms.size());
          forms.push_back(std::move(*form));
        }
        longest = std::max<std::size_t>(longest, group.bytes);
        groups.push_back(group);
        const auto [p, new_pattern] = pattern_index.insert(folded, pattern_forms);
        if (new_pattern) {
          pattern_forms.add(folded);
          ++patterns;
        }
        pattern_of.push_back(static_cast<std::uint32_t>(pattern_base + p));
      }
      group_of[i] = g;
    }
    lay_out(group_of, groups.size(), member_begin, members);
    lay_out(pattern_of, patterns, pattern_begin, pattern_groups);
    seen.assign(groups.size(), 0);
    generation = 0;
    from.assign(groups.size(), 0);
    found_of.assign(groups.size(), 0);
  }

  // The automaton of the patterns the last group() numbered, or none.
  std::optional<Automaton> automaton_of_fresh() const {
    const std::size_t first = pattern_forms_before;
    const std::size_t end = pattern_forms.ends.size();
    if (first == end) return std::nullopt;
    std::optional<Automaton> a(std::in_place);
    const std::uint32_t from_byte = first == 0 ? 0 : pattern_forms.ends[first - 1];
    a->reserve(end - first, pattern_forms.bytes.size() - from_byte);
    for (std::size_t p = first; p < end; ++p) a->add_bytes(pattern_forms(static_cast<std::uint32_t>(p)));
    a->build();
    return a;
  }

  // Readies the scratch and the stream for another haystack.
  void begin() {
    if (++generation == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      generation = 1;
    }
    found.clear();
    touched.clear();
    stream.base = 0;
    stream.first = Automaton::kStart;
    stream.second = Automaton::kStart;
    if (stream.ring.size() < longest) stream.ring.assign(std::bit_ceil(longest), 0);
  }

  // An occurrence of pattern p that ends before folded byte fe (numbered
  // across the pieces), in the group's spans when its tests pass; whole
  // words always, or by weight as count_folded chooses.
  void on_match(std::size_t p, std::uint64_t fe, std::string_view haystack, bool by_weight, bool words_only,
                const std::vector<Span>* left_out) {
    for (std::uint32_t k = pattern_begin[p]; k < pattern_begin[p + 1]; ++k) {
      const std::uint32_t g = pattern_groups[k];
      if (seen[g] != generation) {
        seen[g] = generation;
        from[g] = 0;
        found_of[g] = 0;
      }
      // Occurrences come in the order of their ends, so of their starts:
      // taking the first one at or after the previous end is the leftmost,
      // non-overlapping search of find_folded.
      const Group& group = groups[g];
      const std::uint64_t fs = fe - group.bytes;
      if (fs < from[g]) continue;
      from[g] = fe;
      const base::Secret* shape = group.form != kNone ? &forms[group.form] : nullptr;
      const bool whole = shape != nullptr || (by_weight ? group.weight <= 7 : words_only);
      if (const std::optional<Span> span = span_at(stream, haystack, fs, fe, whole, shape, left_out)) {
        found.emplace_back(g, *span);
        if (found_of[g]++ == 0) touched.push_back(g);
      }
    }
  }

  // Both automata over `piece`, the folding of the haystack from `offset`
  // on, where the previous piece ended. `more` when pieces follow it: the
  // origins of its last folded bytes are kept for them.
  void search_piece(const FoldedText& piece, std::uint64_t offset, bool more, std::string_view haystack,
                    bool by_weight, bool words_only, const std::vector<Span>* left_out) {
    stream.piece = &piece;
    stream.offset = offset;
    const std::string_view folded = piece.folded;
    const auto run = [&](const Automaton& a, Automaton::State s, std::size_t numbered_from) {
      for (std::size_t i = 0; i < folded.size(); ++i) {
        s = a.step(s, static_cast<std::uint8_t>(folded[i]));
        a.for_each_ending(s, [&](std::uint32_t p) {
          on_match(numbered_from + p, stream.base + i + 1, haystack, by_weight, words_only, left_out);
        });
      }
      return s;
    };
    // A group's pattern is in one automaton only, so its occurrences still
    // come in the order of their ends when the second one runs after.
    if (automaton) stream.first = run(*automaton, stream.first, 0);
    if (later) stream.second = run(*later, stream.second, built_patterns);
    if (more && !stream.ring.empty()) {
      const std::size_t n = piece.positions.size();
      const std::size_t mask = stream.ring.size() - 1;
      for (std::size_t i = n - std::min(n, stream.ring.size()); i < n; ++i) {
        stream.ring[(stream.base + i) & mask] = offset + piece.positions[i];
      }
    }
    stream.base += piece.positions.size();
  }

  // The haystack folded and searched a window at a time, without the
  // folded bytes of the spans `left_out` (what folding the haystack with
  // each of them as a space gives: a space folds to nothing).
  void search_windows(std::string_view haystack, const std::vector<Span>& left_out, bool by_weight,
                      bool words_only) {
    const std::vector<Span>* skipped = left_out.empty() ? nullptr : &left_out;
    std::size_t next = 0;  // the first span left out that ends past the window's start
    for (std::uint64_t start = 0; start < haystack.size();) {
      // Cut on a character boundary (a byte that continues no character),
      // so that each window folds as it does inside the whole text.
      std::uint64_t cut = haystack.size() - start > window ? start + window : haystack.size();
      while (cut < haystack.size() && (static_cast<unsigned char>(haystack[cut]) & 0xC0) == 0x80) ++cut;
      fold_alnum_indexed(haystack.substr(start, cut - start), folded_piece);
      while (next < left_out.size() && left_out[next].end <= start) ++next;
      if (next < left_out.size() && left_out[next].start < cut) drop_left_out(start, cut, left_out, next);
      search_piece(folded_piece, start, cut < haystack.size(), haystack, by_weight, words_only, skipped);
      start = cut;
    }
  }

  // Drops from the window [offset, cut) as folded the bytes that come from
  // the spans left out, from span `next` on: the stretches between them
  // move down, found by their origins (which never decrease).
  void drop_left_out(std::uint64_t offset, std::uint64_t cut, const std::vector<Span>& left_out,
                     std::size_t next) {
    char* folded = folded_piece.folded.data();
    std::uint32_t* at = folded_piece.positions.data();
    std::uint32_t* const end = at + folded_piece.positions.size();
    const auto first_from = [&](std::uint32_t* from, std::uint64_t origin) {
      return std::lower_bound(from, end, origin,
                              [&](std::uint32_t p, std::uint64_t o) { return offset + p < o; });
    };
    std::size_t kept = 0;
    std::uint32_t* rest = at;  // the first byte not yet kept or dropped
    const auto keep_up_to = [&](std::uint32_t* stop) {
      const std::size_t n = static_cast<std::size_t>(stop - rest);
      const std::size_t from = static_cast<std::size_t>(rest - at);
      std::memmove(folded + kept, folded + from, n);
      std::memmove(at + kept, rest, n * sizeof(std::uint32_t));
      kept += n;
    };
    for (; next < left_out.size() && left_out[next].start < cut; ++next) {
      std::uint32_t* const inside = first_from(rest, left_out[next].start);
      keep_up_to(inside);
      rest = first_from(inside, left_out[next].end);
    }
    keep_up_to(end);
    folded_piece.folded.resize(kept);
    folded_piece.positions.resize(kept);
  }

  // The spans of every group with a span, ascending by needle.
  std::vector<Hit> hits() {
    // Each group's spans together, still in the order found: counted out
    // into one list, the groups that have some ascending (a whole text
    // finds a few spans for each of tens of thousands of groups, where a
    // sort of the spans by group would move each of them many times).
    std::sort(touched.begin(), touched.end());
    std::uint32_t cursor = 0;
    for (const std::uint32_t g : touched) {
      const std::uint32_t n = found_of[g];
      found_of[g] = cursor;  // from here on: where the group's next span goes
      cursor += n;
    }
    by_group.resize(found.size());
    for (const auto& [g, span] : found) by_group[found_of[g]++] = span;
    std::vector<Hit> hits;
    std::uint32_t begin = 0;
    for (const std::uint32_t g : touched) {
      // found_of[g] is now the end of the group's spans.
      const std::span<const Span> spans(by_group.data() + begin, found_of[g] - begin);
      begin = found_of[g];
      for (std::uint32_t k = member_begin[g]; k < member_begin[g + 1]; ++k) {
        hits.push_back(Hit{members[k], std::vector<Span>(spans.begin(), spans.end())});
      }
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.needle < b.needle; });
    return hits;
  }

  std::vector<Hit> scan(const FoldedText& ft, std::string_view haystack, bool by_weight, bool words_only) {
    begin();
    search_piece(ft, 0, false, haystack, by_weight, words_only, nullptr);
    return hits();
  }

  std::vector<Hit> scan(std::string_view haystack, const std::vector<Span>& left_out, bool by_weight,
                        bool words_only) {
    begin();
    search_windows(haystack, left_out, by_weight, words_only);
    return hits();
  }
};

namespace {

std::vector<std::pair<std::size_t, std::uint64_t>> counts_of(const std::vector<FoldedNeedleSet::Hit>& hits) {
  std::vector<std::pair<std::size_t, std::uint64_t>> counts;
  counts.reserve(hits.size());
  for (const FoldedNeedleSet::Hit& hit : hits) counts.emplace_back(hit.needle, hit.spans.size());
  return counts;
}

}  // namespace

FoldedNeedleSet::FoldedNeedleSet(const std::vector<std::string_view>& needles, std::size_t window)
    : impl_(std::make_unique<Impl>()) {
  impl_->window = std::max<std::size_t>(window, 1);
  impl_->group(needles);
  impl_->automaton = impl_->automaton_of_fresh();
  impl_->built_patterns = impl_->patterns;
}

void FoldedNeedleSet::regroup(const std::vector<std::string_view>& needles) {
  Impl& m = *impl_;
  m.later.reset();
  m.patterns = m.built_patterns;
  m.group(needles);
  m.later = m.automaton_of_fresh();
  // The folded forms serve no search: dropped. A further regroup still finds
  // everything, its second automaton then spelling every form.
  m.pattern_index = StringIndex();
  m.pattern_forms = Impl::Strings();
  m.pattern_base = m.built_patterns;
}

FoldedNeedleSet::FoldedNeedleSet(FoldedNeedleSet&&) noexcept = default;
FoldedNeedleSet& FoldedNeedleSet::operator=(FoldedNeedleSet&&) noexcept = default;
FoldedNeedleSet::~FoldedNeedleSet() = default;

std::size_t FoldedNeedleSet::size() const { return impl_ ? impl_->weights.size() : 0; }

std::size_t FoldedNeedleSet::weight(std::size_t i) const { return impl_->weights[i]; }

std::vector<FoldedNeedleSet::Hit> FoldedNeedleSet::find(const FoldedText& folded_haystack,
                                                        std::string_view haystack, bool words_only) {
  return impl_->scan(folded_haystack, haystack, false, words_only);
}

std::vector<FoldedNeedleSet::Hit> FoldedNeedleSet::find(std::string_view haystack, bool words_only) {
  return impl_->scan(haystack, {}, false, words_only);
}

std::vector<std::pair<std::size_t, std::uint64_t>> FoldedNeedleSet::count(
    const FoldedText& folded_haystack, std::string_view haystack) {
  return counts_of(impl_->scan(folded_haystack, haystack, true, true));
}

std::vector<std::pair<std::size_t, std::uint64_t>> FoldedNeedleSet::count(std::string_view haystack,
                                                                          const std::vector<Span>& left_out) {
  return counts_of(impl_->scan(haystack, left_out, true, true));
}

namespace {

// What the findings of a list cover, for the overlap test of the expansion,
// as the list grows: one bit per byte of the text for the union of their
// non-empty spans, and the points where empty spans sit (an empty span
// strictly inside another one overlaps it: each starts before the other
// ends). A span overlaps some finding of the list exactly when it holds a
// covered byte or one of the points. Spans are a few bytes long: a test or
// an addition reads a word or two of bits, where a tree of intervals or a
// binary search of the spans walked memory at random for each of hundreds
// of thousands of occurrences.
class Covered {
 public:
  explicit Covered(std::uint64_t text_size) : bits_((text_size + 63) / 64, 0) {}

  // Spans past the text are cut at its end: the spans tested lie inside it.
  void add(std::uint64_t start, std::uint64_t end) {
    if (start > end) return;
    if (start == end) {
      points_.push_back(start);
      sorted_ = false;
      return;
    }
    end = std::min<std::uint64_t>(end, bits_.size() * 64);
    for (std::uint64_t i = start; i < end;) {
      const std::uint64_t word = i / 64;
      const std::uint64_t stop = std::min(end, (word + 1) * 64);
      bits_[word] |= run_mask(i % 64, stop - i);
      i = stop;
    }
  }

  // Whether [start, end) holds a covered byte or a point; the points added
  // since the last test are sorted first.
  bool overlaps(std::uint64_t start, std::uint64_t end) {
    // The occurrences tested each hold a character: never empty.
    if (start >= end) return false;
    const std::uint64_t cut = std::min<std::uint64_t>(end, bits_.size() * 64);
    for (std::uint64_t i = start; i < cut;) {
      const std::uint64_t word = i / 64;
      const std::uint64_t stop = std::min(cut, (word + 1) * 64);
      if ((bits_[word] & run_mask(i % 64, stop - i)) != 0) return true;
      i = stop;
    }
    if (points_.empty()) return false;
    if (!sorted_) {
      std::sort(points_.begin(), points_.end());
      sorted_ = true;
    }
    const auto p = std::upper_bound(points_.begin(), points_.end(), start);
    return p != points_.end() && *p < end;
  }

 private:
  // `n` bits (1 to 64) from bit `from` on.
  static std::uint64_t run_mask(std::uint64_t from, std::uint64_t n) {
    return (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << from;
  }

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> points_;
  bool sorted_ = false;
};

}  // namespace

Shields::Shields(const std::vector<Finding>& findings) {
  // By start and then by place in the list (the stable order by start),
  // without reading the findings again at each comparison.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (f.review == detect::ReviewState::Accepted || f.start >= f.end) continue;
    keys.emplace_back(f.start, i);
    longest_ = std::max(longest_, f.end - f.start);
  }
  std::sort(keys.begin(), keys.end());
  by_start_.reserve(keys.size());
  for (const auto& [start, i] : keys) by_start_.push_back(&findings[i]);
}

bool Shields::shields(std::string_view text, Span span) const {
  if (by_start_.empty() || span.start >= span.end || span.end > text.size()) return false;
  const std::uint64_t earliest = span.start > longest_ ? span.start - longest_ : 0;
  auto it = std::lower_bound(by_start_.begin(), by_start_.end(), earliest,
                             [](const Finding* f, std::uint64_t at) { return f->start < at; });
  std::optional<base::Secret> occurrence;  // folded once, when a finding covers the span
  for (; it != by_start_.end() && (*it)->start <= span.start; ++it) {
    if ((*it)->end < span.end) continue;
    if (!occurrence) occurrence = fold_alnum(text.substr(span.start, span.end - span.start));
    if (fold_alnum((*it)->text) == *occurrence) return true;
  }
  return false;
}

std::vector<Finding> expand_accepted(std::string_view text, std::vector<Finding> findings,
                                     ExpansionSearch* keep) {
  std::vector<Finding> added = propagated(text, findings, keep);
  findings.reserve(findings.size() + added.size());
  std::move(added.begin(), added.end(), std::back_inserter(findings));
  return findings;
}

std::vector<Finding> propagated(std::string_view text, const std::vector<Finding>& findings,
                                ExpansionSearch* keep) {
  ExpansionSearch own;
  ExpansionSearch& search = keep != nullptr ? *keep : own;
  std::vector<FoldedNeedleSet::Hit> hits;
  // Each distinct accepted text once, with its first finding; all of them
  // are searched in one pass over the text.
  std::vector<std::size_t> firsts;
  {
    std::vector<std::string_view> values;
    StringIndex handled(findings.size());
    const auto value_of = [&values](std::uint32_t n) { return values[n]; };
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const Finding& f = findings[i];
      if (f.review != detect::ReviewState::Accepted) continue;
      if (!handled.insert(f.text, value_of).second) continue;
      values.push_back(f.text);
      firsts.push_back(i);
    }
    search.needles.emplace(values, search.window);
    if (values.empty()) return {};
    hits = search.needles->find(text, true);
  }
  // An occurrence is passed over where an accepted finding already covers
  // part of it (that one is replaced), or where the user kept this very
  // occurrence; a wider or crossing unaccepted finding does not keep it.
  // The occurrences kept, each with the finding it repeats, are chosen
  // first and then made into findings, in a list sized once.
  std::vector<std::pair<std::size_t, Span>> kept;
  {
    // The accepted findings of the list, then each occurrence kept: an
    // occurrence kept overlaps none of them, so none overlaps another.
    Covered covered(text.size());
    for (const Finding& f : findings) {
      if (f.review == detect::ReviewState::Accepted) covered.add(f.start, f.end);
    }
    const Shields shields(findings);
    // Hits come in the order of the values; values without a span add nothing.
    for (const FoldedNeedleSet::Hit& hit : hits) {
      for (const Span& span : hit.spans) {
        if (covered.overlaps(span.start, span.end) || shields.shields(text, span)) continue;
        covered.add(span.start, span.end);
        kept.emplace_back(firsts[hit.needle], span);
      }
    }
  }
  std::vector<FoldedNeedleSet::Hit>().swap(hits);
  std::vector<Finding> added_findings;
  added_findings.reserve(kept.size());
  for (const auto& [first, span] : kept) {
    Finding added;
    added.source = detect::FindingSource::Propagazione;
    added.text.assign(text.substr(span.start, span.end - span.start));
    added.start = span.start;
    added.end = span.end;
    added.score = findings[first].score;
    added.review = detect::ReviewState::Accepted;
    added.kind = findings[first].kind;
    added_findings.push_back(std::move(added));
  }
  return added_findings;
}

}  // namespace corvane::engine
