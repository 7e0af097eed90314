// The desktop implementations of the platform seams: Qt Widgets' file dialogs
// (which preset a save name and filter without regard to case) and the
// system's handler for web addresses.
#pragma once

#include "platform/platform_bridge.h"

namespace corvane::app {

class DesktopFileDialogs : public FileDialogs {
 public:
  QFuture<QString> openFile(const QString& label, const QStringList& extensions) override;
  QFuture<QString> saveFile(const QString& label, const QStringList& extensions,
                            const QString& suggestedName) override;
};

class DesktopUrlOpener : public UrlOpener {
 public:
  // Hands the address to the system's browser; no shell is involved.
  void open(const QUrl& url) override;
};

// The filter line of a file dialog: "Documenti (*.pdf *.docx)".
QString nameFilter(const QString& label, const QStringList& extensions);

}  // namespace corvane::app
