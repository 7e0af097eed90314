#include "engine/anonymize.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/memory.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/wipe.h"
#include "engine/folded.h"
#include "engine/string_index.h"

namespace corvane::engine {
namespace {

using detect::Finding;

// From this size of text on, the freed blocks of the values are handed back
// before the output is written: a 50 MB text peaked at x7.1 its size with
// that and x9.1 without, a 20 MB one at x7.7 and x8.7, while up to 16 MB the
// peak was within 2 % either way and the hand-back cost a fifth of the call
// in pages taken again.
constexpr std::size_t kHandBackBytes = std::size_t{16} << 20;

// A stretch of the text between two consecutive finding edges that no
// accepted finding covers. `kept` when an unaccepted finding covers it: it is
// searched too (an accepted value written inside such a finding is no less
// a leak), but an occurrence that finding shields is not reported.
struct Piece {
  std::uint64_t start;
  std::string_view text;
  bool kept;
};

// Hands `each` the text cut at every finding's start and end, in text order,
// without the stretches that accepted findings cover. The pieces are handed
// on as they are cut, not gathered: a large text has hundreds of thousands.
template <class Each>
void for_each_piece(std::string_view text, const std::vector<Finding>& findings,
                    const std::vector<Finding>& added, Each&& each) {
  // Every finding's two edges, each with what it does to the depth of the
  // accepted and the unaccepted findings there; sorted once, walked once.
  struct Edge {
    std::uint64_t at;
    std::int32_t accepted;
    std::int32_t unaccepted;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * (findings.size() + added.size()) + 1);
  for (const std::vector<Finding>* list : {&findings, &added}) {
    for (const Finding& f : *list) {
      // Offsets are checked before a request reaches here; clamping keeps a
      // stray one from reading outside the text.
      const std::uint64_t start = std::min<std::uint64_t>(f.start, text.size());
      const std::uint64_t end = std::min<std::uint64_t>(std::max(f.start, f.end), text.size());
      const std::int32_t in = start < end ? 1 : 0;  // an empty finding only cuts
      const bool accepted = f.review == detect::ReviewState::Accepted;
      edges.push_back(Edge{start, accepted ? in : 0, accepted ? 0 : in});
      edges.push_back(Edge{end, accepted ? -in : 0, accepted ? 0 : -in});
    }
  }
  edges.push_back(Edge{text.size(), 0, 0});
  // The edges come as the findings do, by start and then a short run of
  // added ones per value; a merge sort takes such runs in its stride, where
  // a quicksort's pivots go bad. Edges at one place give the same pieces in
  // any order.
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  std::uint64_t from = 0;
  std::int64_t in_accepted = 0;
  std::int64_t in_unaccepted = 0;
  for (const Edge& e : edges) {
    if (e.at > from) {
      if (in_accepted == 0) each(Piece{from, text.substr(from, e.at - from), in_unaccepted > 0});
      from = e.at;
    }
    in_accepted += e.accepted;
    in_unaccepted += e.unaccepted;
  }
}

std::string with_number(std::string_view templ, std::uint64_t n) {
  std::string message(templ);
  const std::size_t hole = message.find("{}");
  message.replace(hole, 2, std::to_string(n));
  return message;
}

// The count leak's line: the surplus, then the places to look at.
std::string count_message(std::uint64_t surplus, const std::vector<std::string_view>& places) {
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

void add_count(std::vector<PlaceCount>& counts, const document::OutputText& t, std::uint64_t n) {
  for (PlaceCount& c : counts) {
    if (c.place == t.place && c.reviewed == t.reviewed) {
      c.n += n;
      return;
    }
  }
  counts.push_back({t.place, t.reviewed, n});
}

// The spans of every placeholder of a known kind ("[PERSONA_1]",
// "[PERSONA]"), ascending.
std::vector<Span> placeholders_in(std::string_view text) {
  static const base::Regex placeholder = base::Regex::must(R"(\[([A-Z][A-Z_]*)(?:_[0-9]{1,5})?\])");
  std::vector<Span> spans;
  // Match by match into one reused match, keeping only the spans.
  base::Match m;
  base::for_each_valid_run(text, [&](std::size_t offset, std::string_view run) {
    for (std::size_t from = 0; !run.empty() && placeholder.find_starting_by(run, from, run.size() - 1, m);
         from = m.end) {
      if (detect::from_key(m.group(run, 1))) spans.push_back(Span{offset + m.start, offset + m.end});
    }
  });
  return spans;
}

// anonymize_document without turning a failure of the expression engine
// into a message: it is thrown, after the guards below wiped their copies.
base::Result<AnonymizeOutcome> anonymize_throwing(const document::DocumentHandler& handler,
                                                  std::vector<detect::Finding> findings,
                                                  mask::AnonymizationMode mode,
                                                  const std::vector<mask::MappingEntry>& seed,
                                                  std::size_t fold_window) {
  const std::string_view text = handler.text();

  // The expansion's search of the accepted values serves both scans after
  // it: the values they look for are nearly all those same values.
  ExpansionSearch search;
  search.window = fold_window;
  // The findings and those the expansion adds stay two lists, read as one.
  std::vector<Finding> added = propagated(text, findings, &search);
  FoldedNeedleSet& needles = *search.needles;
  mask::MaskResult masked = mask_text(text, findings, added, mode, seed);
  // On a failure the masked text is dropped with whatever it kept in clear.
  base::WipeOnExit masked_text_guard(masked.text);

  // The occurrence scan reads only the text, the findings and the values:
  // done before the output is written, so that these are released before
  // the output and its reading are held.
  std::vector<Leak> leaks;
  {
    const LeakValues values = leak_values(masked.values, findings, added);
    needles.regroup(values.distinct);
    leaks = occurrence_leaks(text, findings, values, needles, added);
  }
  // The set keeps its own copies for the counts.
  std::vector<Finding>().swap(findings);
  std::vector<Finding>().swap(added);
  std::vector<std::string_view>().swap(masked.values);
  // Their many small blocks, freed, would stay mapped under the output and
  // its reading that come next: handed back on a large text. Once is
  // enough: handing back the replacements' blocks too lowered no peak.
  if (text.size() >= kHandBackBytes) base::release_free_memory();

  base::Result<std::string> written = handler.write_output(masked.replacements);
  if (!written.ok()) return std::move(written).take_error();
  std::string output = std::move(written).value();
  base::WipeOnExit output_guard(output);
  // The placeholders are in the output now.
  std::vector<document::Replacement>().swap(masked.replacements);

  base::Result<std::vector<document::OutputText>> read_back = handler.output_texts(output);
  if (!read_back.ok()) return std::move(read_back).take_error();
  std::vector<document::OutputText> output_texts = std::move(read_back).value();
  base::OnExit texts_guard([&output_texts] { document::wipe(output_texts); });

  std::vector<Leak> counted = count_leaks(output_texts, masked.text, needles);
  leaks.insert(leaks.end(), std::make_move_iterator(counted.begin()), std::make_move_iterator(counted.end()));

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

}  // namespace

LeakValues leak_values(const std::vector<std::string_view>& masked_values,
                       const std::vector<detect::Finding>& expanded, const std::vector<detect::Finding>& added) {
  LeakValues values;
  StringIndex distinct_of(masked_values.size());
  const auto value_of = [&values](std::uint32_t n) { return values.distinct[n]; };
  std::size_t entries = 0;
  const auto add = [&](std::string_view value) {
    const auto [d, fresh] = distinct_of.insert(value, value_of);
    if (fresh) {
      values.distinct.push_back(value);
      values.entries_of.emplace_back();
    }
    values.entries_of[d].push_back(entries++);
  };
  for (const std::string_view v : masked_values) add(v);
  // A value absorbed into a wider one that overlapped it is still searched
  // by itself.
  for (const std::vector<Finding>* list : {&expanded, &added}) {
    for (const Finding& f : *list) {
      if (f.review != detect::ReviewState::Accepted || f.start >= f.end) continue;
      if (distinct_of.find(f.text, value_of) == StringIndex::kAbsent) add(f.text);
    }
  }
  return values;
}

std::vector<Leak> occurrence_leaks(std::string_view text, const std::vector<detect::Finding>& expanded,
                                   const LeakValues& values, FoldedNeedleSet& needles,
                                   const std::vector<detect::Finding>& added) {
  std::vector<Leak> leaks;
  // Repeated values repeat their spans, in the order of the entries.
  std::vector<std::pair<std::size_t, const std::vector<Span>*>> found;
  // Only unaccepted findings shield, and the expansion adds none.
  const Shields shields(expanded);
  for_each_piece(text, expanded, added, [&](const Piece& piece) {
    const std::vector<FoldedNeedleSet::Hit> hits = needles.find(piece.text, true);
    if (hits.empty()) return;
    found.clear();
    for (const FoldedNeedleSet::Hit& hit : hits) {
      for (const std::size_t entry : values.entries_of[hit.needle]) found.emplace_back(entry, &hit.spans);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [entry, spans] : found) {
      for (const Span& s : *spans) {
        const Span at{piece.start + s.start, piece.start + s.end};
        if (piece.kept && shields.shields(text, at)) continue;
        leaks.push_back(Leak{std::string(kLeakOccurrence), at.start, at.end});
      }
    }
  });
  return leaks;
}

std::vector<Leak> count_leaks(const std::vector<document::OutputText>& output_texts,
                              std::string_view masked_text, FoldedNeedleSet& needles) {
  const std::size_t distinct = needles.size();
  std::vector<std::uint64_t> in_file(distinct, 0);
  std::vector<std::uint64_t> in_text(distinct, 0);
  std::vector<std::vector<PlaceCount>> places_of(distinct);
  // Placeholders are left out on both sides: a value that reads like one
  // (PERSONA) must not be counted where the engine wrote its own token.
  const auto count_in = [&](std::string_view haystack) {
    return needles.count(haystack, placeholders_in(haystack));
  };
  // A produced text that is the masked text itself (a plain text's output)
  // holds its counts: counted once.
  const std::vector<std::pair<std::size_t, std::uint64_t>> masked_counts = count_in(masked_text);
  for (const auto& [d, n] : masked_counts) in_text[d] = n;
  for (const document::OutputText& t : output_texts) {
    for (const auto& [d, n] : t.text == masked_text ? masked_counts : count_in(t.text)) {
      in_file[d] += n;
      add_count(places_of[d], t, n);
    }
  }
  std::vector<Leak> leaks;
  for (std::size_t d = 0; d < distinct; ++d) {
    if (in_file[d] <= in_text[d]) continue;
    // Every occurrence outside the reviewed text is left over; those in
    // readings of it only when they outnumber what the masked text shows.
    std::uint64_t in_reviewed = 0;
    for (const PlaceCount& c : places_of[d]) in_reviewed += c.reviewed ? c.n : 0;
    std::vector<std::string_view> places;
    for (const PlaceCount& c : places_of[d]) {
      if (c.reviewed && in_reviewed <= in_text[d]) continue;
      const std::string_view place = needles.count(c.place).empty() ? c.place : kLeakPlaceNamedAfterValue;
      if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
    }
    leaks.push_back(Leak{count_message(in_file[d] - in_text[d], places), 0, 0});
  }
  return leaks;
}

base::Result<AnonymizeOutcome> anonymize_document(const document::DocumentHandler& handler,
                                                  std::vector<detect::Finding> findings,
                                                  mask::AnonymizationMode mode,
                                                  const std::vector<mask::MappingEntry>& seed,
                                                  std::size_t fold_window) {
  try {
    return anonymize_throwing(handler, std::move(findings), mode, seed, fold_window);
  } catch (const base::RegexFailure&) {
    return base::fail(std::string(kAnonymizationTooComplex));
  }
}

}  // namespace corvane::engine
