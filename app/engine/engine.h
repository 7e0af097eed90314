// What the app's own state needs of the engine library: its start-up
// initialisation, the engine's version and the two network functions. The
// real implementation calls the engine library's client; tests give a fake.
// Asynchronous answers complete on the UI thread; failures are values that
// carry the library's Italian message.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/result.h"

namespace corvane::app {

// A newer version offered by the update service.
struct UpdateInfo {
  QString version;
  QString detail;  // shown in parentheses after the version
  QString url;     // download address
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Loads, checks and initialises the engine library; runs once, first.
  virtual QFuture<base::Status> init() = 0;
  // The engine's version text.
  virtual QString coreVersion() = 0;
  // Whether this build of the library has its network functions.
  virtual bool netAvailable() = 0;
  // The newer version, none when the current one is the newest.
  virtual QFuture<base::Result<std::optional<UpdateInfo>>> netCheckUpdate(const QString& currentVersion) = 0;
  // Uploads the events; answers how many the service took.
  virtual QFuture<base::Result<quint32>> netSendEvents(const QStringList& events) = 0;
};

}  // namespace corvane::app
