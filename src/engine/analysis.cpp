#include "engine/analysis.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "base/regex.h"
#include "base/unicode.h"
#include "detect/context_words.h"
#include "detect/dictionary.h"
#include "engine/profile_rules.h"

namespace corvane::engine {
namespace {

using detect::EntityKind;
using detect::Finding;

// The spans of a list of findings, answering "does [s, e) overlap any?" in
// logarithmic time whatever the list (sorted or not, overlapping or not):
// spans sorted by start with the running maximum of their ends.
class SpanIndex {
 public:
  explicit SpanIndex(const std::vector<Finding>& findings) {
    spans_.reserve(findings.size());
    for (const Finding& f : findings) spans_.emplace_back(f.start, f.end);
    std::sort(spans_.begin(), spans_.end());
    max_end_.reserve(spans_.size());
    std::uint64_t running = 0;
    for (const auto& [start, end] : spans_) {
      running = std::max(running, end);
      max_end_.push_back(running);
    }
  }

  // Two spans overlap when each starts before the other ends.
  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    // Spans that start before `end`: the first `n` of the sorted list.
    const auto it = std::lower_bound(spans_.begin(), spans_.end(), end,
                                     [](const auto& span, std::uint64_t e) { return span.first < e; });
    const auto n = static_cast<std::size_t>(it - spans_.begin());
    return n > 0 && max_end_[n - 1] > start;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;
  std::vector<std::uint64_t> max_end_;
};

// The propagated spans so far: non-empty and never overlapping one another,
// so only the last span that starts before `end` can reach past `start`.
class DisjointSpans {
 public:
  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    auto it = spans_.lower_bound(end);
    if (it == spans_.begin()) return false;
    --it;
    return it->second > start;
  }
  void insert(std::uint64_t start, std::uint64_t end) { spans_.emplace(start, end); }

 private:
  std::map<std::uint64_t, std::uint64_t> spans_;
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

std::vector<Variant> propagation_variants(const Finding& kept) {
  std::vector<Variant> variants;
  if (!(kept.score >= kPropagationThreshold)) return variants;
  variants.push_back({kept.text, kVariantFactor * kept.score});
  if (kept.kind == EntityKind::Persona) {
    std::optional<std::string> surname = detect::surname_part(kept.text);
    if (surname && !detect::is_non_name_word(*surname)) {
      const float score = kept.score >= 0.9f ? kStrongSurnameScore : kWeakSurnameScore;
      variants.push_back({std::move(*surname), score});
    }
  }
  return variants;
}

std::vector<Finding> propagate(std::string_view text, std::vector<Finding> kept) {
  const SpanIndex kept_spans(kept);
  DisjointSpans propagated_spans;
  std::vector<Finding> propagated;

  // A variant whose text and name test equal one already searched can add
  // nothing: its matches are the same, and each was then either taken (and
  // now overlaps it), overlapping (and still is), or failed the same test.
  std::set<std::pair<std::string, bool>> searched;

  for (const Finding& source : kept) {
    const bool name_like = is_name_like(source.kind);
    for (Variant& variant : propagation_variants(source)) {
      if (variant.text.empty()) continue;  // would match at every word boundary
      if (!searched.emplace(variant.text, name_like).second) continue;
      const std::string pattern = "(?i)\\b" + base::regex_escape(variant.text) + "\\b";
      base::Result<base::Regex> re = base::Regex::compile(pattern);
      if (!re.ok()) continue;
      for (const base::Match& m : re->find_all(text)) {
        if (m.end <= m.start) continue;
        if (kept_spans.overlaps(m.start, m.end) || propagated_spans.overlaps(m.start, m.end)) {
          continue;
        }
        const std::string_view matched = text.substr(m.start, m.end - m.start);
        if (name_like && !passes_capitalisation(matched)) continue;
        Finding f;
        f.source = detect::FindingSource::Propagazione;
        f.text = std::string(matched);
        f.start = m.start;
        f.end = m.end;
        f.score = variant.score;
        f.review = detect::review_for(variant.score);
        f.kind = source.kind;
        propagated_spans.insert(m.start, m.end);
        propagated.push_back(std::move(f));
      }
    }
  }

  kept.insert(kept.end(), std::make_move_iterator(propagated.begin()),
              std::make_move_iterator(propagated.end()));
  return detect::resolve_overlaps(std::move(kept));
}

std::vector<Finding> analyze(const detect::Detector& detector, std::string_view text,
                             Profile profile) {
  std::vector<Finding> found = detect::detect(detector, text);
  std::vector<Finding> extra = profile_rules(text, profile);
  found.insert(found.end(), std::make_move_iterator(extra.begin()),
               std::make_move_iterator(extra.end()));
  return propagate(text, detect::resolve_overlaps(std::move(found)));
}

}  // namespace corvane::engine
