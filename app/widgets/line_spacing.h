// Line height for a Qt Quick TextEdit, which has no property for it: every
// block of the edit's document gets a proportional line height, set again
// whenever the edit takes a new text.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QTextDocument;

namespace corvane::app {

// Sets every block of the document to `percent` of its natural height;
// answers whether a block had another height.
bool setLineHeight(QTextDocument& document, int percent);

// The document of a TextEdit item (its textDocument property), or null.
QTextDocument* documentOf(QQuickItem* textEdit);

class LineSpacing : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* textEdit READ textEdit WRITE setTextEdit NOTIFY changed)
  Q_PROPERTY(int percent READ percent WRITE setPercent NOTIFY changed)

 public:
  using QObject::QObject;

  QQuickItem* textEdit() const { return edit_; }
  void setTextEdit(QQuickItem* edit);
  int percent() const { return percent_; }
  void setPercent(int percent);

 signals:
  void changed();

 private slots:
  void apply();

 private:
  QPointer<QQuickItem> edit_;
  int percent_ = 160;
};

}  // namespace corvane::app
