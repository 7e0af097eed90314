/*
 * Publishes one AppContext on a QML engine as a dynamic property, which the QML singleton factory
 * reads back; install must run before any QML that uses AppContext is loaded.
 */
#include "shell/app_context.h"

#include <QQmlEngine>

namespace corvane::app {
namespace {

constexpr const char* kEngineProperty = "corvaneAppContext";

}  // namespace

// shell_ gets inbox_ and siteName_, which are declared before it and so already built; reordering
// these members would hand it unbuilt objects.
AppContext::AppContext(Engine& engine, AppSettings& settings, PlatformBridge& platform, QString siteName,
                       QObject* parent)
    : QObject(parent),
      engine_(engine),
      settings_(settings),
      platform_(platform),
      siteName_(std::move(siteName)),
      shell_(settings, platform, inbox_, siteName_) {}

void AppContext::install(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

AppContext* AppContext::create(QQmlEngine* qml, QJSEngine*) {
  auto* context = qobject_cast<AppContext*>(qml->property(kEngineProperty).value<QObject*>());
  if (!context) qFatal("AppContext used before it was installed on the QML engine");
  // Keeps the QML engine from deleting the singleton, which C++ owns.
  QJSEngine::setObjectOwnership(context, QJSEngine::CppOwnership);
  return context;
}

}  // namespace corvane::app
