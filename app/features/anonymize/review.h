// The rules of the anonymize screen that do not depend on the view: the
// counters and groups of the findings under review, the runs that the
// document highlights, marking a selection by hand in every occurrence, the
// texts of the result and the statistics events of one generation.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "util/utf8_index.h"

namespace corvane::app::anonymize {

// The seventeen entity kinds as (key, label), in the engine's order.
const std::vector<std::pair<QString, QString>>& entityKinds();
// The label of a kind key; the key itself when it is unknown.
QString entityLabel(const QString& key);
// "alta", "media", "bassa" (any other value).
QString confidenceWord(const QString& confidence);

struct Counts {
  int toRedact = 0;  // accepted
  int toVerify = 0;  // not accepted, confidence other than "low"
};
Counts countFindings(const QList<FindingDto>& findings);

// Findings of one kind and one value (compared lower-cased), in list order.
struct FindingGroup {
  QString key;  // the kind and the lower-cased value
  QList<int> indices;
  bool allAccepted = true;
};
// Groups in the order of their first finding; `onlyToVerify` keeps those
// with a finding not accepted.
QList<FindingGroup> groupFindings(const QList<FindingDto>& findings, bool onlyToVerify);

// A highlighted run of the document, in UTF-16 positions of the text.
struct Run {
  int finding;
  qsizetype start;
  qsizetype end;
};
// The runs in text order; a finding that starts before the end of one
// already drawn gets none.
QList<Run> highlightRuns(const QList<FindingDto>& findings, const Utf8Index& index);
// The runs without the tabs of `text`: a value read across spreadsheet cells
// is drawn on each cell, not over the gap a tab leaves between them.
QList<Run> withoutTabs(const QList<Run>& runs, const QString& text);

// How an unaccepted run is underlined.
enum class Underline { none, dotted, dashed };
Underline underlineOf(const FindingDto& finding);

// How a run is drawn: on its kind's colour when accepted, semi-bold when
// left at medium confidence, underlined when not accepted.
struct RunLook {
  qsizetype start;
  qsizetype end;
  QString fill;  // the kind whose colour lies under the run; empty: none
  bool semiBold;
  Underline underline;
  friend bool operator==(const RunLook&, const RunLook&) = default;
};
// The looks of the runs that are drawn at all, in text order.
QList<RunLook> runLooks(const QList<Run>& runs, const QList<FindingDto>& findings);
// The ranges [start, end) of the text that `after` draws differently from
// `before` (both in text order), in text order; they may touch or repeat.
QList<std::pair<qsizetype, qsizetype>> changedRanges(const QList<RunLook>& before, const QList<RunLook>& after);

// Marks by hand every occurrence of the selection [from, to) of `text`,
// trimmed and compared one code point at a time by simple case folding (so
// every position found is a position of the text): the new findings of
// `kind` follow the existing ones that overlap none of them. None when the
// selection holds only blanks.
std::optional<QList<FindingDto>> markSelection(const QString& text, const Utf8Index& index, qsizetype from,
                                               qsizetype to, const QString& kind, const QList<FindingDto>& findings);

// The size class of a text for the statistics: its UTF-16 length in
// thousands of three, rounded up, within 1 ... 10000.
quint32 sizeBucket(qsizetype units);
// The events of one generation: the document event, then one per finding
// marked by hand ("added") or rejected ("rejected").
QStringList statisticsEvents(Engine& engine, const QList<FindingDto>& findings, const QString& ext, qsizetype textUnits,
                             quint32 durationMs, bool reversible);

// The message of a blocked export: every problem counted, each shown once.
QString blockedMessage(const QStringList& problems);

}  // namespace corvane::app::anonymize
