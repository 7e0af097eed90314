// The app's only door to the operating system's file dialogs and to the web
// browser, and the inbox of items handed to the app from outside. The desktop
// runner hands over no items: the inbox stays empty unless a test fills it.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "base/result.h"

namespace corvane::app {

// One item handed to the app: a text (no bytes) or a file (bytes and name).
struct SharedItem {
  std::optional<QString> text;
  std::optional<QString> name;
  std::optional<QByteArray> bytes;
  bool returnText = false;  // the sender wants the processed text back
};

// Holds the pending handed-over item until the anonymize screen takes it.
class SharedInbox : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const std::optional<SharedItem>& item() const { return item_; }
  void setItem(std::optional<SharedItem> item);
  // The pending item, leaving the inbox empty.
  std::optional<SharedItem> take();
 signals:
  void itemChanged();

 private:
  std::optional<SharedItem> item_;
};

// A file the user chose in the open dialog.
struct PickedFile {
  QString name;  // without its folder
  QString path;
  // Its content; a failed read carries the system's message.
  base::Result<QByteArray> bytes() const;
};

// The system's file dialogs, each with one file-type filter (a label and its
// extensions). They answer the chosen path, or the empty text when cancelled.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual QFuture<QString> openFile(const QString& label, const QStringList& extensions) = 0;
  virtual QFuture<QString> saveFile(const QString& label, const QStringList& extensions,
                                    const QString& suggestedName) = 0;
};

// Shows an address in the user's web browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const QUrl& url) = 0;
};

class PlatformBridge : public QObject {
  Q_OBJECT
 public:
  // `siteUrl`: the maker's site, an https address ending with a slash; only
  // addresses under it are opened.
  PlatformBridge(FileDialogs& dialogs, UrlOpener& opener, QString siteUrl, QObject* parent = nullptr);

  // The open dialog with one filter; none when the user cancels.
  QFuture<std::optional<PickedFile>> pickFile(const QStringList& extensions, const QString& label);
  // The save dialog with the filter of the extension (label in capitals) and
  // the suggested name, then the bytes written there (replacing a file of that
  // name, never leaving a partial one); false when the user cancels.
  QFuture<base::Result<bool>> saveBytes(const QByteArray& bytes, const QString& extension,
                                        const QString& suggestedName);
  // The MIME type of an extension, compared lower-cased.
  static QString mimeFor(QStringView extension);
  // Opens the address in the browser when it lies under the site; answers
  // whether it did.
  bool openUrl(const QString& address);

  // Hands the processed text back to the sender of an item; no sender on the
  // desktop, so nothing happens.
  void returnProcessedText(const QString& text);
  // The item the app was started with: none on the desktop.
  std::optional<SharedItem> takeInitialItem() const { return std::nullopt; }
  // Whether the runner asks for a self-test at start: never on the desktop.
  bool autodiagnosisRequested() const { return false; }

 signals:
  // An item handed to the running app.
  void sharedItem(const corvane::app::SharedItem& item);

 private:
  FileDialogs& dialogs_;
  UrlOpener& opener_;
  QString siteUrl_;
};

// Writes the bytes to the path through a temporary file renamed into place.
base::Status writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace corvane::app
