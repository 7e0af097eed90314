/*
 * Keeps the review list's rows as a Qt list model built from grouped findings, and turns each
 * change into the fewest model signals it can. rowsOf builds the rows from groupFindings, taking
 * type, title and subtitle from each group's first finding. reset replaces all rows at once.
 * update matches old and new rows by key and signals removals first, then insertions, then content
 * changes; when the kept rows changed order it falls back to reset. rows_ is the only state, and
 * every change to it is wrapped in the matching begin/end calls or followed by dataChanged.
 */
#include "features/anonymize/finding_groups.h"

#include <QHash>

#include "features/anonymize/review.h"

namespace corvane::app {

// A flat list: only the invisible root has children, so any valid parent reports zero rows.
int FindingGroups::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant FindingGroups::data(const QModelIndex& index, int role) const {
  // An invalid index or a row past the end, such as an index held across a removal, yields an
  // empty QVariant.
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case IndicesRole: {
      // QML reads a QVariantList, so the QList<int> is copied element by element.
      QVariantList indices;
      indices.reserve(row.indices.size());
      for (int i : row.indices) indices.append(i);
      return indices;
    }
    case AllAcceptedRole:
      return row.allAccepted;
    case TypeCodeRole:
      return row.typeCode;
    case TitleRole:
      return row.title;
    case SubtitleRole:
      return row.subtitle;
  }
  return {};
}

QHash<int, QByteArray> FindingGroups::roleNames() const {
  return {{IndicesRole, "indices"},
          {AllAcceptedRole, "allAccepted"},
          {TypeCodeRole, "typeCode"},
          {TitleRole, "title"},
          {SubtitleRole, "subtitle"}};
}

QList<FindingGroups::Row> FindingGroups::rowsOf(const QList<FindingDto>& findings, bool onlyToVerify) {
  QList<Row> rows;
  for (anonymize::FindingGroup& group : anonymize::groupFindings(findings, onlyToVerify)) {
    // groupFindings appends an index right after creating a group, so first() always has an
    // element.
    const FindingDto& first = findings[group.indices.first()];
    // E.g. a group of two findings whose first has label "Persona" and confidence "high" gives
    // "Persona · confidenza alta · 2×".
    const QString subtitle = first.type_label + QStringLiteral(" · confidenza ") +
                             anonymize::confidenceWord(first.confidence) + QStringLiteral(" · ") +
                             QString::number(group.indices.size()) + QStringLiteral("×");
    // key and indices are moved out of the temporary group, which is not read again.
    rows.append(Row{std::move(group.key), std::move(group.indices), group.allAccepted, first.type_code, first.text,
                    subtitle});
  }
  return rows;
}

void FindingGroups::reset(const QList<FindingDto>& findings, bool onlyToVerify) {
  beginResetModel();
  rows_ = rowsOf(findings, onlyToVerify);
  endResetModel();
}

void FindingGroups::update(const QList<FindingDto>& findings, bool onlyToVerify) {
  QList<Row> next = rowsOf(findings, onlyToVerify);
  QHash<QString, qsizetype> before;
  QHash<QString, qsizetype> after;
  // Keys are unique within one list because groupFindings makes one group per key, so each map
  // holds every row's position.
  for (qsizetype i = 0; i < rows_.size(); ++i) before.insert(rows_[i].key, i);
  for (qsizetype i = 0; i < next.size(); ++i) after.insert(next[i].key, i);
  // The rows that stay must stand in the same order for removals and
  // insertions to describe the change.
  qsizetype last = -1;
  for (const Row& row : rows_) {
    const auto at = after.constFind(row.key);
    if (at == after.constEnd()) continue;
    // E.g. old keys A,B,C and new keys C,A: A maps to 1, then C maps to 0 < 1. Removals and
    // insertions cannot express that swap, so the model is reset.
    if (*at < last) return reset(findings, onlyToVerify);
    last = *at;
  }

  // Runs of rows gone, from the end so the earlier positions hold.
  for (qsizetype i = rows_.size() - 1; i >= 0;) {
    if (after.contains(rows_[i].key)) {
      --i;
      continue;
    }
    // The run is extended backwards over neighbouring vanished rows so one signal covers it: old
    // A,X,Y,B with X and Y gone removes rows 1..2 in one call.
    qsizetype first = i;
    while (first > 0 && !after.contains(rows_[first - 1].key)) --first;
    beginRemoveRows({}, int(first), int(i));
    rows_.remove(first, i - first + 1);
    endRemoveRows();
    // The scan continues just before the removed run; later indices were already handled.
    i = first - 1;
  }
  // The rows left are those that stay, in the new order: runs of new rows
  // go in between.
  for (qsizetype i = 0; i < next.size();) {
    if (before.contains(next[i].key)) {
      ++i;
      continue;
    }
    // After the removals, rows_ holds the kept rows in next's order, so a position in next is also
    // the insertion point in rows_.
    qsizetype end = i;
    while (end < next.size() && !before.contains(next[end].key)) ++end;
    beginInsertRows({}, int(i), int(end - 1));
    // Default rows fill the signalled range first and are overwritten from next before
    // endInsertRows, so views never see the placeholders.
    rows_.insert(i, end - i, Row{});
    for (qsizetype j = i; j < end; ++j) rows_[j] = next[j];
    endInsertRows();
    i = end;
  }
  // Runs of rows whose content changed.
  for (qsizetype i = 0; i < next.size();) {
    // Now rows_ and next have the same keys at the same positions. The defaulted operator== also
    // compares indices, acceptance and texts.
    if (rows_[i] == next[i]) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < next.size() && !(rows_[end] == next[end])) {
      // next's rows are moved because next is dropped when update returns.
      rows_[end] = std::move(next[end]);
      ++end;
    }
    // One dataChanged per run of changed rows, with no role list, so every role is refreshed.
    emit dataChanged(index(int(i)), index(int(end - 1)));
    i = end;
  }
}

}  // namespace corvane::app
