// The settings screen's logic: linking the browser extension through a
// fixture corvane-host for each way it can end and through the real one in
// a scratch home, the section hidden without it, the online texts (the update address kept after a failed check), the
// address check of "Apri nel browser", and the texts of the statistics.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "features/settings/settings_model.h"
#include "shell/startup.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::testing;
using corvane::base::fail;

namespace {

// A folder holding a corvane-host made of the script, which also records
// its arguments one a line in "args" beside it.
class HostFixture {
 public:
  // The script's first line appends each argument to "args", found through dirname of $0, so the
  // record lands beside the script even when the folder name holds spaces or "$(…)". The body
  // follows and decides the output and exit code. With executable false, only read and write are
  // granted, so the process cannot be started.
  HostFixture(const QString& subfolder, const QByteArray& body, bool executable = true) {
    // The folder lies inside the temporary directory, so it is removed together with the fixture.
    folder = dir.filePath(subfolder);
    QDir().mkpath(folder);
    QFile script(folder + "/corvane-host");
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$(dirname \"$0\")/args\"; done\n" + body);
    script.close();
    // The permissions are replaced, not added to: only owner bits are set.
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) p |= QFile::ExeOwner;
    script.setPermissions(p);
  }
  // Answers an empty list when the script never ran. SkipEmptyParts drops the empty piece after
  // the final newline. Runs append, so two runs list their arguments twice.
  QStringList arguments() const {
    QFile f(folder + "/args");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir dir;
  QString folder;
};

// Environment variables put back as they were when it goes.
class EnvironmentKept {
 public:
  // Only the name pointers are stored, so the names must outlive the object; string literals do.
  EnvironmentKept(std::initializer_list<const char*> names) {
    for (const char* name : names) kept_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
  }
  ~EnvironmentKept() {
    // Set is recorded apart from value, so a variable that was set but empty is restored as empty
    // rather than removed.
    for (const Kept& k : kept_) k.set ? qputenv(k.name, k.value) : qunsetenv(k.name);
  }

 private:
  struct Kept {
    const char* name;
    bool set;
    QByteArray value;
  };
  std::vector<Kept> kept_;
};

// The notes are always "correzioni", which appear in the status title as "(correzioni)".
UpdateInfo update(const QString& version, const QString& url) { return {version, "correzioni", url}; }

}  // namespace

class SettingsModelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<SettingsModel> model_;

 private slots:
  // Runs before each test function. The scratch configuration is created first, so the app and
  // model built afterwards read and write settings there.
  void init() {
    config_ = std::make_unique<TemporaryConfig>();
    app_ = std::make_unique<TestApp>();
    model_ = std::make_unique<SettingsModel>();
    model_->setContext(&app_->context);
  }
  // Runs after each test function. The model goes first because it holds a pointer to the app's
  // context; the app goes before the configuration that its settings use.
  void cleanup() {
    model_.reset();
    app_.reset();
    config_.reset();
  }

  // Exit 0 counts as success even with text on stderr, and the message then depends only on link
  // or unlink. Exit 1 and exit 3 both show the failure prefix followed by the script's stderr.
  void hostLinking_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("message");
    QTest::newRow("linked, with warnings on stderr")
        << QByteArray("echo 'avviso: Firefox non trovato' >&2\nexit 0\n") << true << true
        << "Browser collegati: riavvia il browser se era aperto.";
    QTest::newRow("unlinked") << QByteArray("exit 0\n") << true << false << "Collegamento rimosso.";
    QTest::newRow("exit 1 shows stderr")
        << QByteArray("echo 'impossibile scrivere il manifesto' >&2\nexit 1\n") << true << true
        << "Operazione non riuscita: impossibile scrivere il manifesto";
    QTest::newRow("other exit code") << QByteArray("echo 'errore' >&2\nexit 3\n") << true << false
                                     << "Operazione non riuscita: errore";
    QTest::newRow("cannot start") << QByteArray("exit 0\n") << false << true
                                  << "Operazione non riuscita: impossibile avviare corvane-host.";
  }
  void hostLinking() {
    QFETCH(QByteArray, body);
    QFETCH(bool, executable);
    QFETCH(bool, link);
    QFETCH(QString, message);
    // A folder name a shell would expand: only an argument list keeps it inert.
    HostFixture host("cartella $(touch preso) e spazi", body, executable);
    model_->setHostFolder(host.folder);
    // The host counts as available even when it lacks execute permission, as in the "cannot start"
    // row.
    QVERIFY(model_->hostAvailable());
    QCOMPARE(model_->hostSubtitle(),
             QStringLiteral("L'estensione CORVANE passa a questa app PDF e immagini da anonimizzare, solo su questo "
                            "computer."));
    // The spy exists before the call, so a signal emitted during link or unlink is also counted.
    QSignalSpy done(model_.get(), &SettingsModel::hostFinished);
    link ? model_->link() : model_->unlink();
    QVERIFY(done.wait(10000));
    QCOMPARE(model_->hostMessage(), message);
    // After a run, the subtitle shows the same message, replacing the description checked above.
    QCOMPARE(model_->hostSubtitle(), message);
    // Exactly one argument per run; skipped when the script could not start, since no "args" file
    // is written then.
    if (executable) QCOMPARE(host.arguments(), QStringList{link ? "--registra" : "--deregistra"});
    // A file named "preso" in either place would mean a shell had run the command inside the
    // folder name.
    QVERIFY(!QFile::exists(host.dir.filePath("preso")) && !QFile::exists("preso"));
  }

  void pressingTwiceRunsTwice() {
    // The 0.2 s sleep keeps the first run going while the second press starts another.
    HostFixture host("h", "sleep 0.2\nexit 0\n");
    model_->setHostFolder(host.folder);
    QSignalSpy done(model_.get(), &SettingsModel::hostFinished);
    model_->link();
    model_->link();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
    // Both presses ran the host, so a second press while one run is still busy is neither dropped
    // nor merged.
    QCOMPARE(host.arguments(), (QStringList{"--registra", "--registra"}));
  }

#ifdef CORVANE_HOST_EXE
  // The real host beside the program: "Collega" writes the browsers'
  // manifests in the user's folders, "Scollega" removes them, and a home it
  // cannot tell shows the host's own Italian sentence.
  void realHostLinksAndUnlinks() {
    QTemporaryDir bin;
    QTemporaryDir home;
    // The model finds the host by folder, so a copy is placed in a scratch folder of its own.
    QVERIFY(QFile::copy(QStringLiteral(CORVANE_HOST_EXE), bin.filePath("corvane-host")));
    QFile(bin.filePath("corvane-host")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Its destructor restores both variables even when a failed QVERIFY leaves the function early.
    const EnvironmentKept kept{"HOME", "XDG_CONFIG_HOME"};
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("conf").toLocal8Bit());
    // Four manifests are expected under XDG_CONFIG_HOME and one under HOME.
    const QStringList manifests{
        home.filePath("conf/google-chrome/NativeMessagingHosts/it.corvane.host.json"),
        home.filePath("conf/microsoft-edge/NativeMessagingHosts/it.corvane.host.json"),
        home.filePath("conf/BraveSoftware/Brave-Browser/NativeMessagingHosts/it.corvane.host.json"),
        home.filePath("conf/chromium/NativeMessagingHosts/it.corvane.host.json"),
        home.filePath(".mozilla/native-messaging-hosts/it.corvane.host.json"),
    };
    model_->setHostFolder(bin.path());
    QSignalSpy done(model_.get(), &SettingsModel::hostFinished);

    model_->link();
    QVERIFY(done.wait(10000));
    QCOMPARE(model_->hostMessage(), QStringLiteral("Browser collegati: riavvia il browser se era aperto."));
    for (const QString& m : manifests) QVERIFY2(QFile::exists(m), qPrintable(m));
    // Linking must not leave a manifest beside the host.
    QVERIFY(!QFile::exists(bin.filePath("it.corvane.host.json")));

    model_->unlink();
    QVERIFY(done.wait(10000));
    QCOMPARE(model_->hostMessage(), QStringLiteral("Collegamento rimosso."));
    for (const QString& m : manifests) QVERIFY2(!QFile::exists(m), qPrintable(m));

    // Without HOME the host fails, and the message is the failure prefix followed by the host's
    // own error text.
    qunsetenv("HOME");
    model_->link();
    QVERIFY(done.wait(10000));
    QCOMPARE(model_->hostMessage(),
             QStringLiteral("Operazione non riuscita: errore: cartella personale sconosciuta: la variabile HOME non "
                            "indica un percorso assoluto"));
  }
