// The restore, settings and About screens in the real window, operated as a
// person does: a key opened with its passphrase typed in, a pasted text
// restored and its summary; the settings with and without the network
// functions and with corvane-host beside the program; the self-test card.
// Screenshots of each are kept as artefacts.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "driver.h"
#include "shell/startup.h"

using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// Safe on a null popup: it is "opened" only if it exists and its opened property is true.
bool opened(const QObject* popup) { return popup && popup->property("opened").toBool(); }

// Reads the page item's "model" property as a QObject. It returns null if the page is not found or
// the property holds no QObject.
QObject* pageModel(const Driver& driver, const QString& page) {
  QObject* item = driver.object(page);
  return item ? item->property("model").value<QObject*>() : nullptr;
}

}  // namespace

// init and cleanup run around every test function and every data row, so each gets its own
// temporary configuration.
class ScreensDriverTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;

 private slots:
  void init() { config_ = std::make_unique<TemporaryConfig>(); }
  void cleanup() { config_.reset(); }

  void restoreAPastedText() {
    TestApp app;
    app.settings.setOnboardingDone();
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("contratto.crv");
    QFile key(keyPath);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("CRV");
    key.close();
    // The queued key path answers the open dialog that the restoreOpenKey click raises.
    app.dialogs.openAnswers << keyPath;
    app.engine.openVaultAnswers.set(QList<MappingEntryDto>{{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {}},
                                                            {"[CF_1]", "CF", "VLNBRN80A01H501Z", {}}});
    RestoreResultDto result;
    result.text = "Gentile Bruno Valenti, codice fiscale VLNBRN80A01H501Z.";
    result.restored = 2;
    result.unknown = {"[IBAN_1]"};
    app.engine.restoreTextAnswers.set(result);

    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1200, 860));
    QVERIFY(driver.click("rail_restore"));
    QVERIFY(driver.shown("restorePage"));
    // Restore stays disabled until a key is open.
    QVERIFY(!driver.item("restoreRun")->isEnabled());

    QVERIFY(driver.click("restoreOpenKey"));
    QObject* dialog = driver.object("passphraseDialog");
    QVERIFY(Driver::waitUntil([&] { return opened(dialog); }));
    // Typing goes to the passphrase dialog's field, and Return submits it.
    driver.type("chiave del contratto");
    driver.press(Qt::Key_Return);
    QVERIFY(Driver::waitUntil([&] { return driver.shown("restoreKeyLabel"); }));
    QCOMPARE(driver.item("restoreKeyLabel")->property("text").toString(), QStringLiteral("contratto.crv · 2 valori"));
    QCOMPARE(app.engine.calls.back().passphrase, QStringLiteral("chiave del contratto"));

    // Waiting for the dialog to close lets the clicks and typing that follow reach the page rather
    // than the dialog.
    QVERIFY(Driver::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(driver.click("restoreInput"));
    driver.type("Gentile [PERSONA_1], codice fiscale [CF_1]. [IBAN_1]");
    // One click turns lenient on; the engine call below must carry it.
    QVERIFY(driver.click("restoreLenient"));
    QVERIFY(driver.click("restoreRun"));
    QVERIFY(Driver::waitUntil([&] { return driver.shown("restoreSummary"); }));
    QCOMPARE(app.engine.calls.back().text, QStringLiteral("Gentile [PERSONA_1], codice fiscale [CF_1]. [IBAN_1]"));
    QVERIFY(app.engine.calls.back().lenient);
    // There is one unknown placeholder, so the form is singular. Counts left unset in result are
    // expected to read 0.
    QCOMPARE(driver.item("restoreSummary")->property("text").toString(),
             QStringLiteral("2 ripristinati · 0 deformati in attesa · 1 sconosciuto · 0 non trovati"));
    QVERIFY(driver.shown("restoreUnknown"));
    QCOMPARE(driver.item("restoredText")->property("text").toString(), result.text);
    QVERIFY(!driver.screenshot("restore").isEmpty());
  }

  void settingsWithAndWithoutNetwork_data() {
    QTest::addColumn<bool>("network");
    QTest::newRow("network") << true;
    QTest::newRow("no network") << false;
  }
  // Runs once with network functions on and once with them off.
  void settingsWithAndWithoutNetwork() {
    QFETCH(bool, network);
    TestApp app;
    app.settings.setOnboardingDone();
    app.engine.network = network;
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1200, 900));
    QVERIFY(driver.click("rail_settings"));
    QVERIFY(driver.shown("settingsPage"));
    // No corvane-host beside the test program: no browser section.
    QVERIFY(!driver.shown("browserSection"));
    // The send row and the updates section appear only with network; the offline row appears only
    // without it.
    QCOMPARE(driver.shown("sendRow"), network);
    QCOMPARE(driver.shown("offlineRow"), !network);
    QCOMPARE(driver.shown("updatesSection"), network);

    // A screenshot is taken before failing, so the state of the page is kept.
    if (!driver.click("queueToggle")) {
      driver.screenshot("settings-failed");
      QFAIL("the queue's toggle cannot be clicked");
    }
    QVERIFY(Driver::waitUntil([&] { return driver.shown("queueEmpty"); }));
    QVERIFY(driver.shown("clearEvents"));
    QVERIFY(!driver.shown("sendNow"));
    // These option clicks are expected to reach the settings at once, with no save step.
    QVERIFY(driver.click("settings_pdf_redacted"));
    QCOMPARE(app.settings.pdfOutput(), QStringLiteral("redacted"));
    QVERIFY(driver.click("settings_mode_irreversible"));
    QCOMPARE(app.settings.defaultModeCode(), QStringLiteral("irreversible"));
    QVERIFY(!driver.screenshot(network ? "settings" : "settings-offline").isEmpty());
  }

  void settingsLinkTheBrowsers() {
    TestApp app;
    app.settings.setOnboardingDone();
    // Telemetry is enabled and two events are queued, then waitFor waits for queueEvents to
    // complete.
    app.settings.setTelemetryEnabled(true);
    waitFor(app.settings.queueEvents({"doc:pdf:1", "corr:PERSONA:added"}));
    app.engine.updateAnswer = std::optional<UpdateInfo>(UpdateInfo{"1.2.0", "correzioni", "https://corvane.it/download/1.2.0"});
    QTemporaryDir dir;
    // A small owner-executable script named corvane-host that writes a line to standard error and
    // exits 0.
    QFile host(dir.filePath("corvane-host"));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write("#!/bin/sh\necho 'nota' >&2\nexit 0\n");
    host.close();
    host.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1200, 900));
    // After the start-up upload, or it would take the queue.
    app.settings.setTelemetrySend(true);
    QVERIFY(driver.click("rail_settings"));
    QObject* model = pageModel(driver, "settingsPage");
    QVERIFY(model);
    // Points the settings model at the temporary folder, where the browser section then finds
    // corvane-host.
    model->setProperty("hostFolder", dir.path());
    QVERIFY(Driver::waitUntil([&] { return driver.shown("browserSection"); }));
    QVERIFY(driver.click("hostLink"));
    // Linking runs the host program, so this wait allows up to 10 s.
    QVERIFY(Driver::waitUntil(
        [&] { return model->property("hostSubtitle").toString().startsWith("Browser collegati"); }, 10000));
    QVERIFY(driver.click("checkNow"));
    QVERIFY(Driver::waitUntil([&] { return driver.shown("downloadRow"); }));
    QVERIFY(driver.click("openDownload"));
    // Opening the download goes through the app's opener, which records exactly one open.
    QCOMPARE(app.opener.opened.size(), 1);
    QVERIFY(driver.click("queueToggle"));
    QVERIFY(Driver::waitUntil([&] { return driver.shown("queueEvents"); }));
    QVERIFY(driver.shown("sendNow"));
    QVERIFY(!driver.screenshot("settings-linked").isEmpty());
  }

  // The empty analyze answer gives the self-test's analysis calls a result, so the run can fill
  // the card.
  void aboutRunsTheSelfTest() {
    TestApp app;
    app.settings.setOnboardingDone();
    app.engine.analyzeAnswers.set(QList<FindingDto>{});
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1200, 900));
    QVERIFY(driver.click("rail_about"));
    QVERIFY(driver.shown("aboutPage"));
    QCOMPARE(driver.item("aboutVersion")->property("text").toString(), QStringLiteral("Core 0.1.0 · versione beta"));
    QVERIFY(driver.click("selfTestRun"));
    // selfTestResult4 is the fifth row, the last one the run adds.
    QVERIFY(Driver::waitUntil([&] { return driver.shown("selfTestResult4"); }, 10000));
    // The run button comes back enabled once the self-test has finished.
    QVERIFY(Driver::waitUntil([&] { return driver.item("selfTestRun")->isEnabled(); }));
    QVERIFY(!driver.screenshot("about").isEmpty());
  }
};

// QTEST_MAIN builds the application object the window and driver need, then runs each slot between
// init and cleanup.
QTEST_MAIN(ScreensDriverTest)
#include "screens_driver_test.moc"
