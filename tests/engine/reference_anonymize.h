// anonymize_document as it stood before the expansion's search served the
// leak scans, kept whole as the reference road the generated-texts test
// compares the engine's with.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "engine/anonymize.h"
#include "engine/folded.h"

namespace corvane::engine::testing {

using detect::Finding;

// A stretch of the text between two consecutive finding edges that no
// accepted finding covers. `kept` when an unaccepted finding covers it: it is
// searched too (an accepted value written inside such a finding is no less
// a leak), but an occurrence that finding shields is not reported.
struct Piece {
  std::uint64_t start;
  std::string_view text;
  bool kept;
};

// The text cut at every finding's start and end, in text order, without the
// stretches that accepted findings cover.
inline std::vector<Piece> pieces_of(std::string_view text, const std::vector<Finding>& findings) {
  // Every finding's two edges, each with what it does to the depth of the
  // accepted and the unaccepted findings there; sorted once, walked once.
  struct Edge {
    std::uint64_t at;
    std::int32_t accepted;
    std::int32_t unaccepted;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * findings.size() + 1);
  for (const Finding& f : findings) {
    // Offsets are checked before a request reaches here; clamping keeps a
    // stray one from reading outside the text.
    const std::uint64_t start = std::min<std::uint64_t>(f.start, text.size());
    const std::uint64_t end = std::min<std::uint64_t>(std::max(f.start, f.end), text.size());
    const std::int32_t in = start < end ? 1 : 0;  // an empty finding only cuts
    const bool accepted = f.review == detect::ReviewState::Accepted;
    edges.push_back(Edge{start, accepted ? in : 0, accepted ? 0 : in});
    edges.push_back(Edge{end, accepted ? -in : 0, accepted ? 0 : -in});
  }
  edges.push_back(Edge{text.size(), 0, 0});
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  std::vector<Piece> pieces;
  std::uint64_t from = 0;
  std::int64_t in_accepted = 0;
  std::int64_t in_unaccepted = 0;
  for (const Edge& e : edges) {
    if (e.at > from) {
      if (in_accepted == 0) pieces.push_back(Piece{from, text.substr(from, e.at - from), in_unaccepted > 0});
      from = e.at;
    }
    in_accepted += e.accepted;
    in_unaccepted += e.unaccepted;
  }
  return pieces;
}

inline std::string with_number(std::string_view templ, std::uint64_t n) {
  std::string message(templ);
  const std::size_t hole = message.find("{}");
  message.replace(hole, 2, std::to_string(n));
  return message;
}

// The count leak's line: the surplus, then the places to look at.
inline std::string count_message(std::uint64_t surplus, const std::vector<std::string_view>& places) {
  std::string message = surplus == 1 ? std::string(kLeakCountOne) : with_number(kLeakCount, surplus);
  if (places.empty()) return message;
  message += ": ";
  const std::size_t shown = std::min(places.size(), kLeakPlacesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) message += ", ";
    message += places[i];
  }
  const std::size_t more = places.size() - shown;
  if (more == 1) message += kLeakOneMorePlace;
  if (more > 1) message += with_number(kLeakMorePlaces, more);
  return message;
}

// Where one value was counted in the produced file.
struct PlaceCount {
  std::string_view place;
  bool reviewed = false;
  std::uint64_t n = 0;
};

inline void add_count(std::vector<PlaceCount>& counts, const document::OutputText& t, std::uint64_t n) {
  for (PlaceCount& c : counts) {
    if (c.place == t.place && c.reviewed == t.reviewed) {
      c.n += n;
      return;
    }
  }
  counts.push_back({t.place, t.reviewed, n});
}

// For each value, the index of its first byte-equal entry.
inline std::vector<std::size_t> first_equal(const std::vector<base::Secret>& values) {
  std::vector<std::size_t> first(values.size());
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t i = 0; i < values.size(); ++i) {
    first[i] = seen.emplace(values[i], i).first->second;
  }
  return first;
}

// The text with every placeholder of a known kind ("[PERSONA_1]",
// "[PERSONA]") replaced by one space.
inline base::Secret without_placeholders(std::string_view text) {
  static const base::Regex placeholder = base::Regex::must(R"(\[([A-Z][A-Z_]*)(?:_[0-9]{1,5})?\])");
  base::Secret out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  base::for_each_valid_run(text, [&](std::size_t offset, std::string_view run) {
    for (const base::Match& m : placeholder.find_all(run)) {
      if (!detect::from_key(m.group(run, 1))) continue;
      out.append(text.substr(cursor, offset + m.start - cursor));
      out.push_back(' ');
      cursor = offset + m.end;
    }
  });
  out.append(text.substr(cursor));
  return out;
}

