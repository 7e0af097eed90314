#include "detect/finding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <limits>

#include "base/position_bits.h"
#include "base/unicode.h"

namespace corvane::detect {
namespace {

struct KindRow {
  std::string_view key;
  std::string_view label;
};

constexpr std::array<KindRow, kEntityKindCount> kKinds = {{
    {"PERSONA", "Persona"},
    {"CF", "Codice fiscale"},
    {"PIVA", "Partita IVA"},
    {"IBAN", "IBAN"},
    {"CARTA", "Carta di pagamento"},
    {"EMAIL", "Email"},
    {"TELEFONO", "Telefono"},
    {"INDIRIZZO", "Indirizzo"},
    {"CAP", "CAP"},
    {"COMUNE", "Comune"},
    {"LUOGO_NASCITA", "Luogo di nascita"},
    {"DATA_NASCITA", "Data di nascita"},
    {"TARGA", "Targa"},
    {"DOCUMENTO", "Documento d'identità"},
    {"ORGANIZZAZIONE", "Organizzazione"},
    {"IP", "Indirizzo IP"},
    {"DATA", "Data"},
}};

constexpr std::array<std::string_view, 7> kSources = {
    "validato", "modello", "contesto", "dizionario", "ner", "propagazione", "manuale"};

// Priority order of resolve_overlaps: higher score, longer span, smaller start.
// "NaN equal to every score" would not be a strict weak order (0.5 ~ NaN ~ 0.9
// while 0.5 < 0.9) and std::stable_sort may misbehave on it, so a NaN score
// ranks as the lowest score, equal to other NaNs.
float rank_score(float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; }

// The kept spans: non-empty ones never overlap one another, so they are
// ordered by start and by end alike; empty ones are kept apart by position.
// Checking a candidate is then a look at its neighbours, not at every kept
// finding, so a long text's thousands of candidates stay n log n. Where the
// positions are dense (those of a text's findings), the positions the
// non-empty spans cover, where they start and where the empty ones lie are
// bits instead, and a look is a test of a few words.
class KeptSpans {
 public:
  // For `count` spans whose positions are at most `most`.
  KeptSpans(std::uint64_t most, std::size_t count) {
    if (most / 64 <= 16 * static_cast<std::uint64_t>(count) + 1024) dense_.emplace(most + 1);
  }

  // Two spans overlap when each starts before the other ends.
  bool overlaps(std::uint64_t start, std::uint64_t end) const {
    if (dense_) {
      if (start == end) {
        // Inside a covering span that starts before it.
        return dense_->covered.test(start) && !dense_->starts.test(start);
      }
      return dense_->covered.any(start, end) || dense_->empties.any(start + 1, end);
    }
    // Only the non-empty span that starts last before `end` can reach past
    // `start` (for an empty query: the one that starts last before it).
    const auto it = spans_.lower_bound(end);
    if (it != spans_.begin() && std::prev(it)->second > start) return true;
    // An empty kept span overlaps a query that holds it strictly inside.
    const auto e = empties_.upper_bound(start);
    return e != empties_.end() && *e < end;
  }
  void insert(std::uint64_t start, std::uint64_t end) {
    if (dense_) {
      if (start < end) {
        dense_->covered.set_range(start, end);
        dense_->starts.set(start);
      } else {
        dense_->empties.set(start);
      }
      return;
    }
    if (start < end) {
      spans_.emplace(start, end);
    } else {
      empties_.insert(start);
    }
  }

 private:
  struct Dense {
    explicit Dense(std::uint64_t n) : covered(n), starts(n), empties(n) {}
    base::PositionBits covered;
    base::PositionBits starts;
    base::PositionBits empties;
  };
  std::optional<Dense> dense_;
  std::map<std::uint64_t, std::uint64_t> spans_;
  std::set<std::uint64_t> empties_;
};

}  // namespace

std::string_view key(EntityKind kind) { return kKinds[static_cast<std::size_t>(kind)].key; }
std::string_view label(EntityKind kind) { return kKinds[static_cast<std::size_t>(kind)].label; }

std::optional<EntityKind> from_key(std::string_view text) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (base::equals_ignore_ascii_case(kKinds[i].key, text)) return static_cast<EntityKind>(i);
  }
  return std::nullopt;
}

std::string_view source_name(FindingSource source) {
  return kSources[static_cast<std::size_t>(source)];
}

bool is_name_kind(EntityKind kind) {
  return kind == EntityKind::Persona || kind == EntityKind::Comune ||
         kind == EntityKind::LuogoNascita;
}

