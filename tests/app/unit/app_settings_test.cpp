// AppSettings over a temporary preferences folder: defaults, the side effects
// of the setters, the bounded queue, the daily upload and its failures, and
// every value read back after a restart.
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "fakes.h"
#include "shell/startup.h"
#include "state/app_settings.h"

using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// Builds `count` events as the prefix plus an index from zero; for example, numbered("old", 3)
// gives old0, old1, old2.
QStringList numbered(const QString& prefix, int count) {
  QStringList events;
  for (int i = 0; i < count; ++i) events << prefix + QString::number(i);
  return events;
}

// Lets a fresh QSettings read the file from disk instead of from Qt's cache of
// open stores, as a new process would.
void forgetCachedStore(const QString& fileName) {
  // The file is opened read-write so its modification time can be set. The time is moved one
  // minute ahead, so it differs from the one the cached store last saw.
  QFile file(fileName);
  QVERIFY(file.open(QIODevice::ReadWrite));
  QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
}

}  // namespace

// Each test gets its own preferences folder, engine and store from init(), and gives them up in
// cleanup().
class AppSettingsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  std::unique_ptr<FakeEngine> engine_;
  // AppSettings reads the date only through the clock lambda built in fresh(). A test moves to
  // another day by assigning this field.
  QDate today_{2024, 5, 17};
  std::unique_ptr<AppSettings> settings_;

  // Replaces the store with a new AppSettings over the same engine and clock. Together with
  // forgetCachedStore, this acts as a restart. The old store is destroyed only after the new one
  // is built.
  AppSettings& fresh() {
    settings_ = std::make_unique<AppSettings>(*engine_, [this] { return today_; });
    return *settings_;
  }

 private slots:
  // The temporary folder is created before the store, so AppSettings already reads and writes
  // inside it.
  void init() {
    config_ = std::make_unique<TemporaryConfig>();
    engine_ = std::make_unique<FakeEngine>();
    today_ = QDate(2024, 5, 17);
    fresh();
  }

  // Teardown runs in reverse order. The store goes before the engine it refers to, and the folder
  // goes last, so nothing still open points into a removed directory.
  void cleanup() {
    settings_.reset();
    engine_.reset();
    config_.reset();
  }

  void defaultsWhenAbsent() {
    AppSettings& s = *settings_;
    QCOMPARE(s.onboardingDone(), false);
    QCOMPARE(s.telemetryEnabled(), true);
    QCOMPARE(s.telemetrySend(), false);
    QCOMPARE(s.updateCheck(), false);
    QCOMPARE(s.queuedEvents(), QStringList());
    QCOMPARE(s.lastSent(), QString());
    QCOMPARE(s.defaultMode(), AnonymizationMode::reversible);
    QCOMPARE(s.pdfOutput(), QStringLiteral("docx"));
  }

  // Everything written survives a restart: a fresh store reading the file.
  void valuesSurviveRestart() {
    AppSettings& s = *settings_;
    s.setOnboardingDone();
    // The events hold quotes, a comma and a blank, so the round trip through the file must keep
    // them intact.
    waitFor(s.queueEvents({QStringLiteral("{\"e\":1}"), QStringLiteral("a,b \"c\"")}));
    s.setTelemetrySend(true);
    s.setUpdateCheck(true);
    s.setDefaultMode(AnonymizationMode::numbered);
    s.setPdfOutput(QStringLiteral("redacted"));
    // Checks that the store really lives under the temporary folder, so that these writes never
    // reach the user's own preferences.
    const QString file = QSettings(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane").fileName();
    QVERIFY2(file.startsWith(config_->path()), qPrintable(file));
    // The first store is destroyed before its file is marked changed, so the second store reads
    // only what was written to disk.
    settings_.reset();
    forgetCachedStore(file);

    AppSettings& again = fresh();
    QCOMPARE(again.onboardingDone(), true);
    QCOMPARE(again.telemetryEnabled(), true);
    QCOMPARE(again.telemetrySend(), true);
    QCOMPARE(again.updateCheck(), true);
    // The numbered mode is stored under the code "irreversible_consistent", not under its enum
    // name.
    QCOMPARE(again.defaultModeCode(), QStringLiteral("irreversible_consistent"));
    QCOMPARE(again.pdfOutput(), QStringLiteral("redacted"));
    QCOMPARE(again.queuedEvents(), (QStringList{QStringLiteral("{\"e\":1}"), QStringLiteral("a,b \"c\"")}));
  }

  void everySetterNotifies() {
    AppSettings& s = *settings_;
    QSignalSpy spy(&s, &AppSettings::changed);
    s.setOnboardingDone();
    s.setUpdateCheck(true);
    s.setDefaultMode(AnonymizationMode::irreversible);
    s.setPdfOutput(QStringLiteral("txt"));
    s.setTelemetryEnabled(false);
    s.clearEvents();
    // The six calls above each emit changed exactly once.
    QCOMPARE(spy.count(), 6);
    spy.clear();
    s.setTelemetrySend(true);  // and, with its own notification, telemetry on
    QCOMPARE(spy.count(), 2);
  }

  void sendSwitchesCollectionOn() {
    AppSettings& s = *settings_;
    s.setTelemetryEnabled(false);
    s.setTelemetrySend(true);
    QVERIFY(s.telemetryEnabled());
  }

  void collectionOffEmptiesQueueKeepsSend() {
    AppSettings& s = *settings_;
    waitFor(s.queueEvents({"a", "b"}));
    s.setTelemetrySend(true);
    s.setTelemetryEnabled(false);
    QCOMPARE(s.queuedEvents(), QStringList());
    QVERIFY(s.telemetrySend());
  }

  // 499 old events plus 3 new ones make 502. The two oldest (old0, old1) are dropped, so the queue
  // starts at old2 and ends at new2.
  void queueKeepsNewest500() {
    AppSettings& s = *settings_;
    waitFor(s.queueEvents(numbered("old", 499)));
    waitFor(s.queueEvents(numbered("new", 3)));
    const QStringList queue = s.queuedEvents();
    QCOMPARE(queue.size(), 500);
    QCOMPARE(queue.first(), QStringLiteral("old2"));
    QCOMPARE(queue.last(), QStringLiteral("new2"));
  }

  void collectionOffStoresAndSendsNothing() {
    AppSettings& s = *settings_;
    s.setTelemetrySend(true);
    s.setTelemetryEnabled(false);
    waitFor(s.queueEvents({"a"}));
    QCOMPARE(s.queuedEvents(), QStringList());
    QVERIFY(engine_->sent.empty());
  }

  // With sending on, queueEvents itself uploads the queue if nothing has been sent today. It then
  // empties the queue and stores the day as lastSent in ISO form.
  void queueingUploadsOncePerDay() {
    AppSettings& s = *settings_;
    s.setTelemetrySend(true);
    waitFor(s.queueEvents({"a", "b"}));
    QCOMPARE(engine_->sent.size(), size_t(1));
    QCOMPARE(engine_->sent[0], (QStringList{"a", "b"}));
    QCOMPARE(s.queuedEvents(), QStringList());
    QCOMPARE(s.lastSent(), QStringLiteral("2024-05-17"));

    waitFor(s.queueEvents({"c"}));  // same day: kept for tomorrow
    waitFor(s.maybeSendEvents());
    QCOMPARE(engine_->sent.size(), size_t(1));
    QCOMPARE(s.queuedEvents(), QStringList{"c"});

    // On the next day the kept event "c" is uploaded, and lastSent moves to that day.
    today_ = today_.addDays(1);
    waitFor(s.maybeSendEvents());
    QCOMPARE(engine_->sent.size(), size_t(2));
    QCOMPARE(s.lastSent(), QStringLiteral("2024-05-18"));
  }

  // A failed upload keeps the queue and leaves lastSent empty. maybeSendEvents therefore tries
  // again on the same day, which the second recorded upload shows. sendEventsNow passes the
  // engine's message through unchanged.
  void failedUploadKeepsQueueAndRetries() {
    AppSettings& s = *settings_;
    engine_->sendAnswer = corvane::base::fail("Servizio non raggiungibile.");
    s.setTelemetrySend(true);
    waitFor(s.queueEvents({"a"}));
    QCOMPARE(s.queuedEvents(), QStringList{"a"});
    QCOMPARE(s.lastSent(), QString());
    waitFor(s.maybeSendEvents());
    QCOMPARE(engine_->sent.size(), size_t(2));

    const auto failed = waitFor(s.sendEventsNow());
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error(), std::string("Servizio non raggiungibile."));
    QCOMPARE(s.queuedEvents(), QStringList{"a"});
  }

  // With nothing queued, the result is a success with a count of 0. The engine is not called, and
  // the day is not marked as sent.
  void sendNowOnEmptyQueue() {
    AppSettings& s = *settings_;
    const auto sent = waitFor(s.sendEventsNow());
    QVERIFY(sent.ok());
    QCOMPARE(*sent, 0u);
    QVERIFY(engine_->sent.empty());
    QCOMPARE(s.lastSent(), QString());
  }

  // Events queued while an upload runs are not removed by its success.
  void eventsQueuedDuringUploadSurvive() {
    // With deferSends, the upload stays pending until finishSend. "c" is queued meanwhile. Only
    // the two events that were sent are removed when the upload succeeds.
    AppSettings& s = *settings_;
    waitFor(s.queueEvents({"a", "b"}));
    engine_->deferSends = true;
    QFuture<corvane::base::Result<quint32>> upload = s.sendEventsNow();
    waitFor(s.queueEvents({"c"}));
    engine_->finishSend(2u);
    const auto sent = waitFor(upload);
    QVERIFY(sent.ok());
    QCOMPARE(*sent, 2u);
    QCOMPARE(s.queuedEvents(), QStringList{"c"});
    QCOMPARE(s.lastSent(), QStringLiteral("2024-05-17"));
  }

  // Without a network, both getters read false while the stored values stay as set. Queueing then
  // uploads nothing.
  void withoutNetworkSwitchesReadFalse() {
    AppSettings& s = *settings_;
    engine_->network = false;
    s.setTelemetrySend(true);
    s.setUpdateCheck(true);
    QVERIFY(!s.telemetrySend());
    QVERIFY(!s.updateCheck());
    waitFor(s.queueEvents({"a"}));
    QVERIFY(engine_->sent.empty());
    engine_->network = true;  // the store holds what was set
    QVERIFY(s.telemetrySend());
    QVERIFY(s.updateCheck());
  }

  // Rows pair a raw stored value with the code it is read back as. Unknown text, a wrong case and
  // the empty string all fall back to "reversible".
  void modeCodes_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("code");
    QTest::newRow("reversible") << "reversible" << "reversible";
    QTest::newRow("numbered by its code") << "irreversible_consistent" << "irreversible_consistent";
    QTest::newRow("irreversible") << "irreversible" << "irreversible";
    QTest::newRow("the value's name is not a code") << "numbered" << "reversible";
    QTest::newRow("capitals") << "Irreversible" << "reversible";
    QTest::newRow("empty") << "" << "reversible";
  }

  // The "mode" key is written directly through QSettings, and a fresh store then reads it back.
  void modeCodes() {
    QFETCH(QString, stored);
    QFETCH(QString, code);
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane").setValue("mode", stored);
    QCOMPARE(fresh().defaultModeCode(), code);
  }

  void modeTexts() {
    QCOMPARE(modeLabel(AnonymizationMode::numbered), QStringLiteral("Numerata"));
    QCOMPARE(modeDescription(AnonymizationMode::reversible),
             QStringLiteral("Segnaposto + chiave cifrata per ripristinare i dati"));
    QCOMPARE(modeCode(modeFromCode(u"irreversible_consistent")), QStringLiteral("irreversible_consistent"));
  }

  void pdfOutputReadAsStored() {
    settings_->setPdfOutput(QStringLiteral("pdf"));
    QCOMPARE(fresh().pdfOutput(), QStringLiteral("pdf"));
  }

  // The update check passes the engine's coreVersion() as the current version, and returns the
  // update the engine answers.
  void updateCheckAsksWithCoreVersion() {
    engine_->version = QStringLiteral("2.3.4");
    engine_->updateAnswer = std::optional<UpdateInfo>(UpdateInfo{"2.4.0", "beta", "https://corvane.it/x"});
    const auto update = waitFor(settings_->checkForUpdate());
    QCOMPARE(engine_->updateChecks, QStringList{"2.3.4"});
    QVERIFY(update.ok() && update.value());
    QCOMPARE(update.value()->version, QStringLiteral("2.4.0"));
  }
};

// The settings need no windows, so a GUI-less test application is enough.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "app_settings_test.moc"
