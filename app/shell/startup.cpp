/*
 * Prepares the Qt Quick interface in Italian with the Material style and the icon font, then
 * installs the AppContext on the engine and loads the main QML window.
 */
#include "shell/startup.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>
#include <cstdio>

#include "shell/app_context.h"

namespace corvane::app {
namespace {

// Qt's Italian texts from Qt's own folder, or from "translations" beside the
// executable in an installed copy.
bool installTranslations(QCoreApplication& app) {
  // Parented to the application, so an installed translator lives as long as the application does;
  // a translator that loads from no folder is deleted below.
  auto* translator = new QTranslator(&app);
  const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                            QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
  for (const QString& folder : folders) {
    // Looks for the Italian qtbase catalogue in each folder in turn; the first one that loads is
    // installed.
    if (translator->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder)) {
      return QCoreApplication::installTranslator(translator);
    }
  }
  delete translator;
  return false;
}

}  // namespace

bool prepareUi(QCoreApplication& app) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
  bool ok = true;
  // Both checks always run, so a single start reports every missing piece before answering false.
  if (!installTranslations(app)) {
    std::fputs("Testi italiani di Qt (qtbase_it.qm) non trovati.\n", stderr);
    ok = false;
  }
  if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")) < 0) {
    std::fputs("Carattere delle icone non trovato.\n", stderr);
    ok = false;
  }
  return ok;
}

QQuickWindow* loadRootWindow(QQmlApplicationEngine& engine, AppContext& context) {
  // Installed before load, because QML that creates the AppContext singleton otherwise reaches
  // qFatal.
  context.install(engine);
  engine.addImportPath(QStringLiteral("qrc:/"));  // where the module's qmldir lies
  engine.setUiLanguage(QStringLiteral("it"));
  engine.load(QUrl(QStringLiteral("qrc:/Corvane/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) return nullptr;
  // Null also when the root object is not a window.
  return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

}  // namespace corvane::app
