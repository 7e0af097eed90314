/*
 * Implements the view-independent rules of the review. It groups findings by type and folded value
 * and counts them. It turns findings into non-overlapping highlight runs and then into looks,
 * whose differences give the ranges to redraw. It marks a selected text as manual findings
 * wherever it occurs, and builds the statistics events and the blocked-export message. Findings
 * carry UTF-8 byte offsets, and Utf8Index converts between those and UTF-16 positions:
 * highlightRuns reads through it and markSelection writes back through it. The kManual source ties
 * hand-marked findings to the "added" events.
 */
#include "features/anonymize/review.h"

#include <QHash>
#include <algorithm>
#include <functional>
#include <numeric>

#include "base/fold.h"
#include "base/unicode.h"
#include "detect/finding.h"
#include "util/counted.h"

namespace corvane::app::anonymize {
namespace {

// Source of findings made by markSelection; statisticsEvents compares against it to report them as
// added.
const QString kManual = QStringLiteral("manuale");

// Half-open ranges: touching findings such as [0,5) and [5,9) do not overlap.
bool overlaps(const FindingDto& a, const FindingDto& b) { return a.start < b.end && b.start < a.end; }

// The folded code points of a text with the UTF-16 position of each; the
// position list ends with the text's length.
struct Folded {
  std::u32string points;
  std::vector<qsizetype> positions;
};

// A surrogate pair folds as one code point. So points can be shorter than the text, while
// positions keeps one entry per point: "a😀" gives two points and positions 0, 1, 3.
Folded fold(QStringView text) {
  Folded out;
  out.points.reserve(text.size());
  out.positions.reserve(text.size() + 1);
  for (qsizetype i = 0; i < text.size();) {
    char32_t c = text[i].unicode();
    qsizetype units = 1;
    // A lone surrogate is folded as a single unit of its own.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      units = 2;
    }
    out.points.push_back(base::fold_char(c));
    out.positions.push_back(i);
    i += units;
  }
  // The closing length keeps positions[first + pattern.size()] valid when a match ends at the last
  // point.
  out.positions.push_back(text.size());
  return out;
}

// A value in the form the engine finds it again by ("İstanbul" as
// "istanbul", "Nicolò" precomposed or not): the findings the engine will
// replace as one value are one group.
QString groupValue(const QString& text) {
  const std::string utf8 = text.toUtf8().toStdString();
  const base::Secret folded = base::fold_alnum(utf8);
  // When the folded form is empty, the raw text is the value, so such findings group only with
  // text that is exactly equal.
  if (folded.view().empty()) return text;
  return QString::fromUtf8(folded.view().data(), qsizetype(folded.view().size()));
}

}  // namespace

const std::vector<std::pair<QString, QString>>& entityKinds() {
  // Built once on first use from the detect tables; initialising a function-local static is
  // thread-safe in C++11 and later.
  static const std::vector<std::pair<QString, QString>> kinds = [] {
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < detect::kEntityKindCount; ++i) {
      const auto kind = static_cast<detect::EntityKind>(i);
      const std::string_view key = detect::key(kind);
      const std::string_view label = detect::label(kind);
      rows.emplace_back(QString::fromUtf8(key.data(), qsizetype(key.size())),
                        QString::fromUtf8(label.data(), qsizetype(label.size())));
    }
    return rows;
  }();
  return kinds;
}

QString entityLabel(const QString& key) {
  // A linear search over the kinds, in engine order.
  for (const auto& [k, label] : entityKinds()) {
    if (k == key) return label;
  }
  return key;
}

QString confidenceWord(const QString& confidence) {
  if (confidence == QLatin1StringView("high")) return QStringLiteral("alta");
  if (confidence == QLatin1StringView("medium")) return QStringLiteral("media");
  return QStringLiteral("bassa");
}

Counts countFindings(const QList<FindingDto>& findings) {
  Counts counts;
  for (const FindingDto& f : findings) {
    // An accepted finding counts only toward redaction. An unaccepted one counts toward
    // verification unless its confidence is "low", so unaccepted low findings count in neither.
    if (f.accepted) {
      ++counts.toRedact;
    } else if (f.confidence != QLatin1StringView("low")) {
      ++counts.toVerify;
    }
  }
  return counts;
}

