/*
 * Implements the desktop file dialogs and the address opener. Both dialogs are built on the heap
 * and handed to ask. ask shows each dialog without blocking and returns a future that completes
 * when the user closes it.
 */
#include "platform/desktop_platform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPromise>
#include <QWindow>
#include <memory>

namespace corvane::app {
namespace {

// Shows the dialog without blocking the caller; the future completes with the
// chosen path, or the empty text when the dialog is cancelled.
QFuture<QString> ask(QFileDialog* dialog) {
  // Shared with the finished handler, so the promise outlives this call until the dialog closes.
  auto promise = std::make_shared<QPromise<QString>>();
  QFuture<QString> future = promise->future();
  promise->start();
  // The dialog deletes itself once closed, so no caller has to own it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, promise](int result) {
    promise->addResult(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    promise->finish();
  });
  dialog->winId();  // creates the native window so it can stand over the app's
  // Tied to the window in focus, when there is one, so the dialog stays above it.
  if (QWindow* parent = QGuiApplication::focusWindow()) dialog->windowHandle()->setTransientParent(parent);
  dialog->show();
  return future;
}

}  // namespace

QString nameFilter(const QString& label, const QStringList& extensions) {
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  // The label "Chiave CORVANE" with {"crv"} gives "Chiave CORVANE (*.crv)".
  return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

QFuture<QString> DesktopFileDialogs::openFile(const QString& label, const QStringList& extensions) {
  auto* dialog = new QFileDialog;
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(nameFilter(label, extensions));
  return ask(dialog);
}

QFuture<QString> DesktopFileDialogs::saveFile(const QString& label, const QStringList& extensions,
                                              const QString& suggestedName) {
  auto* dialog = new QFileDialog;
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(nameFilter(label, extensions));
  // Only prefills the name; the user may still change it or cancel.
  dialog->selectFile(suggestedName);
  return ask(dialog);
}

void DesktopUrlOpener::open(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace corvane::app
