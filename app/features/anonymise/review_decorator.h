// Draws the findings on the review's TextEdit: the accepted runs on their
// kind's colour and the semi-bold of medium confidence through a syntax
// highlighter on the edit's own document, every line of it 1.6 times its
// height, and the dotted (low confidence) and dashed underlines of the runs
// not accepted painted over the text from the layout's lines, which Qt
// Quick's text cannot draw itself.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QQuickPaintedItem>
#include <QSyntaxHighlighter>

#include "features/anonymise/anonymise_model.h"
#include "features/anonymise/review.h"

class QTextDocument;

namespace corvane::app {

class ReviewDecorator : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::app::AnonymiseModel* model READ model WRITE setModel NOTIFY modelChanged)
  // The TextEdit that shows the model's analysed text; the decorator lies over it.
  Q_PROPERTY(QQuickItem* textEdit READ textEdit WRITE setTextEdit NOTIFY textEditChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
  Q_PROPERTY(QColor underlineColor READ underlineColor WRITE setUnderlineColor NOTIFY underlineColorChanged)

 public:
  explicit ReviewDecorator(QQuickItem* parent = nullptr);
  ~ReviewDecorator() override;

  AnonymiseModel* model() const { return model_; }
  void setModel(AnonymiseModel* model);
  QQuickItem* textEdit() const { return edit_; }
  void setTextEdit(QQuickItem* edit);
  bool dark() const { return dark_; }
  void setDark(bool dark);
  QColor underlineColor() const { return underlineColor_; }
  void setUnderlineColor(const QColor& color);

  // One underline segment on one line, in the edit's coordinates.
  struct Segment {
    QPointF from;
    qreal toX;
    anonymise::Underline style;
  };
  // The underlines of the current runs, computed from the layout.
  QList<Segment> segments() const;

  void paint(QPainter* painter) override;

 signals:
  void modelChanged();
  void textEditChanged();
  void darkChanged();
  void underlineColorChanged();

 private slots:
  void scheduleFormatting();

 private:
  void attach();
  void redraw();
  void formatText();
  bool showsAnalysedText() const;

  QPointer<AnonymiseModel> model_;
  QPointer<QQuickItem> edit_;
  QPointer<QTextDocument> document_;
  QPointer<QSyntaxHighlighter> highlighter_;  // a child of the document, which may go first
  bool dark_ = false;
  QColor underlineColor_;
};

}  // namespace corvane::app
