/*
 * Draws the findings over a QML text edit in two layers. A syntax highlighter on the edit's
 * document applies fill colours and semi-bold weight block by block. This painted item, kept over
 * the visible part of the edit, strokes the dotted or dashed underlines. Model, text edit and
 * viewport can be set in any order, and attach creates the highlighter once both edit and model
 * exist. A new analysed text sets fresh_ and is formatted on a zero-delay timer. Later finding
 * changes go through redraw, which redoes only the blocks whose looks changed unless the
 * brightness changed.
 */
#include "features/anonymize/review_decorator.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "theme/theme.h"
#include "widgets/line_spacing.h"

namespace corvane::app {

namespace {

// Formats the runs of the findings block by block.
class RunHighlighter : public QSyntaxHighlighter {
 public:
  explicit RunHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

  const QList<anonymize::RunLook>& looks() const { return looks_; }
  Brightness brightness() const { return brightness_; }

  // The looks the blocks are formatted with from now on; answers those
  // before. Formats nothing by itself.
  QList<anonymize::RunLook> setLooks(QList<anonymize::RunLook> looks, Brightness brightness) {
    brightness_ = brightness;
    // Returns the previous looks so the caller can compare them with the new ones.
    return std::exchange(looks_, std::move(looks));
  }

  // Formats again the blocks that `before` drew otherwise than the looks now.
  void rehighlightChanged(const QList<anonymize::RunLook>& before) {
    // Ranges may touch or repeat, so last skips blocks already redone: ranges (0,3) and (2,5) in
    // block 0 rehighlight it once.
    int last = -1;
    for (const auto& [start, end] : anonymize::changedRanges(before, looks_)) {
      for (QTextBlock block = document()->findBlock(int(start)); block.isValid() && block.position() < end;
           block = block.next()) {
        if (block.blockNumber() <= last) continue;
        last = block.blockNumber();
        rehighlightBlock(block);
      }
    }
  }

 protected:
  void highlightBlock(const QString& text) override {
    const qsizetype blockStart = currentBlock().position();
    const qsizetype blockEnd = blockStart + text.size();
    // Looks are in text order, so a binary search finds the first look ending after the block's
    // start.
    auto look = std::lower_bound(looks_.begin(), looks_.end(), blockStart,
                                 [](const anonymize::RunLook& r, qsizetype p) { return r.end <= p; });
    for (; look != looks_.end() && look->start < blockEnd; ++look) {
      QTextCharFormat format;
      if (!look->fill.isEmpty()) {
        format.setBackground(entityColor(look->fill, brightness_));
      } else if (look->semiBold) {
        format.setFontWeight(QFont::DemiBold);
      } else {
        // Underline-only looks get no character format; paint draws them.
        continue;
      }
      // A look may span blocks, so it is clipped to this block and made block-relative: a look
      // [8,20) in a block at 10 of length 5 formats offsets 0..5.
      const qsizetype from = std::max(look->start, blockStart);
      const qsizetype to = std::min(look->end, blockEnd);
      if (to > from) setFormat(int(from - blockStart), int(to - from), format);
    }
  }

