#include "engine/folded.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "engine/automaton.h"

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

// The span of the folded occurrence [fs, fe), or nullopt when it begins or
// ends inside one character of the text, when `words_only` rejects it for a
// letter or digit glued to either side, or when its written form differs
// from `form` (short needles only). The accents written apart after its last
// character are part of the span.
std::optional<Span> span_at(const FoldedText& ft, std::string_view haystack, std::size_t fs,
                            std::size_t fe, bool words_only, const base::Secret* form) {
  const std::uint64_t start = ft.positions[fs];
  const std::uint64_t last = ft.positions[fe - 1];
  if (fs > 0 && ft.positions[fs - 1] == start) return std::nullopt;
  if (fe < ft.positions.size() && ft.positions[fe] == last) return std::nullopt;
  std::uint64_t end = last + base::decode_utf8(haystack, last).len;
  while (end < haystack.size()) {
    const base::Utf8Char c = base::decode_utf8(haystack, end);
    if (!base::is_attached_mark(c.cp)) break;
    end += c.len;
  }
  if (words_only && (alnum_before(haystack, start) || alnum_at(haystack, end))) return std::nullopt;
  if (form != nullptr && short_form(haystack.substr(start, end - start)) != *form) return std::nullopt;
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
    if (const std::optional<Span> span = span_at(ft, haystack, fs, fe, words_only, form)) {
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
  std::vector<std::size_t> weights;  // per needle

  struct Group {
    std::vector<std::size_t> members;
    std::size_t bytes = 0;   // of the folded form
    std::size_t weight = 0;
    std::optional<base::Secret> form;  // short needles
  };
  std::vector<Group> groups;
  std::vector<std::vector<std::size_t>> groups_of_pattern;
  // Folded form -> pattern: a copy of every folded value, kept until regroup.
  std::unordered_map<base::Secret, std::size_t> pattern_index;
  std::optional<Automaton> automaton;
  std::size_t built_patterns = 0;  // those `automaton` spells
  std::optional<Automaton> later;  // the patterns numbered from built_patterns on

  // Scratch of one call, reset lazily by generation.
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> seen;
  std::vector<std::size_t> from;
  std::vector<std::vector<Span>> spans;
  std::vector<std::size_t> touched;

  // Groups the needles, numbering the folded forms not met before as new
  // patterns; gives those in the order of their numbers.
  std::vector<base::Secret> group(const std::vector<std::string_view>& needles) {
    weights.assign(needles.size(), 0);
    groups.clear();
    for (std::vector<std::size_t>& of : groups_of_pattern) of.clear();
    // Keys are copies of values: the folded form, for a short needle followed
    // by a NUL (never part of a folded form) and its written form.
    std::unordered_map<base::Secret, std::size_t> group_index;
    group_index.reserve(needles.size());
    pattern_index.reserve(pattern_index.size() + needles.size());
    std::vector<base::Secret> fresh_patterns;
    for (std::size_t i = 0; i < needles.size(); ++i) {
      base::Secret folded = fold_alnum(needles[i]);
      const std::size_t weight = base::char_count(folded);
      weights[i] = weight;
      if (weight == 0) continue;
      std::optional<base::Secret> form;
      base::Secret key = folded;
      if (weight <= kShortWeight) {
        form = short_form(needles[i]);
        key.push_back('\0');
        key.append(*form);
      }
      auto [it, fresh] = group_index.try_emplace(std::move(key), groups.size());
      if (fresh) {
        Group g;
        g.bytes = folded.size();
        g.weight = weight;
        g.form = std::move(form);
        groups.push_back(std::move(g));
        auto [p, new_pattern] = pattern_index.try_emplace(folded, groups_of_pattern.size());
        if (new_pattern) {
          fresh_patterns.push_back(std::move(folded));
          groups_of_pattern.emplace_back();
        }
        groups_of_pattern[p->second].push_back(it->second);
      }
      groups[it->second].members.push_back(i);
    }
    seen.assign(groups.size(), 0);
    generation = 0;
    from.assign(groups.size(), 0);
    spans.resize(groups.size());
    return fresh_patterns;
  }

  static std::optional<Automaton> automaton_of(const std::vector<base::Secret>& patterns) {
    if (patterns.empty()) return std::nullopt;
    std::optional<Automaton> a(std::in_place);
    for (const base::Secret& pattern : patterns) a->add_bytes(pattern);
    a->build();
    return a;
  }

  void next_generation() {
    if (++generation == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      generation = 1;
    }
    touched.clear();
  }

  // The spans of every group with a span, ascending by needle; whole words
  // always, or by weight as count_folded chooses.
  std::vector<Hit> scan(const FoldedText& ft, std::string_view haystack, bool by_weight,
                        bool words_only) {
    next_generation();
    // A group's pattern is in one automaton only, so its occurrences still
    // come in the order of their ends when the second one runs after.
    const auto on_match = [&](std::size_t p, std::size_t fe) {
      for (const std::size_t g : groups_of_pattern[p]) {
        if (seen[g] != generation) {
          seen[g] = generation;
          from[g] = 0;
          spans[g].clear();
          touched.push_back(g);
        }
        // Occurrences come in the order of their ends, so of their
        // starts: taking the first one at or after the previous end is
        // the leftmost, non-overlapping search of find_folded.
        const Group& group = groups[g];
        const std::size_t fs = fe - group.bytes;
        if (fs < from[g]) continue;
        from[g] = fe;
        const base::Secret* shape = group.form ? &*group.form : nullptr;
        const bool whole = shape != nullptr || (by_weight ? group.weight <= 7 : words_only);
        if (const std::optional<Span> span = span_at(ft, haystack, fs, fe, whole, shape)) {
          spans[g].push_back(*span);
        }
      }
    };
    if (automaton) automaton->scan_bytes(ft.folded, [&](std::uint32_t p, std::size_t fe) { on_match(p, fe); });
    if (later) {
      later->scan_bytes(ft.folded, [&](std::uint32_t p, std::size_t fe) { on_match(built_patterns + p, fe); });
    }
    std::vector<Hit> hits;
    for (const std::size_t g : touched) {
      if (spans[g].empty()) continue;
      for (const std::size_t n : groups[g].members) hits.push_back(Hit{n, spans[g]});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.needle < b.needle; });
    return hits;
  }
};

