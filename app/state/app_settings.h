// The app's lasting preferences (defaults of the anonymize screen, statistics
// and update switches, the onboarding flag), the local queue of anonymous
// statistics events with its once-a-day upload, and the update check. Every
// change is written to the user's preferences store and then announced by
// `changed`.
#pragma once

#include <QDate>
#include <QFuture>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "base/result.h"
#include "engine/engine.h"
#include "state/anonymization_mode.h"

namespace corvane::app {

class AppSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("provided by AppContext")
  Q_PROPERTY(bool onboardingDone READ onboardingDone NOTIFY changed)
  Q_PROPERTY(bool telemetryEnabled READ telemetryEnabled WRITE setTelemetryEnabled NOTIFY changed)
  Q_PROPERTY(bool telemetrySend READ telemetrySend WRITE setTelemetrySend NOTIFY changed)
  Q_PROPERTY(bool updateCheck READ updateCheck WRITE setUpdateCheck NOTIFY changed)
  Q_PROPERTY(QStringList queuedEvents READ queuedEvents NOTIFY changed)
  Q_PROPERTY(QString lastSent READ lastSent NOTIFY changed)
  Q_PROPERTY(QString defaultMode READ defaultModeCode WRITE setDefaultModeCode NOTIFY changed)
  Q_PROPERTY(QString pdfOutput READ pdfOutput WRITE setPdfOutput NOTIFY changed)

 public:
  // At most this many events wait in the queue; the oldest go first.
  static constexpr int kMaxQueuedEvents = 500;

  using Clock = std::function<QDate()>;
  // Opens the user's preferences store. `today` gives the local date (tests
  // move it).
  explicit AppSettings(Engine& engine, Clock today = &QDate::currentDate, QObject* parent = nullptr);

  bool onboardingDone() const;
  // Stores true; the flag is never set back.
  Q_INVOKABLE void setOnboardingDone();

  bool telemetryEnabled() const;
  // Switching it off also empties the queue.
  void setTelemetryEnabled(bool on);
  // Reads false whenever the library has no network functions.
  bool telemetrySend() const;
  // Switching it on also switches telemetryEnabled on.
  void setTelemetrySend(bool on);
  // Reads false whenever the library has no network functions.
  bool updateCheck() const;
  void setUpdateCheck(bool on);

  QStringList queuedEvents() const;
  // The local date (YYYY-MM-DD) of the last successful upload, or empty.
  QString lastSent() const;

  AnonymizationMode defaultMode() const;
  void setDefaultMode(AnonymizationMode mode);
  QString defaultModeCode() const { return modeCode(defaultMode()); }
  void setDefaultModeCode(const QString& code) { setDefaultMode(modeFromCode(code)); }

  // "docx", "redacted" or "txt", read back as stored.
  QString pdfOutput() const;
  void setPdfOutput(const QString& choice);

  // Appends events (nothing while statistics are off), keeps the newest 500,
  // then runs the daily upload.
  QFuture<void> queueEvents(const QStringList& events);
  // The daily upload: only when sending is on, the queue holds something and
  // nothing was sent today. Never fails; a failed upload keeps the queue.
  QFuture<void> maybeSendEvents();
  // Uploads the whole queue now; answers how many events the service took.
  // Events queued while the upload runs stay for the next one.
  QFuture<base::Result<quint32>> sendEventsNow();
  Q_INVOKABLE void clearEvents();
  // Asks the update service with the engine's version.
  QFuture<base::Result<std::optional<UpdateInfo>>> checkForUpdate();

 signals:
  void changed();

 private:
  bool storedBool(const char* key, bool absent) const;
  void write(const char* key, const QVariant& value);
  void remove(const char* key);
  QString today() const;

  Engine& engine_;
  Clock today_;
  mutable QSettings store_;
  quint64 appended_ = 0;  // events ever appended, to tell apart those queued during an upload
};

}  // namespace corvane::app
