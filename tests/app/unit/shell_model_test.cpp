// The shell's state: destinations, handed-over items, the onboarding flag,
// and the online tasks at start (upload first, update check only when wanted,
// silent failures, the update notice).
#include <QSignalSpy>
#include <QTest>

#include "fakes.h"
#include "shell/startup.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::testing;

// Each test slot gets a fresh temporary configuration and a fresh application from init, and loses
// both in cleanup, so settings and fake engine state start over every time.
class ShellModelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  std::unique_ptr<TestApp> app_;

  // Shorthand for the shell model held by the test application's context; it is only usable
  // between init and cleanup.
  ShellModel& shell() { return *app_->context.shell(); }

 private slots:
  void init() {
    // The configuration is created before the application, and cleanup destroys it after the
    // application.
    config_ = std::make_unique<TemporaryConfig>();
    app_ = std::make_unique<TestApp>();
  }

  void cleanup() {
    app_.reset();
    config_.reset();
  }

  void destinations() {
    QSignalSpy spy(&shell(), &ShellModel::changed);
    QCOMPARE(shell().currentIndex(), 0);
    // Moving to information, index 3, is the only change this slot expects to signal.
    shell().setCurrentIndex(ShellModel::information);
    QCOMPARE(shell().currentIndex(), 3);
    // Indices 4 and -1 are outside the destinations and setting 3 again changes nothing, so none
    // of these three calls may emit changed; the spy count of 1 proves it.
    shell().setCurrentIndex(4);
    shell().setCurrentIndex(-1);
    shell().setCurrentIndex(3);
    QCOMPARE(shell().currentIndex(), 3);
    QCOMPARE(spy.count(), 1);
  }

  // A shared item arriving while settings is shown sends the shell back to destination 0 and puts
  // the item in the inbox; take() hands it over once and leaves the inbox empty.
  void handedItemGoesToAnonymize() {
    shell().setCurrentIndex(ShellModel::settings);
    shell().start();
    SharedItem item;
    item.text = QStringLiteral("Mario Rossi");
    item.returnText = true;
    // The item is emitted only after start(), through the fake platform's signal.
    emit app_->platform.sharedItem(item);
    QCOMPARE(shell().currentIndex(), 0);
    QVERIFY(app_->context.inbox().item());
    QCOMPARE(app_->context.inbox().item()->text, std::optional<QString>(QStringLiteral("Mario Rossi")));
    const auto taken = app_->context.inbox().take();
    QVERIFY(taken && taken->returnText);
    QVERIFY(!app_->context.inbox().item());
  }

  void onboardingUntilAcknowledged() {
    // On a fresh configuration onboarding is pending; acknowledging it clears the flag and also
    // stores it in the settings.
    QVERIFY(shell().onboardingPending());
    shell().acknowledgeOnboarding();
    QVERIFY(!shell().onboardingPending());
    QVERIFY(app_->settings.onboardingDone());
  }

  void updateNotice() {
    app_->settings.setUpdateCheck(true);
    // An update answer with a version makes the startup check produce exactly one notice naming
    // that version.
    app_->engine.updateAnswer = std::optional<UpdateInfo>(UpdateInfo{"1.4.0", "stabile", "https://corvane.it/d"});
    QSignalSpy snacks(&shell(), &ShellModel::snackRequested);
    waitFor(shell().onlineAtStartup());
    QCOMPARE(snacks.count(), 1);
    QCOMPARE(snacks[0][0].toString(),
             QStringLiteral("Disponibile CORVANE 1.4.0: scaricala da ") + QStringLiteral(CORVANE_SITE_NAME) +
                 QStringLiteral(" (Impostazioni → Controlla ora)."));
    // The second snack argument is the duration the shell passes along, here 10000.
    QCOMPARE(snacks[0][1].toInt(), 10000);
  }

  void noUpdateNoNotice() {
    app_->settings.setUpdateCheck(true);
    QSignalSpy snacks(&shell(), &ShellModel::snackRequested);
    // With no update answer set, the check still runs once but raises no notice.
    waitFor(shell().onlineAtStartup());
    QCOMPARE(app_->engine.updateChecks.size(), 1);
    QCOMPARE(snacks.count(), 0);
  }

  void failedCheckIsSilent() {
    app_->settings.setUpdateCheck(true);
    // A failing check must stay silent: no snack reaches the user.
    app_->engine.updateAnswer = corvane::base::fail("Servizio non raggiungibile.");
    QSignalSpy snacks(&shell(), &ShellModel::snackRequested);
    waitFor(shell().onlineAtStartup());
    QCOMPARE(snacks.count(), 0);
  }

  // Either the switch is off, or it is on but the fake engine reports no network; both rows must
  // skip the update check entirely.
  void noCheckUnlessWanted_data() {
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<bool>("network");
    QTest::newRow("switch off") << false << true;
    QTest::newRow("library without network") << true << false;
  }

  void noCheckUnlessWanted() {
    QFETCH(bool, wanted);
    QFETCH(bool, network);
    app_->settings.setUpdateCheck(wanted);
    app_->engine.network = network;
    waitFor(shell().onlineAtStartup());
    QVERIFY(app_->engine.updateChecks.isEmpty());
  }

  // The daily upload runs at start, before the update check.
  void startUploadsFirst() {
    // One queued event gives the startup upload something to send.
    waitFor(app_->settings.queueEvents({"a"}));
    app_->settings.setTelemetrySend(true);
    app_->settings.setUpdateCheck(true);
    // Deferred sends keep the upload open, so the test can look at the order before it finishes.
    app_->engine.deferSends = true;
    QFuture<void> online = shell().onlineAtStartup();
    // The upload has already started when onlineAtStartup returns, and the update check has not.
    QCOMPARE(app_->engine.sent.size(), size_t(1));
    QVERIFY(app_->engine.updateChecks.isEmpty());
    // Finishing the upload with a failure still lets the update check follow it.
    app_->engine.finishSend(corvane::base::fail("rete assente"));
    waitFor(online);
    QCOMPARE(app_->engine.updateChecks.size(), 1);
  }
};

QTEST_MAIN(ShellModelTest)
#include "shell_model_test.moc"