 private:
  QList<anonymize::RunLook> looks_;
  Brightness brightness_ = Brightness::light;
};

}  // namespace

ReviewDecorator::ReviewDecorator(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

// The highlighter is created on the edit's document, not as a child of this item, so it is deleted
// here explicitly.
ReviewDecorator::~ReviewDecorator() { delete highlighter_.data(); }

void ReviewDecorator::setModel(AnonymizeModel* model) {
  if (model == model_) return;
  // Drops every connection from the old model to this item before switching.
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  if (model_) {
    connect(model_, &AnonymizeModel::findingsChanged, this, &ReviewDecorator::redraw);
    connect(model_, &AnonymizeModel::analysedTextChanged, this, &ReviewDecorator::textArrived);
  }
  emit modelChanged();
  // Called after the model is stored, so the highlighter is created once edit and model are both
  // present.
  attach();
}

void ReviewDecorator::setTextEdit(QQuickItem* edit) {
  if (edit == edit_) return;
  if (edit_) disconnect(edit_, nullptr, this, nullptr);
  edit_ = edit;
  if (edit_) {
    // String-based connections because the edit is held as a plain QQuickItem; these signals are
    // looked up at run time.
    connect(edit_, SIGNAL(textChanged()), this, SLOT(scheduleFormatting()));
    connect(edit_, SIGNAL(contentSizeChanged()), this, SLOT(update()));
    connect(edit_, &QQuickItem::widthChanged, this, &ReviewDecorator::follow);
    connect(edit_, &QQuickItem::heightChanged, this, &ReviewDecorator::follow);
  }
  emit textEditChanged();
  attach();
  follow();
}

void ReviewDecorator::setViewport(QQuickItem* viewport) {
  if (viewport == viewport_) return;
  if (viewport_) disconnect(viewport_, nullptr, this, nullptr);
  viewport_ = viewport;
  if (viewport_) {
    connect(viewport_, SIGNAL(contentYChanged()), this, SLOT(follow()));
    connect(viewport_, &QQuickItem::heightChanged, this, &ReviewDecorator::follow);
  }
  emit viewportChanged();
  follow();
}

void ReviewDecorator::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
  redraw();
}

void ReviewDecorator::setUnderlineColor(const QColor& color) {
  if (color == underlineColor_) return;
  underlineColor_ = color;
  emit underlineColorChanged();
  update();
}

void ReviewDecorator::attach() {
  // Runs only once: an existing highlighter means attach is done. It also waits while the edit
  // exposes no document.
  if (!edit_ || !model_ || highlighter_) return;
  document_ = documentOf(edit_);
  if (!document_) return;
  highlighter_ = new RunHighlighter(document_);
  // Formats the text already in the edit.
  textArrived();
}

void ReviewDecorator::follow() {
  // Over the part of the edit in view: the picture of the underlines is as
  // large as the window, however long the text.
  if (!edit_) return;
  qreal top = 0;
  qreal height = edit_->height();
  if (viewport_) {
    // The viewport's top in edit coordinates, clamped to the edit. Scrolled 300 into a 1000-tall
    // edit with a 400-tall viewport gives top 300 and height 400; at 800, height 200.
    top = std::clamp<qreal>(edit_->mapFromItem(viewport_, QPointF(0, 0)).y(), 0, edit_->height());
    height = std::min(viewport_->height(), edit_->height() - top);
  }
  setPosition(QPointF(0, top));
  setSize(QSizeF(edit_->width(), height));
  update();
}

void ReviewDecorator::scheduleFormatting() {
  // After the edit has taken the model's new text, whichever signal comes
  // first. The edit also tells of a text changed whenever formats change.
  QTimer::singleShot(0, this, &ReviewDecorator::formatText);
}

void ReviewDecorator::textArrived() {
  fresh_ = true;
  scheduleFormatting();
}

bool ReviewDecorator::showsAnalysedText() const {
  // characterCount includes a closing paragraph separator, hence the minus one. Equal lengths are
  // taken to mean the analysed text is showing.
  return document_ && model_ && document_->characterCount() - 1 == model_->analysedText().size();
}

QList<anonymize::RunLook> ReviewDecorator::currentLooks() const {
  // Only a text that is the analysed one carries the findings' positions.
  if (!model_ || !showsAnalysedText()) return {};
  return anonymize::runLooks(model_->runs(), model_->findings());
}

void ReviewDecorator::formatText() {
  auto* highlighter = static_cast<RunHighlighter*>(highlighter_.data());
  if (!highlighter) return;
  // Cleared here so that redraw handles finding changes again after this pass.
  const bool fresh = std::exchange(fresh_, false);
  // The blocks of a new text are spaced, which formats every one of them
  // again, with the looks set just before; a new text already spaced is
  // formatted here.
  highlighter->setLooks(currentLooks(), dark_ ? Brightness::dark : Brightness::light);
  const bool spaced = showsAnalysedText() && setLineHeight(*document_, 160);
  // When the text is neither fresh nor respaced, only the looks are replaced and existing formats
  // stay until a later redraw.
  if (fresh && !spaced) highlighter->rehighlight();
  update();
}

void ReviewDecorator::redraw() {
  auto* highlighter = static_cast<RunHighlighter*>(highlighter_.data());
  // A new text is drawn once it is spaced.
  if (highlighter && !fresh_) {
    const Brightness brightness = dark_ ? Brightness::dark : Brightness::light;
    // A brightness change alters every fill colour, so all blocks are redone; otherwise only those
    // under changed ranges.
    const bool restyled = brightness != highlighter->brightness();
    const QList<anonymize::RunLook> before = highlighter->setLooks(currentLooks(), brightness);
    if (restyled) {
      highlighter->rehighlight();
    } else {
      highlighter->rehighlightChanged(before);
    }
  }
  update();
}

QList<ReviewDecorator::Segment> ReviewDecorator::segments(qreal top, qreal bottom) const {
  QList<Segment> out;
  if (!edit_ || !highlighter_ || !showsAnalysedText()) return out;
  const QPointF offset(edit_->property("leftPadding").toReal(), edit_->property("topPadding").toReal());
  QAbstractTextDocumentLayout* layout = document_->documentLayout();
  // FuzzyHit finds the character nearest the visible top, and max guards a -1 result. Looks ending
  // at or before that block are skipped.
  const int hit = layout->hitTest(QPointF(0, top - offset.y()), Qt::FuzzyHit);
  const qsizetype first = document_->findBlock(std::max(0, hit)).position();
  const QList<anonymize::RunLook>& looks = static_cast<const RunHighlighter*>(highlighter_.data())->looks();
  auto look = std::lower_bound(looks.begin(), looks.end(), first,
                               [](const anonymize::RunLook& r, qsizetype p) { return r.end <= p; });
  for (; look != looks.end(); ++look) {
    if (look->underline == anonymize::Underline::none) continue;
    QTextBlock block = document_->findBlock(int(look->start));
    // Looks are in text order, so once a look's block starts below the visible bottom, no later
    // look is visible.
    if (layout->blockBoundingRect(block).top() + offset.y() > bottom) break;
    for (; block.isValid() && block.position() < look->end; block = block.next()) {
      const QTextLayout* lines = block.layout();
      const QPointF origin = layout->blockBoundingRect(block).topLeft() + offset;
      // Each line the look crosses gets its own segment, so a wrapped value is underlined on every
      // line.
      for (int i = 0; i < lines->lineCount(); ++i) {
        const QTextLine line = lines->lineAt(i);
        const qsizetype lineStart = block.position() + line.textStart();
        const qsizetype from = std::max<qsizetype>(look->start, lineStart);
        const qsizetype to = std::min<qsizetype>(look->end, lineStart + line.textLength());
        if (to <= from) continue;
        // Two pixels below the baseline of that line.
        const qreal y = origin.y() + line.y() + line.ascent() + 2;
        out.append({QPointF(origin.x() + line.cursorToX(int(from - block.position())), y),
                    origin.x() + line.cursorToX(int(to - block.position())), look->underline});
      }
    }
  }
  return out;
}

void ReviewDecorator::paint(QPainter* painter) {
  // The segments are in the edit's coordinates, the painter in this item's.
  painter->translate(0, -y());
  for (const Segment& s : segments(y(), y() + height())) {
    QPen pen(underlineColor_, 1.5, s.style == anonymize::Underline::dotted ? Qt::DotLine : Qt::DashLine);
    // Flat caps end each stroke exactly at the segment's ends instead of extending past them.
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->drawLine(s.from, QPointF(s.toX, s.from.y()));
  }
}

}  // namespace corvane::app
