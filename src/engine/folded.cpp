#include "engine/folded.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/regex.h"
#include "base/unicode.h"
#include "base/wipe.h"

namespace corvane::engine {
namespace {

using detect::Finding;

// Letter or digit: ASCII letters and digits, and above U+007F the characters
// that are Alphabetic or of a numeric category.
bool is_alnum_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return base::is_alnum(c);
}

// Appends bytes to a string that holds folded text; when it must grow, the
// old buffer is zeroed rather than handed back to the allocator as it is.
void append_folded(std::string& out, std::string_view bytes) {
  if (out.size() + bytes.size() > out.capacity()) {
    std::string grown;
    grown.reserve(std::max(out.capacity() * 2, out.size() + bytes.size()));
    grown.append(out);
    base::wipe(out);
    out.swap(grown);
  }
  out.append(bytes);
}

// Calls sink(offset, lower-case bytes) for every letter or digit of the text.
template <class Sink>
void fold_into(std::string_view text, Sink&& sink) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    if (c.cp < 0x80) {
      char a = static_cast<char>(c.cp);
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) sink(pos, std::string_view(&a, 1));
    } else if (is_alnum_char(c.cp)) {
      const std::string lower = base::lower_char(c.cp);
      sink(pos, std::string_view(lower));
    }
    pos += c.len;
  }
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

