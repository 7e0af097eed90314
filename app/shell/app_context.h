// Everything the views reach: the preferences, the platform bridge, the
// inbox of handed-over items, the theme, the shell and the passphrase dialog.
// One per QML engine; QML sees it as the singleton AppContext, and C++
// view-models created in QML take it as a property to reach the engine.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "engine/engine.h"
#include "platform/platform_bridge.h"
#include "shell/shell_model.h"
#include "state/app_settings.h"
#include "theme/theme.h"
#include "widgets/passphrase_prompt.h"

class QJSEngine;
class QQmlEngine;

namespace corvane::app {

class AppContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(corvane::app::AppSettings* settings READ settings CONSTANT)
  Q_PROPERTY(corvane::app::Theme* theme READ theme CONSTANT)
  Q_PROPERTY(corvane::app::ShellModel* shell READ shell CONSTANT)
  Q_PROPERTY(corvane::app::PassphrasePrompt* passphrase READ passphrase CONSTANT)
  Q_PROPERTY(QString siteName READ siteName CONSTANT)

 public:
  AppContext(Engine& engine, AppSettings& settings, PlatformBridge& platform, QString siteName,
             QObject* parent = nullptr);

  // Makes this the AppContext that QML code in `engine` sees.
  void install(QQmlEngine& engine);
  // Called by QML for the singleton: the context installed on that engine.
  static AppContext* create(QQmlEngine* qml, QJSEngine* js);

  Engine& engine() { return engine_; }
  AppSettings* settings() { return &settings_; }
  PlatformBridge& platform() { return platform_; }
  SharedInbox& inbox() { return inbox_; }
  Theme* theme() { return &theme_; }
  ShellModel* shell() { return &shell_; }
  PassphrasePrompt* passphrase() { return &passphrase_; }
  QString siteName() const { return siteName_; }

 private:
  Engine& engine_;
  AppSettings& settings_;
  PlatformBridge& platform_;
  QString siteName_;
  SharedInbox inbox_;
  Theme theme_;
  ShellModel shell_;
  PassphrasePrompt passphrase_;
};

}  // namespace corvane::app
