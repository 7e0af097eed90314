// The review's list: the findings grouped by kind and value, one row a
// group. A change of the findings reaches the view as the rows that changed
// (flipped, gone, new), so the view keeps its other rows, their delegates
// and its scroll position; only a new analysis starts the list afresh.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include "engine/engine.h"

namespace corvane::app {

class FindingGroups : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    IndicesRole = Qt::UserRole + 1,  // the findings of the group, as a list of numbers
    AllAcceptedRole,                 // every finding of the group accepted
    TypeCodeRole,
    TitleRole,     // the first finding's text
    SubtitleRole,  // "Persona · confidenza alta · 2×"
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The groups of a new analysis, the list starting afresh.
  void reset(const QList<FindingDto>& findings, bool onlyToVerify);
  // The groups after a change of the same analysis: rows removed, inserted
  // and changed are signalled one run at a time; when the groups that stay
  // have changed their order, the list starts afresh.
  void update(const QList<FindingDto>& findings, bool onlyToVerify);

 private:
  struct Row {
    QString key;  // kind and lower-cased value
    QList<int> indices;
    bool allAccepted = true;
    QString typeCode;
    QString title;
    QString subtitle;
    friend bool operator==(const Row&, const Row&) = default;
  };
  static QList<Row> rowsOf(const QList<FindingDto>& findings, bool onlyToVerify);

  QList<Row> rows_;
};

}  // namespace corvane::app
