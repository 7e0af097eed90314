#include "io/xmlzip/logical.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace corvane::io {

namespace {

using base::fail;

constexpr std::string_view kOutside = "sostituzione fuori dal testo del documento";
// A logical text whose segments point at parts, runs or offsets that do not
// exist: the readers never build one, but writing through it must neither
// crash nor corrupt a part, so it is refused before anything changes.
constexpr std::string_view kMismatch = "testo del documento non coerente con le sue parti";

bool is_continuation(std::string_view s, std::size_t pos) {
  return pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80;
}

// One edit of one run: [start, end) of the run's text becomes `text`. There
// is one per replacement and run it touches, so the indexes are narrow.
struct RunEdit {
  std::uint32_t part;
  std::uint32_t run;
  std::size_t segment;  // one of the run's segments
  std::size_t start;
  std::size_t end;
  std::string_view text;
};

// Every replacement checked and turned into edits of runs, sorted by part,
// run and start (replacements starting together in their given order), or
// the refusal; `run_text(segment, run)` is the text the offsets fall in.
template <class RunText>
base::Result<std::vector<RunEdit>> plan_edits(std::span<const XmlPart> parts, const LogicalText& logical,
                                              const std::vector<document::Replacement>& replacements,
                                              const RunText& run_text) {
  std::vector<std::size_t> order(replacements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return replacements[a].start < replacements[b].start;
  });

  const std::uint64_t length = logical.text.size();
  const std::vector<TextSegment>& segments = logical.segments;
  std::vector<RunEdit> edits;
  edits.reserve(replacements.size());

  for (const std::size_t index : order) {
    const document::Replacement& r = replacements[index];
    if (r.end < r.start || r.end > length) return fail(std::string(kOutside));
    const auto from = std::partition_point(segments.begin(), segments.end(),
                                           [&](const TextSegment& s) { return s.end <= r.start; });
    bool first = true;
    for (auto it = from; it != segments.end() && it->start < r.end; ++it) {
      const TextSegment& seg = *it;
      if (seg.kind != SegmentKind::Run) continue;
      if (seg.part >= parts.size() || seg.run >= parts[seg.part].runs.size()) {
        return fail(std::string(kMismatch));
      }
      const TextRun& run = parts[seg.part].runs[seg.run];
      const std::string_view text = run_text(seg, run);
      const std::size_t local_start = r.start > seg.start ? r.start - seg.start : 0;
      const std::size_t local_end = std::min<std::uint64_t>(seg.end, r.end) - seg.start;
      if (local_end > text.size() || run.first > run.last || run.last >= parts[seg.part].events.size() ||
          is_continuation(text, local_start) || is_continuation(text, local_end)) {
        return fail(std::string(kMismatch));
      }
      edits.push_back(RunEdit{static_cast<std::uint32_t>(seg.part), static_cast<std::uint32_t>(seg.run),
                              static_cast<std::size_t>(it - segments.begin()), local_start, local_end,
                              first ? std::string_view(r.replacement) : std::string_view()});
      first = false;
    }
  }
  std::stable_sort(edits.begin(), edits.end(), [](const RunEdit& a, const RunEdit& b) {
    return std::tie(a.part, a.run, a.start) < std::tie(b.part, b.run, b.start);
  });
  return edits;
}

// The end of the group of edits of one run that starts at `from`.
std::vector<RunEdit>::const_iterator group_end(std::vector<RunEdit>::const_iterator from,
                                               std::vector<RunEdit>::const_iterator end) {
  return std::find_if(from, end, [&](const RunEdit& e) { return e.part != from->part || e.run != from->run; });
}

// The pieces of a run's new text, in order: kept stretches of `text` and the
// replacements; an edit overlapping one already applied is passed over.
template <class Emit>
void for_each_piece(std::string_view text, std::span<const RunEdit> edits, const Emit& emit) {
  std::size_t pos = 0;
  for (const RunEdit& e : edits) {
    if (e.start < pos) continue;
    emit(text.substr(pos, e.start - pos));
    emit(e.text);
    pos = e.end;
  }
  emit(text.substr(pos));
}

