/*
 * Backs the settings screen. It reads AppSettings and repeats that object's changed signal as its
 * own, runs corvane-host from hostFolder_ to link or unlink the browser, and starts the online
 * actions. Each run of corvane-host and each online action stores one result line, hostMessage_ or
 * statusMessage_, then emits changed and its own finished signal. With no context set, the getters
 * return empty or default values.
 */
#include "features/settings/settings_model.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>

#include "state/anonymization_mode.h"

namespace corvane::app {
namespace {

const char* const kHostProgram = "corvane-host";

QString failure(const QString& why) { return QStringLiteral("Operazione non riuscita: ") + why; }

}  // namespace

SettingsModel::SettingsModel(QObject* parent)
    : QObject(parent), hostFolder_(QCoreApplication::applicationDirPath()) {}

void SettingsModel::setContext(AppContext* context) {
  if (context_ == context) return;
  // Runs before context_ changes, while settings() still names the old object, so that object's
  // changes stop reaching this one; the new one is connected afterwards.
  if (settings()) disconnect(settings(), nullptr, this, nullptr);
  context_ = context;
  if (settings()) connect(settings(), &AppSettings::changed, this, &SettingsModel::changed);
  emit changed();
}

void SettingsModel::setHostFolder(const QString& folder) {
  if (hostFolder_ == folder) return;
  hostFolder_ = folder;
  emit changed();
}

std::optional<QString> SettingsModel::hostPath() const {
  // Built on every call: a folder /opt/app gives /opt/app/corvane-host. A missing file, or a
  // directory of that name, yields none.
  const QFileInfo file(hostFolder_ + QLatin1Char('/') + QLatin1StringView(kHostProgram));
  if (!file.isFile()) return std::nullopt;
  return file.absoluteFilePath();
}

QString SettingsModel::hostSubtitle() const {
  return hostMessage_.value_or(QStringLiteral(
      "L'estensione CORVANE passa a questa app PDF e immagini da anonimizzare, solo su questo computer."));
}

bool SettingsModel::netAvailable() const { return context_ && context_->engine().netAvailable(); }

QString SettingsModel::statusTitle() const {
  return statusMessage_.value_or(QStringLiteral("Nessun controllo eseguito in questa sessione."));
}

QVariantList SettingsModel::modes() const {
  QVariantList out;
  // One map per mode, with the keys code, label and description, in the order of
  // kAnonymizationModes.
  for (AnonymizationMode mode : kAnonymizationModes) {
    out << QVariantMap{{"code", modeCode(mode)}, {"label", modeLabel(mode)}, {"description", corvane::app::modeDescription(mode)}};
  }
  return out;
}

QString SettingsModel::modeDescription() const {
  return settings() ? corvane::app::modeDescription(settings()->defaultMode()) : QString();
}

QString SettingsModel::sendTitle() const {
  return QStringLiteral("Invia le statistiche a ") + (context_ ? context_->siteName() : QString());
}

QString SettingsModel::sendSubtitle() const {
  QString text = QStringLiteral(
      "Al massimo una volta al giorno, solo gli eventi elencati sotto. Il server conserva solo totali giornalieri, "
      "senza indirizzo IP.");
  const QString last = settings() ? settings()->lastSent() : QString();
  if (!last.isEmpty()) text += QStringLiteral(" Ultimo invio: ") + last + QLatin1Char('.');
  return text;
}

QString SettingsModel::updateSubtitle() const {
  return QStringLiteral("Legge solo l'elenco delle versioni su ") + QStringLiteral(CORVANE_SERVICE_HOST) +
         QStringLiteral(". Il download resta una tua scelta, dal sito.");
}

QString SettingsModel::queueTitle() const {
  return QStringLiteral("Cosa verrebbe inviato (") + QString::number(settings() ? settings()->queuedEvents().size() : 0) +
         QStringLiteral(" eventi)");
}

QStringList SettingsModel::eventsNewestFirst() const {
  QStringList events = settings() ? settings()->queuedEvents() : QStringList();
  // The queue reversed, so its last entry comes first.
  std::reverse(events.begin(), events.end());
  return events;
}

bool SettingsModel::canSendNow() const {
  return settings() && settings()->telemetrySend() && !settings()->queuedEvents().isEmpty();
}

void SettingsModel::host(const QString& flag) {
  const std::optional<QString> path = hostPath();
  if (!path) return;
  // An argument list and no shell: nothing of the path is ever interpreted.
  auto* process = new QProcess(this);
  process->setProgram(*path);
  process->setArguments({flag});
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  // A child of the process, so deleting the process deletes the timer too.
  auto* timeout = new QTimer(process);
  timeout->setSingleShot(true);
  // The shared end of every outcome. It stops the timer, cuts the process's connections to this
  // object so no later signal reports a second time, and deletes the process once control returns
  // to the event loop.
  const auto finish = [this, process, timeout](QString message) {
    timeout->stop();
    process->disconnect(this);
    process->deleteLater();
    hostMessage_ = std::move(message);
    emit changed();
    emit hostFinished();
  };
  connect(process, &QProcess::finished, this, [process, flag, finish](int code, QProcess::ExitStatus status) {
    const QString errors = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    if (status != QProcess::NormalExit) {
      finish(failure(QStringLiteral("corvane-host si è interrotto.")));
    } else if (code != 0) {
      // A non-zero exit shows corvane-host's own trimmed standard error after the failure prefix.
      finish(failure(errors));
    } else {
      finish(flag == QStringLiteral("--registra") ? QStringLiteral("Browser collegati: riavvia il browser se era aperto.")
                                                  : QStringLiteral("Collegamento rimosso."));
    }
  });
  connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
    // Only a failed start is handled here, because finished never comes in that case; a crash
    // arrives through finished with a crash status.
    if (error == QProcess::FailedToStart) finish(failure(QStringLiteral("impossibile avviare corvane-host.")));
  });
  connect(timeout, &QTimer::timeout, this, [this, process, finish] {
    // Disconnects first, so the finished signal that the kill provokes does not call finish again.
    // It then waits up to one second for the process to end before deleting it.
    process->disconnect(this);
    process->kill();
    process->waitForFinished(1000);
    finish(failure(QStringLiteral("corvane-host non ha risposto.")));
  });
  timeout->start(kHostTimeoutMs);
  process->start();
}