ReviewState review_for(float score) {
  return score >= 0.9f ? ReviewState::Accepted : ReviewState::Proposed;
}

Finding make_finding(FindingSource source, std::string rule, std::string_view subject,
                     std::uint64_t start, std::uint64_t end, float score, EntityKind kind) {
  Finding f;
  f.source = source;
  f.rule = std::move(rule);
  f.text.assign(subject.substr(start, end - start));
  f.start = start;
  f.end = end;
  f.score = score;
  f.review = review_for(score);
  f.kind = kind;
  return f;
}

namespace {

bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The end of the line break that starts at `pos` (CR LF is one), or `pos`
// when none starts there.
std::size_t after_line_break(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos;
  const base::Utf8Char c = base::decode_utf8(text, pos);
  if (!is_line_break(c.cp)) return pos;
  if (c.cp == U'\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return pos + 2;
  return pos + c.len;
}

// The length of `text` up to its first line break (`names`) or its first
// blank line (two line breaks with nothing but white space between them),
// with the white space before it trimmed, or nullopt when it holds none.
std::optional<std::size_t> length_before_break(std::string_view text, bool names) {
  std::size_t pos = 0;
  std::size_t kept = 0;  // end of the last character that is not white space
  while (pos < text.size()) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    if (is_line_break(c.cp)) {
      if (names) return kept;
      std::size_t next = after_line_break(text, pos);
      while (next < text.size()) {
        const base::Utf8Char d = base::decode_utf8(text, next);
        if (is_line_break(d.cp)) return kept;
        if (!base::is_white_space(d.cp)) break;
        next += d.len;
      }
      pos = next;
      continue;
    }
    pos += c.len;
    if (!base::is_white_space(c.cp)) kept = pos;
  }
  return std::nullopt;
}

}  // namespace

void end_at_line_breaks(std::vector<Finding>& findings) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    Finding& f = findings[i];
    const bool name = is_name_kind(f.kind) || f.kind == EntityKind::Organizzazione;
    if (const std::optional<std::size_t> length = length_before_break(f.text, name)) {
      if (*length == 0) continue;
      f.text.resize(*length);
      f.end = f.start + *length;
    }
    if (kept != i) std::swap(findings[kept], f);
    ++kept;
  }
  findings.resize(kept);
}

namespace {

// Of two findings with the same start, whether `a` comes first in priority
// order: higher score, then longer span (the input order decides the rest).
bool ranks_above(const Finding& a, const Finding& b) {
  const float sa = rank_score(a.score);
  const float sb = rank_score(b.score);
  if (sa != sb) return sa > sb;
  return a.end - a.start > b.end - b.start;
}

// Whether resolve_overlaps keeps every finding where it is: ordered by start,
// equal starts in priority order, non-empty spans apart, no empty span
// strictly inside a non-empty one. The non-empty spans being apart and in
// order, only the last of them can reach a later finding.
bool is_resolved(const std::vector<Finding>& findings) {
  const Finding* last_span = nullptr;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (i > 0) {
      const Finding& prev = findings[i - 1];
      if (prev.start > f.start) return false;
      if (prev.start == f.start && ranks_above(f, prev)) return false;
    }
    if (last_span != nullptr && last_span->end > f.start &&
        (f.start < f.end || last_span->start < f.start)) {
      return false;
    }
    if (f.start < f.end) last_span = &f;
  }
  return true;
}

// The positions of the findings resolve_overlaps keeps, in the order of its
// result.
std::vector<std::uint32_t> kept_order(const std::vector<Finding>& findings) {
  // The sorts work on small records (priority keys and the position in the
  // input) rather than on the findings, whose every move would wipe a text:
  // each kept finding is moved once, into its place in the result. The input
  // position as the last key gives the stable order.
  struct Entry {
    float score;
    std::uint64_t length;
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t index;
  };
  std::vector<Entry> order;
  order.reserve(findings.size());
  std::uint64_t most = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    order.push_back({rank_score(f.score), f.end - f.start, f.start, f.end, static_cast<std::uint32_t>(i)});
    most = std::max({most, f.start, f.end});
  }
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.length != b.length) return a.length > b.length;
    if (a.start != b.start) return a.start < b.start;
    return a.index < b.index;
  });
  // The kept entries in priority order, each with its rank there.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_start;  // (start, rank)
  std::vector<std::uint32_t> kept_index;
  by_start.reserve(order.size());
  kept_index.reserve(order.size());
  KeptSpans spans(most, findings.size());
  for (const Entry& e : order) {
    if (spans.overlaps(e.start, e.end)) continue;
    spans.insert(e.start, e.end);
    by_start.emplace_back(e.start, static_cast<std::uint32_t>(kept_index.size()));
    kept_index.push_back(e.index);
  }
  // By start; equal starts keep their priority order.
  std::sort(by_start.begin(), by_start.end());
  std::vector<std::uint32_t> out;
  out.reserve(by_start.size());
  for (const auto& [start, rank] : by_start) out.push_back(kept_index[rank]);
  return out;
}

}  // namespace

