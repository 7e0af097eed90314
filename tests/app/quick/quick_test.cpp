// Runs the tst_*.qml files of this folder with the app's QML module, its
// Material style and an AppContext over the fakes. QML tests reach the rig
// through the context property `rig`.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include "shell/startup.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::testing;

// What a QML test needs to steer the C++ side.
class Rig : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool answered READ answered NOTIFY changed)
  Q_PROPERTY(bool cancelled READ cancelled NOTIFY changed)
  Q_PROPERTY(QString answer READ answer NOTIFY changed)
  Q_PROPERTY(bool onboardingDone READ onboardingDone NOTIFY changed)

 public:
  explicit Rig(TestApp& app) : app_(app) {}

  bool answered() const { return answered_; }
  bool cancelled() const { return answered_ && !answer_; }
  QString answer() const { return answer_.value_or(QString()); }
  bool onboardingDone() const { return app_.settings.onboardingDone(); }

  // Opens the passphrase dialog the way a screen does.
  Q_INVOKABLE void askPassphrase(bool create) {
    answered_ = false;
    answer_.reset();
    emit changed();
    app_.context.passphrase()->ask(create).then(this, [this](std::optional<QString> answer) {
      answered_ = true;
      answer_ = std::move(answer);
      emit changed();
    });
  }

  // Forgets the stored preferences, as on a first start.
  Q_INVOKABLE void clearPreferences() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane").clear();
    emit app_.settings.changed();
    emit changed();
  }

  Q_INVOKABLE void acknowledgeOnboarding() { app_.settings.setOnboardingDone(); }

 signals:
  void changed();

 private:
  TestApp& app_;
  bool answered_ = false;
  std::optional<QString> answer_;
};

class Setup : public QObject {
  Q_OBJECT

  TemporaryConfig config_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<Rig> rig_;

 public slots:
  void applicationAvailable() {
    prepareUi(*QCoreApplication::instance());
    app_ = std::make_unique<TestApp>();
    rig_ = std::make_unique<Rig>(*app_);
  }

  void qmlEngineAvailable(QQmlEngine* engine) {
    app_->context.install(*engine);
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("rig"), rig_.get());
  }
};

QUICK_TEST_MAIN_WITH_SETUP(corvane_quick, Setup)
#include "quick_test.moc"