#endif

  void missingHostHidesTheSection() {
    QTemporaryDir empty;
    model_->setHostFolder(empty.path());
    QVERIFY(!model_->hostAvailable());
    QSignalSpy finished(model_.get(), &SettingsModel::hostFinished);
    // With no host present, link starts nothing and emits nothing, so the message stays empty.
    model_->link();
    // No corvane-host was started, so no answer can arrive later.
    QVERIFY(model_->findChildren<QProcess*>().isEmpty());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(model_->hostMessage(), QString());
    // A folder of that name is not the program either.
    QDir(empty.path()).mkdir("corvane-host");
    // Availability requires a file: a directory with the same name does not count.
    QVERIFY(!model_->hostAvailable());
  }

  void updateCheckTexts() {
    FakeEngine& engine = app_->engine;
    QSignalSpy done(model_.get(), &SettingsModel::onlineFinished);
    QCOMPARE(model_->statusTitle(), QStringLiteral("Nessun controllo eseguito in questa sessione."));

    // Each check consumes the answer set just before it.
    engine.updateAnswer = std::optional<UpdateInfo>(update("1.2.0", "https://corvane.it/download/1.2.0"));
    model_->checkUpdate();
    // Waits on the count rather than assuming the signal was emitted inside checkUpdate.
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(model_->statusTitle(),
             QStringLiteral("Disponibile la versione 1.2.0 (correzioni). Scaricala dal sito e verifica lo SHA-256."));
    QCOMPARE(model_->updateUrl(), QStringLiteral("https://corvane.it/download/1.2.0"));
    // The model passes the engine's version as the current version.
    QCOMPARE(engine.updateChecks.back(), engine.version);

    // A failed check keeps the address found before.
    engine.updateAnswer = fail("rete non raggiungibile");
    model_->checkUpdate();
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(model_->statusTitle(), QStringLiteral("Operazione non riuscita: rete non raggiungibile"));
    QCOMPARE(model_->updateUrl(), QStringLiteral("https://corvane.it/download/1.2.0"));

    // An empty optional means no newer version, and the address is cleared.
    engine.updateAnswer = std::optional<UpdateInfo>();
    model_->checkUpdate();
    QTRY_COMPARE(done.count(), 3);
    QCOMPARE(model_->statusTitle(), QStringLiteral("CORVANE è aggiornato."));
    QCOMPARE(model_->updateUrl(), QString());
  }

  void sendNowTexts() {
    AppSettings& settings = app_->settings;
    QSignalSpy done(model_.get(), &SettingsModel::onlineFinished);
    // Sending needs queued events and the send switch; here neither is on.
    QVERIFY(!model_->canSendNow());
    settings.setTelemetryEnabled(true);
    waitFor(settings.queueEvents({"doc:pdf", "corr:PERSONA", "doc:docx"}));
    QCOMPARE(model_->queueTitle(), QStringLiteral("Cosa verrebbe inviato (3 eventi)"));
    // Events are listed in the reverse of the order they were queued.
    QCOMPARE(model_->eventsNewestFirst(), (QStringList{"doc:docx", "corr:PERSONA", "doc:pdf"}));
    QVERIFY(!model_->canSendNow());
    settings.setTelemetrySend(true);
    QVERIFY(model_->canSendNow());

    app_->engine.sendAnswer = fail("servizio non disponibile");
    model_->sendNow();
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(model_->statusTitle(), QStringLiteral("Operazione non riuscita: servizio non disponibile"));
    // A failed send leaves the queue as it was.
    QCOMPARE(model_->queueTitle(), QStringLiteral("Cosa verrebbe inviato (3 eventi)"));

    // While the upload runs the line says where the app connects.
    app_->engine.sendAnswer = 0u;
    // Holding the send open keeps the model mid-upload, so the connecting text can be read.
    app_->engine.deferSends = true;
    model_->sendNow();
    QCOMPARE(model_->statusTitle(), QStringLiteral("Connessione a corvane.it…"));
    // Completes the held send with a count of 3.
    app_->engine.finishSend(3u);
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(model_->statusTitle(), QStringLiteral("Statistiche inviate: 3 eventi."));
    // A successful send empties the queue, so sending is off again.
    QCOMPARE(model_->queueTitle(), QStringLiteral("Cosa verrebbe inviato (0 eventi)"));
    QVERIFY(!model_->canSendNow());
    QVERIFY(model_->sendSubtitle().endsWith(" Ultimo invio: " + settings.lastSent() + "."));
  }

  void sendSwitchTexts() {
    QCOMPARE(model_->sendTitle(), QStringLiteral("Invia le statistiche a corvane.it"));
    QCOMPARE(model_->sendSubtitle(),
             QStringLiteral("Al massimo una volta al giorno, solo gli eventi elencati sotto. Il server conserva solo "
                            "totali giornalieri, senza indirizzo IP."));
    QCOMPARE(model_->updateSubtitle(), QStringLiteral("Legge solo l'elenco delle versioni su " CORVANE_SERVICE_HOST
                                                      ". Il download resta una tua scelta, dal sito."));
    // Network availability follows the engine's network flag when the model is asked.
    QVERIFY(model_->netAvailable());
    app_->engine.network = false;
    QVERIFY(!model_->netAvailable());
  }

  // Only https to exactly that host opens. The host appearing in the path, a longer host name, the
  // host as user info, or plain http are all refused.
  void openUrl_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("the site") << "https://corvane.it/download/corvane-1.2.0.msi" << true;
    QTest::newRow("another site") << "https://site.evil/corvane.it/" << false;
    QTest::newRow("a longer host") << "https://corvane.it.evil/download" << false;
    QTest::newRow("user info") << "https://corvane.it@site.evil/" << false;
    QTest::newRow("plain http") << "http://corvane.it/download" << false;
  }
  void openUrl() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    QCOMPARE(model_->openUrl(address), opened);
    // A refused address never reaches the opener.
    QCOMPARE(app_->opener.opened.size(), opened ? 1 : 0);
  }

  void defaults() {
    QStringList codes;
    // modes() answers maps whose "code" entry identifies each mode, listed here in order.
    for (const QVariant& mode : model_->modes()) codes << mode.toMap().value("code").toString();
    QCOMPARE(codes, (QStringList{"reversible", "irreversible_consistent", "irreversible"}));
    QCOMPARE(model_->modeDescription(), modeDescription(AnonymizationMode::reversible));
    QSignalSpy changed(model_.get(), &SettingsModel::changed);
    app_->settings.setDefaultModeCode("irreversible");
    // A setting changed on the app side reaches the model's changed signal.
    QVERIFY(changed.count() > 0);
    QCOMPARE(model_->modeDescription(), modeDescription(AnonymizationMode::irreversible));
    app_->settings.setPdfOutput("redacted");
    // The value is read back from the native settings store, which the scratch configuration has
    // redirected.
    QCOMPARE(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane").value("pdf_output"),
             QVariant("redacted"));
  }
};

// QTEST_MAIN creates the application and runs every private slot as a test. The moc include is
// needed because this Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(SettingsModelTest)
#include "settings_model_test.moc"
