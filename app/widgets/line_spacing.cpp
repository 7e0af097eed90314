/*
 * Keeps a TextEdit's document at a proportional line height. Setting the edit or the percent
 * applies it at once. Each textChanged from the edit applies it again through a queued connection,
 * so it runs after the new text is in place. setLineHeight merges a format only when some block
 * differs, so a document that already matches is not modified.
 */
#include "widgets/line_spacing.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace corvane::app {

bool setLineHeight(QTextDocument& document, int percent) {
  bool differs = false;
  // The loop stops at the first block whose line height differs.
  for (QTextBlock block = document.begin(); block.isValid() && !differs; block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    differs = format.lineHeightType() != QTextBlockFormat::ProportionalHeight || format.lineHeight() != percent;
  }
  if (!differs) return false;
  QTextCursor cursor(&document);
  cursor.select(QTextCursor::Document);
  QTextBlockFormat spacing;
  spacing.setLineHeight(percent, QTextBlockFormat::ProportionalHeight);
  // Merging changes only the line height and leaves the blocks' other format properties as they
  // are.
  cursor.mergeBlockFormat(spacing);
  return true;
}

QTextDocument* documentOf(QQuickItem* textEdit) {
  if (!textEdit) return nullptr;
  auto* document = textEdit->property("textDocument").value<QQuickTextDocument*>();
  return document ? document->textDocument() : nullptr;
}

void LineSpacing::setTextEdit(QQuickItem* edit) {
  if (edit == edit_) return;
  // Drops the old edit's connection, so its text changes no longer reapply the height.
  if (edit_) disconnect(edit_, nullptr, this, nullptr);
  edit_ = edit;
  // After the edit has laid out its new text.
  if (edit_) connect(edit_, SIGNAL(textChanged()), this, SLOT(apply()), Qt::QueuedConnection);
  emit changed();
  apply();
}

void LineSpacing::setPercent(int percent) {
  if (percent == percent_) return;
  percent_ = percent;
  emit changed();
  apply();
}

void LineSpacing::apply() {
  if (QTextDocument* document = documentOf(edit_)) setLineHeight(*document, percent_);
}

}  // namespace corvane::app
