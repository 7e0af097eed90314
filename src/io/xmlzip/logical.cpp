#include "io/xmlzip/logical.h"

#include <algorithm>
#include <map>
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

// One edit of one run: [start, end) of the run's text becomes `text`.
struct RunEdit {
  std::size_t start;
  std::size_t end;
  std::string_view text;
};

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
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

base::Result<std::size_t> apply_to_runs(std::vector<XmlPart>& parts, const LogicalText& logical,
                                        const std::vector<document::Replacement>& replacements,
                                        std::optional<std::string_view> text_element) {
  // Phase 1: every replacement is checked and turned into per-run edits
  // before any event changes.
  std::vector<std::size_t> order(replacements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return replacements[a].start < replacements[b].start;
  });

  const std::uint64_t length = logical.text.size();
  const std::vector<TextSegment>& segments = logical.segments;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<RunEdit>> edits;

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
      const std::size_t local_start = r.start > seg.start ? r.start - seg.start : 0;
      const std::size_t local_end = std::min<std::uint64_t>(seg.end, r.end) - seg.start;
      if (local_end > run.text.size() || run.first > run.last ||
          run.last >= parts[seg.part].events.size() || is_continuation(run.text, local_start) ||
          is_continuation(run.text, local_end)) {
        return fail(std::string(kMismatch));
      }
      edits[{seg.part, seg.run}].push_back(
          RunEdit{local_start, local_end, first ? std::string_view(r.replacement) : std::string_view()});
      first = false;
    }
  }

  // Phase 2: each run with edits is rebuilt and escaped once.
  for (auto& [key, run_edits] : edits) {
    XmlPart& part = parts[key.first];
    TextRun& run = part.runs[key.second];
    std::stable_sort(run_edits.begin(), run_edits.end(),
                     [](const RunEdit& a, const RunEdit& b) { return a.start < b.start; });
    std::string fresh;
    fresh.reserve(run.text.size());
    std::size_t pos = 0;
    for (const RunEdit& e : run_edits) {
      if (e.start < pos) continue;  // overlaps an edit already applied
      fresh.append(run.text, pos, e.start - pos);
      fresh += e.text;
      pos = e.end;
    }
    fresh.append(run.text, pos, std::string::npos);

    part.events.set(run.first, XmlEvent{XmlEventKind::Text, escape_text(fresh), 0});
    for (std::size_t i = run.first + 1; i <= run.last; ++i) {
      part.events.set(i, XmlEventView(XmlEventKind::Text, {}, 0));
    }
    run.text = std::move(fresh);

    if (text_element && run.parent && *run.parent < part.events.size()) {
      const XmlEventView parent = part.events[*run.parent];
      if (parent.kind == XmlEventKind::Start && parent.name() == *text_element &&
          !has_attribute(parent, "xml:space")) {
        part.events.set(*run.parent, append_attribute(parent, "xml:space", "preserve"));
      }
    }
  }
  return edits.size();
}

}  // namespace corvane::io