QList<FindingGroup> groupFindings(const QList<FindingDto>& findings, bool onlyToVerify) {
  QList<FindingGroup> groups;
  QHash<QString, qsizetype> byKey;
  for (int i = 0; i < findings.size(); ++i) {
    // E.g. findings 0 and 2 of one type and folded value, and 1 of another, give groups [0,2] and
    // [1], ordered by first occurrence.
    const QString key = findings[i].type_code + QLatin1Char('|') + groupValue(findings[i].text);
    auto it = byKey.constFind(key);
    if (it == byKey.constEnd()) {
      it = byKey.insert(key, groups.size());
      groups.append(FindingGroup{key, {}, true});
    }
    FindingGroup& group = groups[*it];
    group.indices.append(i);
    // allAccepted stays true only while every member added so far is accepted.
    group.allAccepted = group.allAccepted && findings[i].accepted;
  }
  // Filtering comes after grouping, so the kept groups' indices still refer to the full findings
  // list.
  if (onlyToVerify) groups.removeIf([](const FindingGroup& g) { return g.allAccepted; });
  return groups;
}

QList<Run> highlightRuns(const QList<FindingDto>& findings, const Utf8Index& index) {
  QList<int> order(findings.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable, so among findings with the same start the one listed first takes the run.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return findings[a].start < findings[b].start; });
  QList<Run> runs;
  qsizetype p = 0;
  for (int i : order) {
    const qsizetype s = index.position(findings[i].start);
    const qsizetype e = index.position(findings[i].end);
    // A finding that starts inside the last run is skipped. After a run [0,10), a finding at
    // [4,12) gets no run and p stays 10.
    if (s < p) continue;
    runs.append({i, s, e});
    p = e;
  }
  return runs;
}

QList<Run> withoutTabs(const QList<Run>& runs, const QString& text) {
  QList<Run> out;
  out.reserve(runs.size());
  for (const Run& run : runs) {
    qsizetype start = run.start;
    // E.g. a run [2,9) with a tab at 5 becomes [2,5) and [6,9); a tab at the run's first position
    // only moves start forward.
    for (qsizetype i = run.start; i < run.end && i < text.size(); ++i) {
      if (text[i] != QLatin1Char('\t')) continue;
      if (i > start) out.append({run.finding, start, i});
      start = i + 1;
    }
    if (run.end > start) out.append({run.finding, start, run.end});
  }
  return out;
}

Underline underlineOf(const FindingDto& finding) {
  if (finding.accepted) return Underline::none;
  return finding.confidence == QLatin1StringView("low") ? Underline::dotted : Underline::dashed;
}

QList<RunLook> runLooks(const QList<Run>& runs, const QList<FindingDto>& findings) {
  QList<RunLook> looks;
  for (const Run& run : runs) {
    const FindingDto& f = findings[run.finding];
    // Accepted runs are filled with their kind. Only unaccepted runs at medium confidence are
    // semi-bold.
    RunLook look{run.start, run.end, f.accepted ? f.type_code : QString(),
                 !f.accepted && f.confidence == QLatin1StringView("medium"), underlineOf(f)};
    // Looks that would draw nothing are left out, so the before and after lists that changedRanges
    // compares hold only drawn runs.
    if (!look.fill.isEmpty() || look.semiBold || look.underline != Underline::none) looks.append(std::move(look));
  }
  return looks;
}

QList<std::pair<qsizetype, qsizetype>> changedRanges(const QList<RunLook>& before, const QList<RunLook>& after) {
  QList<std::pair<qsizetype, qsizetype>> ranges;
  qsizetype i = 0;
  qsizetype j = 0;
  // A merge walk by start. Equal looks advance together. A look whose start is on one side only is
  // reported, and a different look at the same start reports the wider end. E.g. before (0,5,fill)
  // and after (0,5,semi-bold) give (0,5).
  while (i < before.size() || j < after.size()) {
    if (i < before.size() && j < after.size() && before[i] == after[j]) {
      ++i;
      ++j;
    } else if (j == after.size() || (i < before.size() && before[i].start < after[j].start)) {
      ranges.append({before[i].start, before[i].end});
      ++i;
    } else if (i == before.size() || after[j].start < before[i].start) {
      ranges.append({after[j].start, after[j].end});
      ++j;
    } else {  // the same start, drawn differently
      ranges.append({before[i].start, std::max(before[i].end, after[j].end)});
      ++i;
      ++j;
    }
  }
  return ranges;
}