template <class T, class Describe>
void SettingsModel::online(QFuture<base::Result<T>> action, Describe describe) {
  // Dereferences context_ without a check: each caller returns early when settings() is null, and
  // that covers a null context. The connecting line shows until the answer arrives.
  statusMessage_ = QStringLiteral("Connessione a ") + context_->siteName() + QStringLiteral("…");
  emit changed();
  action.then(this, [this, describe](base::Result<T> answer) {
    statusMessage_ = answer ? describe(*answer) : failure(QString::fromStdString(answer.error()));
    emit changed();
    emit onlineFinished();
  });
}

void SettingsModel::checkUpdate() {
  if (!settings()) return;
  online(settings()->checkForUpdate(), [this](const std::optional<UpdateInfo>& update) {
    // Set only on a successful answer; a failed check leaves the previous address in place.
    updateUrl_ = update ? std::optional<QString>(update->url) : std::nullopt;
    if (!update) return QStringLiteral("CORVANE è aggiornato.");
    return QStringLiteral("Disponibile la versione ") + update->version + QStringLiteral(" (") + update->detail +
           QStringLiteral("). Scaricala dal sito e verifica lo SHA-256.");
  });
}

void SettingsModel::sendNow() {
  if (!settings()) return;
  online(settings()->sendEventsNow(), [](quint32 sent) {
    return QStringLiteral("Statistiche inviate: ") + QString::number(sent) + QStringLiteral(" eventi.");
  });
}

bool SettingsModel::openUrl(const QString& address) { return context_ && context_->platform().openUrl(address); }

}  // namespace corvane::app
