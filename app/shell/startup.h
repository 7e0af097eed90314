// What main and the tests share to bring up the user interface: the style,
// the language and the fonts, and the loading of the root window.
#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <type_traits>

class QCoreApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace corvane::app {

class AppContext;

// The family of the bundled icon font.
inline constexpr const char* kIconFontFamily = "Material Icons";

// Material style, the Italian locale with Qt's own Italian texts for its
// dialogs, and the bundled icon font. Call once the application object
// exists and before any QML is loaded. Answers false, after saying why on
// standard error, when Qt's Italian texts or the icon font are missing.
bool prepareUi(QCoreApplication& app);

// Installs `context` on the engine and loads the root window; null (with
// the engine's errors on standard error) when it does not load.
QQuickWindow* loadRootWindow(QQmlApplicationEngine& engine, AppContext& context);

// Waits for a future whose continuation completes on this thread, running
// the event loop meanwhile (before the application's own loop starts).
template <class T>
T waitFor(QFuture<T> future) {
  if (!future.isFinished()) {
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
  }
  if constexpr (!std::is_void_v<T>) return future.result();
}

}  // namespace corvane::app