// anonymize_document as it was: the expansion and the leak scans each
// built their own search of the values, the scans inline.
inline base::Result<AnonymizeOutcome> reference_anonymize(const document::DocumentHandler& handler,
                                                         const std::vector<detect::Finding>& findings,
                                                         mask::AnonymizationMode mode,
                                                         const std::vector<mask::MappingEntry>& seed) {
  const std::string_view text = handler.text();

  const std::vector<Finding> expanded = expand_accepted(text, findings);
  mask::MaskResult masked = mask_text(text, expanded, mode, seed);
  // On a failure the masked text is dropped with whatever it kept in clear.
  base::WipeOnExit masked_text_guard(masked.text);

  base::Result<std::string> written = handler.write_output(masked.replacements);
  if (!written.ok()) return std::move(written).take_error();
  std::string output = std::move(written).value();
  base::WipeOnExit output_guard(output);

  base::Result<std::vector<document::OutputText>> read_back = handler.output_texts(output);
  if (!read_back.ok()) return std::move(read_back).take_error();
  std::vector<document::OutputText> output_texts = std::move(read_back).value();
  base::OnExit texts_guard([&output_texts] { document::wipe(output_texts); });

  // Every value in play: the masked stretches, then each accepted finding's
  // own text that is none of them (a value absorbed into a wider one that
  // overlapped it is still searched by itself).
  std::vector<base::Secret> values(masked.values.begin(), masked.values.end());
  {
    std::unordered_set<std::string_view> known(values.begin(), values.end());
    std::vector<std::string_view> absorbed;
    for (const Finding& f : expanded) {
      if (f.review != detect::ReviewState::Accepted || f.start >= f.end) continue;
      const std::string_view own = f.text;
      if (known.insert(own).second) absorbed.push_back(own);
    }
    for (const std::string_view v : absorbed) values.emplace_back(v);
  }
  const std::vector<std::size_t> first = first_equal(values);
  std::vector<Leak> leaks;

  // The distinct values, searched together: one pass per haystack finds
  // every value that occurs there, with exactly find_folded's spans.
  std::vector<std::string_view> distinct;
  std::vector<std::size_t> distinct_of(values.size());
  std::vector<std::vector<std::size_t>> entries_of;  // per distinct value, its entries in order
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (first[i] == i) {
      distinct_of[i] = distinct.size();
      distinct.push_back(values[i]);
      entries_of.emplace_back();
    } else {
      distinct_of[i] = distinct_of[first[i]];
    }
    entries_of[distinct_of[i]].push_back(i);
  }
  FoldedNeedleSet needles(distinct);

  // Occurrence scan: every value, by itself, in every stretch between finding
  // edges that is not replaced; repeated values repeat their spans, in the
  // order of the entries.
  std::vector<std::pair<std::size_t, const std::vector<Span>*>> found;
  // One folding buffer serves every piece and text below.
  FoldedText folded;
  const Shields shields(expanded);
  for (const Piece& piece : pieces_of(text, expanded)) {
    fold_alnum_indexed(piece.text, folded);
    const std::vector<FoldedNeedleSet::Hit> hits = needles.find(folded, piece.text, true);
    if (hits.empty()) continue;
    found.clear();
    for (const FoldedNeedleSet::Hit& hit : hits) {
      for (const std::size_t entry : entries_of[hit.needle]) found.emplace_back(entry, &hit.spans);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [entry, spans] : found) {
      for (const Span& s : *spans) {
        const Span at{piece.start + s.start, piece.start + s.end};
        if (piece.kept && shields.shields(text, at)) continue;
        leaks.push_back(Leak{std::string(kLeakOccurrence), at.start, at.end});
      }
    }
  }

  // Count scan: occurrences in the produced file beyond those the masked
  // text still shows; whole words only up to weight 7, as count_folded.
  std::vector<std::uint64_t> in_file(distinct.size(), 0);
  std::vector<std::uint64_t> in_text(distinct.size(), 0);
  std::vector<std::vector<PlaceCount>> places_of(distinct.size());
  // Placeholders are left out on both sides: a value that reads like one
  // (PERSONA) must not be counted where the engine wrote its own token.
  for (const document::OutputText& t : output_texts) {
    const base::Secret plain = without_placeholders(t.text);
    fold_alnum_indexed(plain, folded);
    for (const auto& [d, n] : needles.count(folded, plain)) {
      in_file[d] += n;
      add_count(places_of[d], t, n);
    }
  }
  {
    const base::Secret plain = without_placeholders(masked.text);
    fold_alnum_indexed(plain, folded);
    for (const auto& [d, n] : needles.count(folded, plain)) in_text[d] = n;
  }
  for (std::size_t d = 0; d < distinct.size(); ++d) {
    if (in_file[d] <= in_text[d]) continue;
    // Every occurrence outside the reviewed text is left over; those in
    // readings of it only when they outnumber what the masked text shows.
    std::uint64_t in_reviewed = 0;
    for (const PlaceCount& c : places_of[d]) in_reviewed += c.reviewed ? c.n : 0;
    std::vector<std::string_view> places;
    for (const PlaceCount& c : places_of[d]) {
      if (c.reviewed && in_reviewed <= in_text[d]) continue;
      fold_alnum_indexed(c.place, folded);
      const std::string_view place =
          needles.count(folded, c.place).empty() ? c.place : kLeakPlaceNamedAfterValue;
      if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
    }
    leaks.push_back(Leak{count_message(in_file[d] - in_text[d], places), 0, 0});
  }

  AnonymizeOutcome outcome;
  // Withheld output is zeroed by its guard; a clean one moves to the caller.
  if (leaks.empty()) outcome.output = std::move(output);
  outcome.text = std::move(masked.text);
  outcome.mapping = std::move(masked.mapping);
  outcome.leaks = std::move(leaks);
  outcome.notes = handler.notes();
  outcome.format = std::string(handler.format());
  return outcome;
}

}  // namespace corvane::engine::testing
