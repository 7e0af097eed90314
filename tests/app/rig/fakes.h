// Stand-ins for the app's seams: an engine whose answers a test scripts, file
// dialogs that answer from a list, a browser that only records, and a
// temporary preferences folder.
#pragma once

#include <QList>
#include <QPromise>
#include <QTemporaryDir>
#include <QUrl>
#include <deque>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "platform/platform_bridge.h"

namespace corvane::app::testing {

// Points the user's preferences at a fresh temporary folder (XDG_CONFIG_HOME
// and QSettings' own path) for as long as it lives.
class TemporaryConfig {
 public:
  TemporaryConfig();
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

class FakeEngine : public Engine {
 public:
  QFuture<base::Status> init() override;
  QString coreVersion() override { return version; }
  bool netAvailable() override { return network; }
  QFuture<base::Result<std::optional<UpdateInfo>>> netCheckUpdate(const QString& currentVersion) override;
  QFuture<base::Result<quint32>> netSendEvents(const QStringList& events) override;

  // Completes the oldest upload held back by `deferSends`.
  void finishSend(base::Result<quint32> answer);

  // The script.
  base::Status initStatus;
  bool network = true;
  QString version = QStringLiteral("0.1.0");
  base::Result<std::optional<UpdateInfo>> updateAnswer = std::optional<UpdateInfo>{};
  base::Result<quint32> sendAnswer = 0u;  // 0 means: as many as were sent
  bool deferSends = false;

  // What the app asked.
  int initCalls = 0;
  QStringList updateChecks;           // the current version of each check
  std::vector<QStringList> sent;      // each upload's events

 private:
  std::deque<std::unique_ptr<QPromise<base::Result<quint32>>>> heldSends_;
};

// Open and save dialogs that answer from their lists in order (the empty
// text cancels; an exhausted list cancels too) and record each request.
class ScriptedFileDialogs : public FileDialogs {
 public:
  struct Request {
    QString label;
    QStringList extensions;
    QString suggestedName;
  };

  QFuture<QString> openFile(const QString& label, const QStringList& extensions) override;
  QFuture<QString> saveFile(const QString& label, const QStringList& extensions,
                            const QString& suggestedName) override;

  QStringList openAnswers;
  QStringList saveAnswers;
  std::vector<Request> opens;
  std::vector<Request> saves;
};

class RecordingUrlOpener : public UrlOpener {
 public:
  void open(const QUrl& url) override { opened << url; }
  QList<QUrl> opened;
};

}  // namespace corvane::app::testing
