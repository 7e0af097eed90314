// Draws the findings on the review's TextEdit: the accepted runs on their
// kind's colour and the semi-bold of medium confidence through a syntax
// highlighter on the edit's own document, every line of it 1.6 times its
// height, and the dotted (low confidence) and dashed underlines of the runs
// not accepted painted over the text from the layout's lines, which Qt
// Quick's text cannot draw itself. A change of the findings formats again
// only the blocks whose runs look different; the underlines are painted on
// the part of the edit in view only, so a long document costs no more than
// a short one.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QQuickPaintedItem>
#include <QSyntaxHighlighter>

#include "features/anonymize/anonymize_model.h"
#include "features/anonymize/review.h"

class QTextDocument;

namespace corvane::app {

class ReviewDecorator : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::app::AnonymizeModel* model READ model WRITE setModel NOTIFY modelChanged)
  // The TextEdit that shows the model's analysed text; the decorator is its
  // child and lies over the part of it in view.
  Q_PROPERTY(QQuickItem* textEdit READ textEdit WRITE setTextEdit NOTIFY textEditChanged)
  // The Flickable that scrolls the edit, whose top is at the edit's top.
  Q_PROPERTY(QQuickItem* viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
  Q_PROPERTY(QColor underlineColor READ underlineColor WRITE setUnderlineColor NOTIFY underlineColorChanged)

 public:
  explicit ReviewDecorator(QQuickItem* parent = nullptr);
  ~ReviewDecorator() override;

  AnonymizeModel* model() const { return model_; }
  void setModel(AnonymizeModel* model);
  QQuickItem* textEdit() const { return edit_; }
  void setTextEdit(QQuickItem* edit);
  QQuickItem* viewport() const { return viewport_; }
  void setViewport(QQuickItem* viewport);
  bool dark() const { return dark_; }
  void setDark(bool dark);
  QColor underlineColor() const { return underlineColor_; }
  void setUnderlineColor(const QColor& color);

  // One underline segment on one line, in the edit's coordinates.
  struct Segment {
    QPointF from;
    qreal toX;
    anonymize::Underline style;
  };
  // The underlines of the current runs between two heights of the edit,
  // computed from the layout.
  QList<Segment> segments(qreal top, qreal bottom) const;

  void paint(QPainter* painter) override;

 signals:
  void modelChanged();
  void textEditChanged();
  void viewportChanged();
  void darkChanged();
  void underlineColorChanged();

 private slots:
  void scheduleFormatting();
  void textArrived();
  void follow();

 private:
  void attach();
  // Formats again the blocks whose runs look different (all of them in
  // another brightness) and paints the underlines again.
  void redraw();
  void formatText();
  QList<anonymize::RunLook> currentLooks() const;
  bool showsAnalysedText() const;

  QPointer<AnonymizeModel> model_;
  QPointer<QQuickItem> edit_;
  QPointer<QQuickItem> viewport_;
  QPointer<QTextDocument> document_;
  QPointer<QSyntaxHighlighter> highlighter_;  // a child of the document, which may go first
  bool dark_ = false;
  bool fresh_ = false;  // a new text waits to be spaced and drawn
  QColor underlineColor_;
};

}  // namespace corvane::app
