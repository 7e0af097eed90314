// The settings screen's logic: the defaults of the anonymize screen, linking
// the browser extension by running corvane-host beside the app, the
// statistics switches and queue, and the update check. The values live in
// AppSettings; this keeps only the three result lines of its own actions.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "shell/app_context.h"

namespace corvane::app {

class SettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::app::AppContext* context READ context WRITE setContext NOTIFY changed)
  // The folder where corvane-host is looked for: the program's own.
  Q_PROPERTY(QString hostFolder READ hostFolder WRITE setHostFolder NOTIFY changed)
  Q_PROPERTY(bool hostAvailable READ hostAvailable NOTIFY changed)
  Q_PROPERTY(QString hostSubtitle READ hostSubtitle NOTIFY changed)
  Q_PROPERTY(bool netAvailable READ netAvailable NOTIFY changed)
  Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
  Q_PROPERTY(QString updateUrl READ updateUrl NOTIFY changed)
  Q_PROPERTY(QVariantList modes READ modes CONSTANT)
  Q_PROPERTY(QString modeDescription READ modeDescription NOTIFY changed)
  Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY changed)
  Q_PROPERTY(QString sendSubtitle READ sendSubtitle NOTIFY changed)
  Q_PROPERTY(QString updateSubtitle READ updateSubtitle CONSTANT)
  Q_PROPERTY(QString queueTitle READ queueTitle NOTIFY changed)
  Q_PROPERTY(QStringList eventsNewestFirst READ eventsNewestFirst NOTIFY changed)
  // The queued events newest first, one a line.
  Q_PROPERTY(QString queueText READ queueText NOTIFY changed)
  Q_PROPERTY(bool canSendNow READ canSendNow NOTIFY changed)

 public:
  // How long corvane-host may take to link or unlink before it is stopped.
  static constexpr int kHostTimeoutMs = 30000;

  explicit SettingsModel(QObject* parent = nullptr);

  AppContext* context() const { return context_; }
  void setContext(AppContext* context);
  QString hostFolder() const { return hostFolder_; }
  void setHostFolder(const QString& folder);

  // corvane-host beside the program, or none when it is not there; looked
  // up at every question.
  std::optional<QString> hostPath() const;
  bool hostAvailable() const { return hostPath().has_value(); }
  QString hostSubtitle() const;
  bool netAvailable() const;
  QString hostMessage() const { return hostMessage_.value_or(QString()); }
  QString statusMessage() const { return statusMessage_.value_or(QString()); }
  QString statusTitle() const;
  QString updateUrl() const { return updateUrl_.value_or(QString()); }
  QVariantList modes() const;
  QString modeDescription() const;
  QString sendTitle() const;
  QString sendSubtitle() const;
  QString updateSubtitle() const;
  QString queueTitle() const;
  QStringList eventsNewestFirst() const;
  QString queueText() const { return eventsNewestFirst().join(QLatin1Char('\n')); }
  bool canSendNow() const;

  // "Collega" and "Scollega": runs corvane-host with --registra or
  // --deregistra (no shell); only its exit code decides.
  Q_INVOKABLE void link() { host(QStringLiteral("--registra")); }
  Q_INVOKABLE void unlink() { host(QStringLiteral("--deregistra")); }
  Q_INVOKABLE void checkUpdate();
  Q_INVOKABLE void sendNow();
  // Opens the address in the browser only when it lies under the site.
  Q_INVOKABLE bool openUrl(const QString& address);

 signals:
  void changed();
  // The run of corvane-host ended and hostMessage holds its result.
  void hostFinished();
  // An online action ended and statusMessage holds its result.
  void onlineFinished();

 private:
  void host(const QString& flag);
  template <class T, class Describe>
  void online(QFuture<base::Result<T>> action, Describe describe);
  AppSettings* settings() const { return context_ ? context_->settings() : nullptr; }

  QPointer<AppContext> context_;
  QString hostFolder_;
  std::optional<QString> hostMessage_;
  std::optional<QString> statusMessage_;
  std::optional<QString> updateUrl_;
};

}  // namespace corvane::app