std::optional<QList<FindingDto>> markSelection(const QString& text, const Utf8Index& index, qsizetype from,
                                               qsizetype to, const QString& kind, const QList<FindingDto>& findings) {
  // Clamping keeps both ends inside the text with to ≥ from. An inverted selection from 8 to 3
  // becomes [8,8), so the needle is empty and the result is none.
  from = std::clamp<qsizetype>(from, 0, text.size());
  to = std::clamp<qsizetype>(to, from, text.size());
  const QString needle = text.mid(from, to - from).trimmed();
  if (needle.isEmpty()) return std::nullopt;

  // Both text and needle are folded one code point at a time, so a match's point indices map back
  // through positions to UTF-16 ranges of the original text.
  const Folded hay = fold(text);
  const std::u32string pattern = fold(needle).points;
  const QString label = entityLabel(kind);
  QList<FindingDto> marked;
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  for (auto at = hay.points.begin();;) {
    const auto found = std::search(at, hay.points.end(), searcher);
    if (found == hay.points.end()) break;
    const auto first = static_cast<std::size_t>(found - hay.points.begin());
    const qsizetype b = hay.positions[first];
    // A 3-point match starting at point 4 spans positions[4] to positions[7].
    const qsizetype e = hay.positions[first + pattern.size()];
    FindingDto f;
    f.type_code = kind;
    f.type_label = label;
    // Stored as UTF-8 byte offsets, the same form as the engine's findings.
    f.start = static_cast<std::uint32_t>(index.byteOffset(b));
    f.end = static_cast<std::uint32_t>(index.byteOffset(e));
    // The title is the text as found, so its case may differ from the selection.
    f.text = text.mid(b, e - b);
    f.score = 1.0f;
    f.confidence = QStringLiteral("high");
    f.source = kManual;
    f.accepted = true;
    marked.append(std::move(f));
    // The search resumes after the match, so matches never overlap: "aa" in "aaa" is found once.
    at = found + static_cast<std::ptrdiff_t>(pattern.size());
  }

  QList<FindingDto> out;
  for (const FindingDto& f : findings) {
    // An existing finding overlapping any new one is dropped, accepted or not. The new findings
    // are appended after the kept ones.
    if (std::none_of(marked.begin(), marked.end(), [&](const FindingDto& m) { return overlaps(f, m); })) out.append(f);
  }
  out.append(marked);
  return out;
}

quint32 sizeBucket(qsizetype units) {
  // Ceiling division by 3000: 1 and 3000 units give 1, 3001 gives 2. Zero units give 0, which the
  // clamp raises to 1.
  const qsizetype bucket = (units + 2999) / 3000;
  return static_cast<quint32>(std::clamp<qsizetype>(bucket, 1, 10000));
}

QStringList statisticsEvents(Engine& engine, const QList<FindingDto>& findings, const QString& ext, qsizetype textUnits,
                             quint32 durationMs, bool reversible) {
  QStringList events;
  // The engine may return no event; only the events it returns are collected.
  if (auto event = engine.telemetryDocumentEvent(ext, sizeBucket(textUnits), durationMs, reversible)) {
    events << *event;
  }
  for (const FindingDto& f : findings) {
    const bool manual = f.source == kManual;
    // An engine finding is reported only when rejected. A manual finding is always reported as
    // "added", whatever its current acceptance.
    if (!manual && f.accepted) continue;
    const QString action = manual ? QStringLiteral("added") : QStringLiteral("rejected");
    if (auto event = engine.telemetryCorrectionEvent(f.type_code, action, f.confidence, manual)) events << *event;
  }
  return events;
}

QString blockedMessage(const QStringList& problems) {
  QStringList distinct = problems;
  // removeDuplicates keeps the first occurrence of each problem, in order.
  distinct.removeDuplicates();
  // The engine's line of a value left where the review does not reach
  // (a bookmark, a sheet's name, a comment) says so and names the place.
  const auto outside = [](const QString& p) { return p.contains(QStringLiteral("fuori dal testo revisionato")); };
  const bool anyOutside = std::any_of(distinct.begin(), distinct.end(), outside);
  // With a mix of problems both hints are added; an empty list adds neither, since all_of is true
  // and any_of is false on it.
  const bool anyInside = !std::all_of(distinct.begin(), distinct.end(), outside);
  for (QString& p : distinct) p.prepend(QStringLiteral("• "));
  QString message = QStringLiteral("Il controllo anti-fuga ha bloccato l'esportazione (%1):\n")
                        .arg(counted(problems.size(), u"problema", u"problemi")) +
                    distinct.join(QLatin1Char('\n'));
  if (anyInside) {
    message += QStringLiteral("\nTorna alla revisione e oscura (o rifiuta consapevolmente) tutte le occorrenze.");
  }
  if (anyOutside) {
    message += QStringLiteral(
        "\nCiò che resta fuori dal testo revisionato non si può oscurare dalla revisione: correggilo nel file "
        "originale con il programma che l'ha creato (per esempio rinomina il segnalibro o il foglio), salvalo e "
        "riaprilo qui. Se invece quel valore può restare, torna alla revisione e rifiutalo.");
  }
  return message;
}

}  // namespace corvane::app::anonymize