FoldedNeedleSet::FoldedNeedleSet(const std::vector<std::string_view>& needles)
    : impl_(std::make_unique<Impl>()) {
  impl_->automaton = Impl::automaton_of(impl_->group(needles));
  impl_->built_patterns = impl_->groups_of_pattern.size();
}

void FoldedNeedleSet::regroup(const std::vector<std::string_view>& needles) {
  Impl& m = *impl_;
  m.later.reset();
  m.groups_of_pattern.resize(m.built_patterns);
  m.later = Impl::automaton_of(m.group(needles));
  // The folded forms serve no search: dropped. A further regroup still finds
  // everything, its second automaton then spelling every form.
  std::unordered_map<base::Secret, std::size_t>().swap(m.pattern_index);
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

std::vector<std::pair<std::size_t, std::uint64_t>> FoldedNeedleSet::count(
    const FoldedText& folded_haystack, std::string_view haystack) {
  std::vector<std::pair<std::size_t, std::uint64_t>> counts;
  for (const Hit& hit : impl_->scan(folded_haystack, haystack, true, true)) {
    counts.emplace_back(hit.needle, hit.spans.size());
  }
  return counts;
}

namespace {

// What the findings of a list cover, for the overlap test of the expansion:
// the union of their non-empty spans as disjoint intervals, and the points
// where empty spans sit (an empty span strictly inside another one overlaps
// it: each starts before the other ends). A span overlaps some finding of the
// list exactly when it overlaps this union or holds one of the points.
class Covered {
 public:
  void add(std::uint64_t start, std::uint64_t end) {
    if (start > end) return;
    if (start == end) {
      points_.insert(start);
      return;
    }
    auto it = intervals_.upper_bound(start);
    if (it != intervals_.begin()) {
      auto prev = std::prev(it);
      if (prev->second >= start) {
        start = prev->first;
        end = std::max(end, prev->second);
        it = intervals_.erase(prev);
      }
    }
    while (it != intervals_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = intervals_.erase(it);
    }
    intervals_.emplace(start, end);
  }

  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    auto it = intervals_.lower_bound(end);
    if (it != intervals_.begin() && std::prev(it)->second > start) return true;
    auto p = points_.upper_bound(start);
    return p != points_.end() && *p < end;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> intervals_;
  std::set<std::uint64_t> points_;
};

// The same for a list known in advance, built once: the merged spans and
// the points in sorted arrays, so that a look-up is a binary search over
// contiguous memory rather than a walk down a tree of scattered nodes.
class FixedCover {
 public:
  void add(std::uint64_t start, std::uint64_t end) {
    if (start > end) return;
    if (start == end) {
      points_.push_back(start);
    } else {
      spans_.emplace_back(start, end);
    }
  }

  // Call once, after the last add.
  void seal() {
    std::sort(spans_.begin(), spans_.end());
    std::size_t kept = 0;
    for (const auto& span : spans_) {
      if (kept > 0 && spans_[kept - 1].second >= span.first) {
        spans_[kept - 1].second = std::max(spans_[kept - 1].second, span.second);
      } else {
        spans_[kept++] = span;
      }
    }
    spans_.resize(kept);
    std::sort(points_.begin(), points_.end());
  }

  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    // Merged spans end in increasing order: the first that ends past
    // `start` is the only one that can overlap.
    const auto it = std::partition_point(spans_.begin(), spans_.end(),
                                         [&](const auto& span) { return span.second <= start; });
    if (it != spans_.end() && it->first < end) return true;
    const auto p = std::upper_bound(points_.begin(), points_.end(), start);
    return p != points_.end() && *p < end;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;
  std::vector<std::uint64_t> points_;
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

std::vector<Finding> expand_accepted(std::string_view text, const std::vector<Finding>& findings,
                                     ExpansionSearch* keep) {
  std::vector<Finding> result;
  result.reserve(findings.size() + 8);
  // An occurrence is passed over where an accepted finding already covers
  // part of it (that one is replaced), or where the user kept this very
  // occurrence; a wider or crossing unaccepted finding does not keep it.
  FixedCover given;
  for (const Finding& f : findings) {
    result.push_back(f);
    if (f.review == detect::ReviewState::Accepted) given.add(f.start, f.end);
  }
  given.seal();
  Covered added_so_far;
  const Shields shields(findings);
  // Each distinct accepted text once, with its first finding; all of them
  // are searched in one pass over the folded text.
  std::unordered_set<std::string_view> handled;
  std::vector<std::string_view> values;
  std::vector<const Finding*> firsts;
  for (const Finding& f : findings) {
    if (f.review != detect::ReviewState::Accepted) continue;
    if (!handled.insert(f.text).second) continue;
    values.push_back(f.text);
    firsts.push_back(&f);
  }
  ExpansionSearch own;
  ExpansionSearch& search = keep != nullptr ? *keep : own;
  search.needles.emplace(values);
  if (values.empty()) return result;
  fold_alnum_indexed(text, search.folded);
  const std::vector<FoldedNeedleSet::Hit> hits = search.needles->find(search.folded, text, true);
  // Hits come in the order of the values; values without a span add nothing.
  for (const FoldedNeedleSet::Hit& hit : hits) {
    const Finding& f = *firsts[hit.needle];
    for (const Span& span : hit.spans) {
      if (given.overlaps(span.start, span.end) || added_so_far.overlaps(span.start, span.end) ||
          shields.shields(text, span)) {
        continue;
      }
      Finding added;
      added.source = detect::FindingSource::Propagazione;
      added.text.assign(text.substr(span.start, span.end - span.start));
      added.start = span.start;
      added.end = span.end;
      added.score = f.score;
      added.review = detect::ReviewState::Accepted;
      added.kind = f.kind;
      added_so_far.add(span.start, span.end);
      result.push_back(std::move(added));
    }
  }
  return result;
}

}  // namespace corvane::engine