// Whether a rewritten run's parent gains xml:space="preserve".
bool needs_preserve(const XmlPart& part, const TextRun& run, std::optional<std::string_view> text_element) {
  if (!text_element || !run.parent || *run.parent >= part.events.size()) return false;
  const XmlEventView parent = part.events[*run.parent];
  return parent.kind == XmlEventKind::Start && parent.name() == *text_element &&
         !has_attribute(parent, "xml:space");
}

// The escaped form of a byte of character data; empty for a byte written as
// it is.
std::string_view escape_of(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\r': return "&#13;";
    default: return {};
  }
}

std::size_t escaped_size(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) {
    const std::string_view escaped = escape_of(c);
    size += escaped.empty() ? 1 : escaped.size();
  }
  return size;
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const std::string_view escaped = escape_of(c);
    if (escaped.empty()) {
      out += c;
    } else {
      out += escaped;
    }
  }
}

}  // namespace

void push_run(LogicalText& logical, std::size_t part, std::size_t run, std::string_view text) {
  const std::size_t start = logical.text.size();
  logical.text += text;
  logical.segments.push_back(TextSegment{SegmentKind::Run, part, run, start, logical.text.size()});
}

void push_literal(LogicalText& logical, std::string_view text) {
  if (text.empty()) return;
  const std::size_t start = logical.text.size();
  logical.text += text;
  logical.segments.push_back(TextSegment{SegmentKind::Literal, 0, 0, start, logical.text.size()});
}

std::vector<TextRun> collect_logical_text(const XmlEvents& events, const TextRules& rules,
                                          std::size_t part, LogicalText& logical) {
  std::vector<TextRun> runs;
  std::vector<std::string_view> names;  // open elements, outermost first
  std::vector<std::size_t> starts;      // index of each open element's Start
  TextRun pending;
  bool has_pending = false;
  XmlEvent empty_tag;  // the rules read an empty tag in this form; reused, so not reallocated

  auto flush = [&] {
    if (!has_pending) return;
    push_run(logical, part, runs.size(), pending.text);
    runs.push_back(std::move(pending));
    pending = TextRun{};
    has_pending = false;
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    switch (ev.kind) {
      case XmlEventKind::Text:
      case XmlEventKind::GeneralRef: {
        if (!rules.is_text_parent(OpenElements(names))) {
          flush();
          break;
        }
        if (!has_pending) {
          has_pending = true;
          if (!starts.empty()) pending.parent = starts.back();
          pending.first = i;
        }
        pending.text += ev.kind == XmlEventKind::Text ? xml_end_of_line(ev.bytes)
                                                      : resolve_reference(ev);
        pending.last = i;
        break;
      }
      case XmlEventKind::Start:
        flush();
        names.push_back(ev.name());
        starts.push_back(i);
        break;
      case XmlEventKind::End: {
        flush();
        if (names.empty()) break;
        const std::string_view name = names.back();
        names.pop_back();
        starts.pop_back();
        if (auto sep = rules.end_separator(name, OpenElements(names))) push_literal(logical, *sep);
        break;
      }
      case XmlEventKind::Empty:
        flush();
        empty_tag.kind = ev.kind;
        empty_tag.bytes.assign(ev.bytes);
        empty_tag.name_len = ev.name_len;
        if (auto lit = rules.empty_element_text(empty_tag, OpenElements(names))) push_literal(logical, *lit);
        break;
      default:
        flush();
        break;
    }
  }
  flush();
  return runs;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(escaped_size(text));
  append_escaped(out, text);
  return out;
}

