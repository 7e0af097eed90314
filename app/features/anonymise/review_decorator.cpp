/*
 * Decorates a Qt Quick text edit with the review's findings in two ways. A syntax highlighter
 * placed on the edit's own QTextDocument formats accepted and medium-confidence runs. A painted
 * overlay draws underlines computed from the document's line layout. Once both the model and the
 * edit are set, a highlighter is attached. After that, model and edit signals either feed the
 * highlighter fresh runs (redraw) or defer a line-height pass (scheduleFormatting, then
 * formatText). redraw hands over runs, and segments draws underlines, only while the edit's text
 * has the length of the model's analysed text, because run positions index that text.
 */
#include "features/anonymise/review_decorator.h"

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

  // Replaces the runs and findings wholesale and reformats every block; an empty run list clears
  // all run formats.
  void setRuns(QList<anonymise::Run> runs, QList<FindingDto> findings, Brightness brightness) {
    runs_ = std::move(runs);
    findings_ = std::move(findings);
    brightness_ = brightness;
    rehighlight();
  }

 protected:
  void highlightBlock(const QString& text) override {
    const qsizetype blockStart = currentBlock().position();
    const qsizetype blockEnd = blockStart + text.size();
    // Runs must be sorted and non-overlapping: lower_bound finds the first run ending after
    // blockStart. Example: a block at 10 with 5 characters gives blockEnd 15, and a run [8,12) is
    // formatted from 0 for 2 characters. The loop stops at the first run starting at or after 15.
    auto run = std::lower_bound(runs_.begin(), runs_.end(), blockStart,
                                [](const anonymise::Run& r, qsizetype p) { return r.end <= p; });
    for (; run != runs_.end() && run->start < blockEnd; ++run) {
      const FindingDto& f = findings_[run->finding];
      QTextCharFormat format;
      if (f.accepted) {
        format.setBackground(entityColor(f.type_code, brightness_));
      } else if (f.confidence == QLatin1StringView("medium")) {
        format.setFontWeight(QFont::DemiBold);
      } else {
        // Unaccepted runs of any other confidence are left without a character format here.
        continue;
      }
      const qsizetype from = std::max(run->start, blockStart);
      const qsizetype to = std::min(run->end, blockEnd);
      if (to > from) setFormat(int(from - blockStart), int(to - from), format);
    }
  }

 private:
  QList<anonymise::Run> runs_;
  QList<FindingDto> findings_;
  Brightness brightness_ = Brightness::light;
};

}  // namespace

ReviewDecorator::ReviewDecorator(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

// The QPointer turns null if the document deleted the highlighter first, and deleting null does
// nothing.
ReviewDecorator::~ReviewDecorator() { delete highlighter_.data(); }

void ReviewDecorator::setModel(AnonymiseModel* model) {
  if (model == model_) return;
  // Dropping every old connection first keeps slots from firing twice after the model is swapped.
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  if (model_) {
    connect(model_, &AnonymiseModel::findingsChanged, this, &ReviewDecorator::redraw);
    connect(model_, &AnonymiseModel::analysedTextChanged, this, &ReviewDecorator::scheduleFormatting);
  }
  emit modelChanged();
  attach();
}

void ReviewDecorator::setTextEdit(QQuickItem* edit) {
  if (edit == edit_) return;
  if (edit_) disconnect(edit_, nullptr, this, nullptr);
  edit_ = edit;
  if (edit_) {
    connect(edit_, SIGNAL(textChanged()), this, SLOT(scheduleFormatting()));
    connect(edit_, SIGNAL(contentSizeChanged()), this, SLOT(update()));
    // Width changes rewrap lines, so underline positions must be recomputed.
    connect(edit_, &QQuickItem::widthChanged, this, [this] { update(); });
  }
  emit textEditChanged();
  attach();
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

// Stops if a highlighter already exists. If the model, the edit or the document is missing, it
// does nothing until the next setter call tries again.
void ReviewDecorator::attach() {
  if (!edit_ || !model_ || highlighter_) return;
  document_ = documentOf(edit_);
  if (!document_) return;
  highlighter_ = new RunHighlighter(document_);
  scheduleFormatting();
}

void ReviewDecorator::scheduleFormatting() {
  // After the edit has taken the model's new text, whichever signal comes first.
  QTimer::singleShot(0, this, &ReviewDecorator::formatText);
}

bool ReviewDecorator::showsAnalysedText() const {
  // characterCount includes the final paragraph separator, so an analysed text "abc" matches a
  // count of 4.
  return document_ && model_ && document_->characterCount() - 1 == model_->analysedText().size();
}

// The redraw follows only when setLineHeight returns true.
void ReviewDecorator::formatText() {
  // Fresh blocks of a new text: spaced, then drawn.
  if (highlighter_ && showsAnalysedText() && setLineHeight(*document_, 160)) redraw();
}

void ReviewDecorator::redraw() {
  if (highlighter_ && model_) {
    // Only a text that is the analysed one carries the findings' positions.
    static_cast<RunHighlighter*>(highlighter_.data())
        ->setRuns(showsAnalysedText() ? model_->runs() : QList<anonymise::Run>{}, model_->findings(),
                  dark_ ? Brightness::dark : Brightness::light);
  }
  // Schedules a repaint of the underline overlay even when no highlighter exists.
  update();
}

QList<ReviewDecorator::Segment> ReviewDecorator::segments() const {
  QList<Segment> out;
  if (!edit_ || !showsAnalysedText()) return out;
  const QList<FindingDto>& findings = model_->findings();
  // Layout coordinates start inside the edit's padding, so the leftPadding and topPadding
  // properties shift them into the edit's coordinates.
  const QPointF offset(edit_->property("leftPadding").toReal(), edit_->property("topPadding").toReal());
  QAbstractTextDocumentLayout* layout = document_->documentLayout();
  for (const anonymise::Run& run : model_->runs()) {
    const anonymise::Underline style = anonymise::underlineOf(findings[run.finding]);
    if (style == anonymise::Underline::none) continue;
    // A run may span several blocks; each block from the one holding run.start up to the last one
    // starting before run.end is visited.
    for (QTextBlock block = document_->findBlock(int(run.start)); block.isValid() && block.position() < run.end;
         block = block.next()) {
      const QTextLayout* lines = block.layout();
      const QPointF origin = layout->blockBoundingRect(block).topLeft() + offset;
      for (int i = 0; i < lines->lineCount(); ++i) {
        const QTextLine line = lines->lineAt(i);
        const qsizetype lineStart = block.position() + line.textStart();
        const qsizetype from = std::max<qsizetype>(run.start, lineStart);
        const qsizetype to = std::min<qsizetype>(run.end, lineStart + line.textLength());
        // Lines the run does not reach are skipped, so a run wrapping across two lines yields two
        // segments.
        if (to <= from) continue;
        // Two pixels below the baseline.
        const qreal y = origin.y() + line.y() + line.ascent() + 2;
        out.append({QPointF(origin.x() + line.cursorToX(int(from - block.position())), y),
                    origin.x() + line.cursorToX(int(to - block.position())), style});
      }
    }
  }
  return out;
}

void ReviewDecorator::paint(QPainter* painter) {
  for (const Segment& s : segments()) {
    QPen pen(underlineColor_, 1.5, s.style == anonymise::Underline::dotted ? Qt::DotLine : Qt::DashLine);
    // Flat caps keep each dash from extending past toX.
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->drawLine(s.from, QPointF(s.toX, s.from.y()));
  }
}

}  // namespace corvane::app