std::vector<Finding> resolve_overlaps(std::vector<Finding> findings) {
  if (findings.size() < 2) return findings;
  const std::vector<std::uint32_t> order = kept_order(findings);
  std::vector<Finding> kept;
  kept.reserve(order.size());
  for (const std::uint32_t i : order) kept.push_back(std::move(findings[i]));
  return kept;
}

std::vector<Finding> resolve_with(std::vector<Finding> resolved, std::vector<Finding> more) {
  if (!is_resolved(resolved)) {
    resolved.insert(resolved.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return resolve_overlaps(std::move(resolved));
  }
  // A finding of `resolved` that overlaps none of `more` overlaps nothing
  // at all and is kept whatever the priorities; the others, and `more`, are
  // decided among themselves exactly as among all (nothing else reaches
  // them). The spans of `more`: the non-empty ones by start with the running
  // maximum of their ends, the empty ones by position.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  std::vector<std::uint64_t> empties;
  for (const Finding& f : more) {
    if (f.start < f.end) {
      spans.emplace_back(f.start, f.end);
    } else {
      empties.push_back(f.start);
    }
  }
  std::sort(spans.begin(), spans.end());
  std::sort(empties.begin(), empties.end());
  // Whether the spans of `more` are all non-empty and apart, as those that
  // propagation adds are.
  bool apart = empties.empty();
  for (std::size_t i = 1; i < spans.size(); ++i) {
    apart = apart && spans[i].first >= spans[i - 1].second;
    spans[i].second = std::max(spans[i].second, spans[i - 1].second);
  }
  const auto contested = [&](const Finding& f) {
    // A non-empty span of `more` that starts before f ends and ends after f
    // starts (for an empty f: holds it strictly inside).
    const auto it = std::lower_bound(spans.begin(), spans.end(), f.start < f.end ? f.end : f.start,
                                     [](const auto& span, std::uint64_t e) { return span.first < e; });
    if (it != spans.begin() && std::prev(it)->second > f.start) return true;
    // An empty one strictly inside a non-empty f.
    const auto e = std::upper_bound(empties.begin(), empties.end(), f.start);
    return f.start < f.end && e != empties.end() && *e < f.end;
  };

  // The contested findings then `more`, in input order, resolved; the rest
  // merged in by the result's order (start, then priority, then input
  // order). A tie in all but input order is two empty spans in one place,
  // and one of them settled: then the other is of `more` (a contested empty
  // span of `resolved` has its place inside one of `more`, which would
  // contest the settled one too), so the settled one comes first.
  std::vector<Finding> open;
  std::vector<std::uint32_t> settled;  // indices into `resolved`
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (contested(resolved[i])) {
      open.push_back(std::move(resolved[i]));
    } else {
      settled.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // Uncontested and apart, `more` is kept whole, by start (no two start
  // together): the priorities decide nothing, and its findings are merged
  // in from where they are.
  std::vector<std::uint32_t> kept;
  if (open.empty() && apart) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_start;  // (start, index)
    by_start.reserve(more.size());
    for (std::size_t i = 0; i < more.size(); ++i) by_start.emplace_back(more[i].start, static_cast<std::uint32_t>(i));
    std::sort(by_start.begin(), by_start.end());
    kept.reserve(by_start.size());
    for (const auto& [start, i] : by_start) kept.push_back(i);
    open.swap(more);
  } else {
    open.insert(open.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    kept = kept_order(open);
  }
  std::vector<Finding> out;
  out.reserve(settled.size() + kept.size());
  std::size_t k = 0;
  for (const std::uint32_t i : settled) {
    Finding& f = resolved[i];
    while (k < kept.size()) {
      const Finding& g = open[kept[k]];
      if (g.start > f.start || (g.start == f.start && !ranks_above(g, f))) break;
      out.push_back(std::move(open[kept[k++]]));
    }
    out.push_back(std::move(f));
  }
  while (k < kept.size()) out.push_back(std::move(open[kept[k++]]));
  return out;
}

}  // namespace corvane::detect
