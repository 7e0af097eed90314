// The navigation shell's state: the selected destination, the onboarding shown
// until the user acknowledges it, the statistics upload and update check at
// start, the items handed to the app, and the snack bar at the window's foot.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "platform/platform_bridge.h"
#include "state/app_settings.h"

namespace corvane::app {

class ShellModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("provided by AppContext")
  Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY changed)

 public:
  // The destinations in the order of the navigation controls.
  enum Destination { anonymize = 0, restore = 1, settings = 2, information = 3 };
  Q_ENUM(Destination)

  // How long the update notice stays, in milliseconds.
  static constexpr int kUpdateSnackMs = 10000;

  ShellModel(AppSettings& settings, PlatformBridge& platform, SharedInbox& inbox, QString siteName,
             QObject* parent = nullptr);

  int currentIndex() const { return currentIndex_; }
  void setCurrentIndex(int index);

  // The shell's start, once its view exists: the item the app was started
  // with, the stream of later items, and the online tasks (not awaited).
  Q_INVOKABLE void start();
  // Whether the onboarding is still to be shown.
  Q_INVOKABLE bool onboardingPending() const { return !settings_.onboardingDone(); }
  // The onboarding's button: never shown again.
  Q_INVOKABLE void acknowledgeOnboarding() { settings_.setOnboardingDone(); }
  // Shows a transient message at the foot of the window.
  Q_INVOKABLE void snack(const QString& text, int milliseconds = 4000) { emit snackRequested(text, milliseconds); }

  // An item handed to the app goes to the anonymize screen.
  void receive(const SharedItem& item);
  // The daily statistics upload, then the update check when the user wants
  // it; failures stay silent. Completes when both are done.
  QFuture<void> onlineAtStartup();

 signals:
  void changed();
  void snackRequested(const QString& text, int milliseconds);

 private:
  AppSettings& settings_;
  PlatformBridge& platform_;
  SharedInbox& inbox_;
  QString siteName_;
  int currentIndex_ = anonymize;
  bool started_ = false;
};

}  // namespace corvane::app