// Calls f(offset, run) for every maximal run of valid UTF-8 in `s`: the
// regular-expression engine is only ever handed valid text. A damaged byte
// is no word character, so it behaves as the edge of a run for \b.
template <class F>
void for_each_valid_run(std::string_view s, F&& f) {
  if (base::is_valid_utf8(s)) {
    f(std::size_t{0}, s);
    return;
  }
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const base::Utf8Char c = base::decode_utf8(s, pos);
    const bool damaged = c.cp == 0xFFFD && s.substr(pos, c.len) != "\xEF\xBF\xBD";
    pos += c.len;
    if (damaged) {
      const std::size_t bad = pos - c.len;
      if (bad > run) f(run, s.substr(run, bad - run));
      run = pos;
    }
  }
  if (run < s.size()) f(run, s.substr(run));
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const base::Utf8Char c = base::decode_utf8(text, begin);
    if (!base::is_white_space(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t prev = base::prev_char_start(text, end);
    if (!base::is_white_space(base::decode_utf8(text, prev).cp)) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

// Weight 1 to 3: the trimmed needle as an exact, case-sensitive whole word;
// nullopt when it cannot be compiled (damaged UTF-8), which finds nothing.
std::optional<base::Regex> short_pattern(std::string_view needle) {
  const std::string_view trimmed = trim_white_space(needle);
  if (!base::is_valid_utf8(trimmed)) return std::nullopt;
  std::string escaped = base::regex_escape(trimmed);
  base::WipeOnExit escaped_guard(escaped);
  std::string pattern;
  base::WipeOnExit pattern_guard(pattern);
  pattern.reserve(escaped.size() + 4);
  pattern.append("\\b").append(escaped).append("\\b");
  base::Result<base::Regex> re = base::Regex::compile(pattern);
  if (!re.ok()) return std::nullopt;
  return std::move(re).value();
}

std::vector<Span> find_short(const base::Regex& re, std::string_view haystack) {
  std::vector<Span> spans;
  for_each_valid_run(haystack, [&](std::size_t offset, std::string_view run) {
    for (const base::Match& m : re.find_all(run)) spans.push_back(Span{offset + m.start, offset + m.end});
  });
  return spans;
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
  if (pos == 0) return false;
  return is_alnum_char(base::decode_utf8(haystack, base::prev_char_start(haystack, pos)).cp);
}

bool alnum_at(std::string_view haystack, std::size_t pos) {
  if (pos >= haystack.size()) return false;
  return is_alnum_char(base::decode_utf8(haystack, pos).cp);
}

// Appends a finding; when the list must grow, the old storage is zeroed
// (moved-from short strings keep their bytes inline).
void append_finding(std::vector<Finding>& list, Finding&& f) {
  if (list.size() == list.capacity()) {
    std::vector<Finding> grown;
    grown.reserve(std::max<std::size_t>(8, list.capacity() * 2));
    for (Finding& old : list) grown.push_back(std::move(old));
    wipe_findings(list);
    list.swap(grown);
  }
  list.push_back(std::move(f));
  base::wipe(f.text);
}

}  // namespace

FoldedText::~FoldedText() { base::wipe(folded); }

std::string fold_alnum(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  fold_into(text, [&](std::size_t, std::string_view bytes) { append_folded(out, bytes); });
  return out;
}

FoldedText fold_alnum_indexed(std::string_view text) {
  FoldedText ft;
  ft.folded.reserve(text.size());
  ft.positions.reserve(text.size());
  fold_into(text, [&](std::size_t pos, std::string_view bytes) {
    append_folded(ft.folded, bytes);
    ft.positions.insert(ft.positions.end(), bytes.size(), pos);
  });
  return ft;
}

std::size_t folded_weight(std::string_view text) {
  std::size_t weight = 0;
  fold_into(text, [&](std::size_t, std::string_view bytes) { weight += count_chars(bytes); });
  return weight;
}

namespace {

// The folded search of a needle of weight 4 or more.
std::vector<Span> find_long(const FoldedText& ft, std::string_view haystack,
                            std::string_view folded_needle, const std::vector<std::size_t>& fail,
                            bool words_only) {
  std::vector<Span> spans;
  std::size_t from = 0;
  while (true) {
    const std::size_t fs = find_from(ft.folded, folded_needle, fail, from);
    if (fs == std::string_view::npos) break;
    const std::size_t fe = fs + folded_needle.size();
    // The next search starts past this occurrence even when it is dropped.
    from = fe;
    const std::uint64_t start = ft.positions[fs];
    const std::uint64_t last = ft.positions[fe - 1];
    const std::uint64_t end = last + base::decode_utf8(haystack, last).len;
    if (words_only && (alnum_before(haystack, start) || alnum_at(haystack, end))) continue;
    spans.push_back(Span{start, end});
  }
  return spans;
}

}  // namespace

struct FoldedNeedle::Impl {
  std::string folded;
  std::size_t weight = 0;
  std::vector<std::size_t> fail;      // weight 4 or more
  std::optional<base::Regex> pattern;  // weight 1 to 3
  ~Impl() { base::wipe(folded); }
};

FoldedNeedle::FoldedNeedle(std::string_view needle) : impl_(std::make_unique<Impl>()) {
  impl_->folded = fold_alnum(needle);
  impl_->weight = count_chars(impl_->folded);
  if (impl_->weight == 0) return;
  if (impl_->weight <= 3) {
    impl_->pattern = short_pattern(needle);
  } else {
    impl_->fail = failure_table(impl_->folded);
  }
}

FoldedNeedle::FoldedNeedle(FoldedNeedle&&) noexcept = default;
FoldedNeedle& FoldedNeedle::operator=(FoldedNeedle&&) noexcept = default;
FoldedNeedle::~FoldedNeedle() = default;

std::size_t FoldedNeedle::weight() const { return impl_ ? impl_->weight : 0; }

std::vector<Span> FoldedNeedle::find(std::string_view haystack, bool words_only) const {
  if (weight() == 0) return {};
  if (impl_->weight <= 3) return impl_->pattern ? find_short(*impl_->pattern, haystack) : std::vector<Span>{};
  const FoldedText ft = fold_alnum_indexed(haystack);
  return find_long(ft, haystack, impl_->folded, impl_->fail, words_only);
}

std::vector<Span> FoldedNeedle::find(const FoldedText& folded_haystack, std::string_view haystack,
                                     bool words_only) const {
  if (weight() == 0) return {};
  if (impl_->weight <= 3) return impl_->pattern ? find_short(*impl_->pattern, haystack) : std::vector<Span>{};
  return find_long(folded_haystack, haystack, impl_->folded, impl_->fail, words_only);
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

}  // namespace

std::vector<Finding> expand_accepted(std::string_view text, const std::vector<Finding>& findings) {
  std::vector<Finding> result;
  result.reserve(findings.size() + 8);
  Covered covered;
  for (const Finding& f : findings) {
    result.push_back(f);
    covered.add(f.start, f.end);
  }
  std::unordered_set<std::string_view> handled;
  for (const Finding& f : findings) {
    if (f.review != detect::ReviewState::Accepted) continue;
    if (!handled.insert(f.text).second) continue;
    for (const Span& span : find_folded(text, f.text, true)) {
      if (covered.overlaps(span.start, span.end)) continue;
      Finding added;
      added.source = detect::FindingSource::Propagazione;
      added.text = std::string(text.substr(span.start, span.end - span.start));
      added.start = span.start;
      added.end = span.end;
      added.score = f.score;
      added.review = detect::ReviewState::Accepted;
      added.kind = f.kind;
      covered.add(span.start, span.end);
      append_finding(result, std::move(added));
    }
  }
  return result;
}

void wipe_findings(std::vector<Finding>& findings) {
  for (Finding& f : findings) {
    base::wipe(f.text);
    base::wipe(f.rule);
  }
  findings.clear();
  base::secure_zero(static_cast<void*>(findings.data()), findings.capacity() * sizeof(Finding));
}

}  // namespace corvane::engine
