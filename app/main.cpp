// The desktop app's entry: the engine library first, then either the
// command-line self-test (--autodiagnosi=PATH, no display needed) or the
// preferences and the window.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <cstring>

#include "base/core_dump.h"
#include "bridge/engine_bridge.h"
#include "diagnostics/autodiagnosi.h"
#include "engine/library_engine.h"
#include "platform/desktop_platform.h"
#include "shell/app_context.h"
#include "shell/startup.h"
#include "state/app_settings.h"

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane::app;

namespace {

bool asksForSelfTest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--autodiagnosi=", 15) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: passphrases, mappings and originals must
  // not reach a crash dump.
  if (const corvane::base::Status kept = corvane::base::keep_out_of_core_dumps(); !kept) {
    std::fprintf(stderr, "CORVANE non può avviarsi: %s\n", kept.error().c_str());
    return 1;
  }
  // The OCR runtime inside the engine library reports to its vendor unless
  // this is set before it starts. Changing the environment races with any
  // thread reading it, and Qt starts threads: it is set here, first.
  qputenv("ORT_DISABLE_TELEMETRY", "1");
  // The self-test draws its scan and talks to the engine only: it must run
  // where no display exists, so the platform is chosen before Qt starts.
  if (asksForSelfTest(argc, argv)) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  corvane::bridge::EngineBridge bridge;
  LibraryEngine engine(bridge);
  const corvane::base::Status started = waitFor(engine.init());
  if (!started) {
    std::fprintf(stderr, "CORVANE non può avviarsi: %s\n", started.error().c_str());
    return 1;
  }
  if (const std::optional<QString> path = autodiagnosisPath(QCoreApplication::arguments())) {
    return runAutodiagnosis(engine, *path);
  }

  if (!prepareUi(app)) return 1;
  AppSettings settings(engine);
  DesktopFileDialogs dialogs;
  DesktopUrlOpener opener;
  PlatformBridge platform(dialogs, opener, QStringLiteral(CORVANE_SITE_URL));
  AppContext context(engine, settings, platform, QStringLiteral(CORVANE_SITE_NAME));
  QQmlApplicationEngine qml;
  if (!loadRootWindow(qml, context)) return 1;
  return app.exec();
}