base::Result<std::size_t> apply_to_runs(std::vector<XmlPart>& parts, const LogicalText& logical,
                                        const std::vector<document::Replacement>& replacements,
                                        std::optional<std::string_view> text_element) {
  // Every replacement is checked and turned into per-run edits before any
  // event changes.
  base::Result<std::vector<RunEdit>> planned =
      plan_edits(parts, logical, replacements,
                 [](const TextSegment&, const TextRun& run) { return std::string_view(run.text); });
  if (!planned) return std::move(planned).take_error();
  const std::vector<RunEdit>& edits = *planned;

  // Each run with edits is rebuilt and escaped once.
  std::size_t rewritten = 0;
  for (auto group = edits.begin(); group != edits.end(); ++rewritten) {
    const auto next = group_end(group, edits.end());
    XmlPart& part = parts[group->part];
    TextRun& run = part.runs[group->run];
    std::string fresh;
    fresh.reserve(run.text.size());
    for_each_piece(run.text, std::span(group, next), [&](std::string_view piece) { fresh += piece; });

    part.events.set(run.first, XmlEvent{XmlEventKind::Text, escape_text(fresh), 0});
    for (std::size_t i = run.first + 1; i <= run.last; ++i) {
      part.events.set(i, XmlEventView(XmlEventKind::Text, {}, 0));
    }
    run.text = std::move(fresh);
    if (needs_preserve(part, run, text_element)) {
      part.events.set(*run.parent, append_attribute(part.events[*run.parent], "xml:space", "preserve"));
    }
    group = next;
  }
  return rewritten;
}

base::Result<std::string> write_with_replacements(std::span<const XmlPart> parts, std::size_t part_index,
                                                  const LogicalText& logical,
                                                  const std::vector<document::Replacement>& replacements,
                                                  std::optional<std::string_view> text_element) {
  base::Result<std::vector<RunEdit>> planned =
      plan_edits(parts, logical, replacements, [&](const TextSegment& seg, const TextRun&) {
        return std::string_view(logical.text).substr(seg.start, seg.end - seg.start);
      });
  if (!planned) return std::move(planned).take_error();
  const std::vector<RunEdit>& edits = *planned;
  if (part_index >= parts.size()) return fail(std::string(kMismatch));
  const XmlPart& part = parts[part_index];

  // The rewritten runs of this part in the order of their events, and the
  // parents that gain the attribute.
  struct Rewrite {
    std::size_t first;
    std::size_t last;
    std::string_view text;  // the run's text as read
    std::span<const RunEdit> edits;
  };
  std::vector<Rewrite> rewrites;
  std::vector<std::size_t> preserved;
  for (auto group = edits.begin(); group != edits.end();) {
    const auto next = group_end(group, edits.end());
    if (group->part == part_index) {
      const TextRun& run = part.runs[group->run];
      const TextSegment& seg = logical.segments[group->segment];
      rewrites.push_back(Rewrite{run.first, run.last,
                                 std::string_view(logical.text).substr(seg.start, seg.end - seg.start),
                                 std::span(group, next)});
      if (needs_preserve(part, run, text_element)) preserved.push_back(*run.parent);
    }
    group = next;
  }
  std::stable_sort(rewrites.begin(), rewrites.end(),
                   [](const Rewrite& a, const Rewrite& b) { return a.first < b.first; });
  std::sort(preserved.begin(), preserved.end());
  preserved.erase(std::unique(preserved.begin(), preserved.end()), preserved.end());

  // Walked twice over the same events: once to size the output exactly, once
  // to write it. A rewritten run's new text stands at its first event and its
  // other events write nothing.
  const auto walk = [&](const auto& event, const auto& escaped) {
    auto rewrite = rewrites.begin();
    auto amend = preserved.begin();
    for (std::size_t i = 0; i < part.events.size(); ++i) {
      while (rewrite != rewrites.end() && rewrite->last < i) ++rewrite;
      if (rewrite != rewrites.end() && rewrite->first <= i) {
        if (rewrite->first == i) for_each_piece(rewrite->text, rewrite->edits, escaped);
        continue;
      }
      while (amend != preserved.end() && *amend < i) ++amend;
      if (amend != preserved.end() && *amend == i) {
        event(append_attribute(part.events[i], "xml:space", "preserve"));
        continue;
      }
      event(part.events[i]);
    }
  };
  std::size_t size = 0;
  walk([&](XmlEventView ev) { size += xml_event_size(ev); },
       [&](std::string_view piece) { size += escaped_size(piece); });
  std::string out;
  out.reserve(size);
  walk([&](XmlEventView ev) { append_xml_event(out, ev); },
       [&](std::string_view piece) { append_escaped(out, piece); });
  return out;
}

}  // namespace corvane::io
