/*
 * Keeps preferences in the platform's native per-user QSettings store, syncing each change at
 * once, and manages the statistics queue: queueEvents appends and trims, maybeSendEvents limits
 * the upload to once per local day, and sendEventsNow uploads a snapshot and then keeps only the
 * events that arrived meanwhile, counted by appended_.
 */
#include "state/app_settings.h"

#include <QtDebug>

namespace corvane::app {
namespace {

constexpr const char* kOnboardingDone = "onboarding_done";
constexpr const char* kTelemetry = "telemetry";
constexpr const char* kTelemetrySend = "telemetry_send";
constexpr const char* kUpdateCheck = "update_check";
constexpr const char* kEvents = "events";
constexpr const char* kLastSent = "telemetry_last_sent";
constexpr const char* kMode = "mode";
constexpr const char* kPdfOutput = "pdf_output";

}  // namespace

AppSettings::AppSettings(Engine& engine, Clock today, QObject* parent)
    : QObject(parent),
      engine_(engine),
      today_(std::move(today)),
      store_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"), QStringLiteral("Corvane")) {}

bool AppSettings::storedBool(const char* key, bool absent) const { return store_.value(key, absent).toBool(); }

void AppSettings::write(const char* key, const QVariant& value) {
  store_.setValue(key, value);
  // A failed sync only logs a warning; the caller still emits changed.
  store_.sync();
  if (store_.status() != QSettings::NoError) qWarning("Impossibile salvare le preferenze in %s", qPrintable(store_.fileName()));
}

void AppSettings::remove(const char* key) {
  store_.remove(key);
  store_.sync();
}

QString AppSettings::today() const { return today_().toString(Qt::ISODate); }

bool AppSettings::onboardingDone() const { return storedBool(kOnboardingDone, false); }

void AppSettings::setOnboardingDone() {
  write(kOnboardingDone, true);
  emit changed();
}

// Statistics collection is on until the user turns it off, while sending and the update check
// start off.
bool AppSettings::telemetryEnabled() const { return storedBool(kTelemetry, true); }

void AppSettings::setTelemetryEnabled(bool on) {
  write(kTelemetry, on);
  if (!on) remove(kEvents);
  emit changed();
}

bool AppSettings::telemetrySend() const { return engine_.netAvailable() && storedBool(kTelemetrySend, false); }

void AppSettings::setTelemetrySend(bool on) {
  write(kTelemetrySend, on);
  emit changed();
  // changed is emitted before telemetry is forced on, so listeners may see two emissions.
  if (on) setTelemetryEnabled(true);
}

bool AppSettings::updateCheck() const { return engine_.netAvailable() && storedBool(kUpdateCheck, false); }

void AppSettings::setUpdateCheck(bool on) {
  write(kUpdateCheck, on);
  emit changed();
}

QStringList AppSettings::queuedEvents() const { return store_.value(kEvents).toStringList(); }

QString AppSettings::lastSent() const { return store_.value(kLastSent).toString(); }

AnonymizationMode AppSettings::defaultMode() const { return modeFromCode(store_.value(kMode).toString()); }

void AppSettings::setDefaultMode(AnonymizationMode mode) {
  write(kMode, modeCode(mode));
  emit changed();
}

QString AppSettings::pdfOutput() const { return store_.value(kPdfOutput, QStringLiteral("docx")).toString(); }

void AppSettings::setPdfOutput(const QString& choice) {
  write(kPdfOutput, choice);
  emit changed();
}

QFuture<void> AppSettings::queueEvents(const QStringList& events) {
  if (!storedBool(kTelemetry, true)) return QtFuture::makeReadyFuture();
  QStringList queue = queuedEvents() + events;
  // Keeps the newest entries: 498 queued plus 5 new make 503, and mid(3) drops the three oldest.
  if (queue.size() > kMaxQueuedEvents) queue = queue.mid(queue.size() - kMaxQueuedEvents);
  write(kEvents, queue);
  // Counts every event handed in, trimmed ones included, so sendEventsNow can tell how many came
  // after its snapshot.
  appended_ += static_cast<quint64>(events.size());
  emit changed();
  return maybeSendEvents();
}

QFuture<void> AppSettings::maybeSendEvents() {
  // lastSent equals today after a successful send, so later calls return a ready future until the
  // date changes.
  if (!telemetrySend() || queuedEvents().isEmpty() || lastSent() == today()) return QtFuture::makeReadyFuture();
  return sendEventsNow().then(this, [](const base::Result<quint32>&) {});
}

QFuture<base::Result<quint32>> AppSettings::sendEventsNow() {
  const QStringList queue = queuedEvents();
  if (queue.isEmpty()) return QtFuture::makeReadyFuture(base::Result<quint32>(0u));
  const quint64 mark = appended_;
  return engine_.netSendEvents(queue).then(this, [this, mark](base::Result<quint32> sent) {
    // A failed upload returns before touching the queue or lastSent, so every event is tried again
    // next time.
    if (!sent) return sent;
    // What was appended meanwhile stands at the end of the queue.
    const QStringList now = queuedEvents();
    // Example: 10 events are uploaded and 3 arrive meanwhile; now holds 13, later is 3, and only
    // those last 3 stay. The cap covers a queue shorter than the count after trimming or clearing.
    const qsizetype later = std::min<qsizetype>(now.size(), static_cast<qsizetype>(appended_ - mark));
    if (later > 0) {
      write(kEvents, now.mid(now.size() - later));
    } else {
      remove(kEvents);
    }
    write(kLastSent, today());
    emit changed();
    return sent;
  });
}

void AppSettings::clearEvents() {
  remove(kEvents);
  emit changed();
}

QFuture<base::Result<std::optional<UpdateInfo>>> AppSettings::checkForUpdate() {
  return engine_.netCheckUpdate(engine_.coreVersion());
}

}  // namespace corvane::app
