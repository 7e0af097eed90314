// Closing the window while the real engine library works: sealing a key,
// opening a key on the restore screen, reading a scan by OCR. Each case runs
// this program again as the app: the same objects as the app's own start,
// the real window driven until the work is sent, then the window closed and
// the application's loop left to end as it does for a user. The app must
// end normally with exit code 0 and leave nothing behind in the folder its
// save dialog would have written to.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "diagnostics/autodiagnosi.h"
#include "driver.h"
#include "engine/library_engine.h"
#include "features/anonymize/anonymize_model.h"
#include "shell/startup.h"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

const QString kPassphrase = QStringLiteral("una frase lunga di prova");

// The real engine, telling which of the watched calls was sent and whether
// its answer came back.
class WatchedEngine : public LibraryEngine {
 public:
  using LibraryEngine::LibraryEngine;

  EngineFuture<QByteArray> sealVault(const QList<MappingEntryDto>& mappings, const QString& passphrase) override {
    return watch(QStringLiteral("sealVault"), LibraryEngine::sealVault(mappings, passphrase));
  }
  EngineFuture<QList<MappingEntryDto>> openVault(const QByteArray& bytes, const QString& passphrase) override {
    return watch(QStringLiteral("openVault"), LibraryEngine::openVault(bytes, passphrase));
  }
  EngineFuture<DocumentInfoDto> openDocument(const QByteArray& bytes, const QString& ext) override {
    return watch(QStringLiteral("openDocument"), LibraryEngine::openDocument(bytes, ext));
  }

  QStringList sent;
  QStringList answered;

 private:
  template <class T>
  EngineFuture<T> watch(const QString& name, EngineFuture<T> future) {
    sent << name;
    (void)future.then([this, name](const base::Result<T>&) { answered << name; });
    return future;
  }
};

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Drives the window until the work of `call` is sent; false when it cannot.
// The files opened are made in `in`; the save dialog answers with `out`.
bool startWork(const QString& call, WatchedEngine& engine, TestApp& app, Driver& driver, const QDir& in,
               const QDir& out) {
  auto* model = qobject_cast<AnonymizeModel*>(driver.object(QStringLiteral("anonymizeModel")));
  if (!model) return false;
  const auto typePassphrase = [&](bool twice) {
    QObject* dialog = driver.object(QStringLiteral("passphraseDialog"));
    if (!Driver::waitUntil([&] { return dialog->property("opened").toBool(); })) return false;
    if (!driver.click(QStringLiteral("passphraseField"))) return false;
    driver.type(kPassphrase);
    if (!twice) {
      driver.press(Qt::Key_Return);
      return true;
    }
    if (!driver.click(QStringLiteral("repetitionField"))) return false;
    driver.type(kPassphrase);
    return driver.click(QStringLiteral("passphraseConfirm"));
  };

  if (call == QLatin1StringView("sealVault")) {
    if (!driver.click(QStringLiteral("inputText"))) return false;
    driver.type(QStringLiteral("Il sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, abita a Perugia."));
    if (!driver.click(QStringLiteral("analyze")) ||
        !Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }) ||
        !driver.click(QStringLiteral("confirmReview")) || !driver.click(QStringLiteral("generate")) ||
        !Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result; })) {
      return false;
    }
    app.dialogs.saveAnswers = {out.filePath(QStringLiteral("chiave.crv"))};
    if (!driver.click(QStringLiteral("saveKey")) || !typePassphrase(true)) return false;
  } else if (call == QLatin1StringView("openVault")) {
    const base::Result<QByteArray> key = waitFor(engine.sealVault(
        {MappingEntryDto{QStringLiteral("[PERSONA_1]"), QStringLiteral("PERSONA"), QStringLiteral("Bruno Valenti"), {}}},
        kPassphrase));
    const QString path = in.filePath(QStringLiteral("chiave.crv"));
    if (!key || !writeFile(path, *key)) return false;
    engine.sent.clear();
    app.dialogs.openAnswers = {path};
    if (!driver.click(QStringLiteral("rail_restore")) ||
        !Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreOpenKey")); }) ||
        !driver.click(QStringLiteral("restoreOpenKey")) || !typePassphrase(false)) {
      return false;
    }
  } else if (call == QLatin1StringView("openDocument")) {
    const base::Result<QByteArray> scan = syntheticScan();
    const QString path = in.filePath(QStringLiteral("scansione.png"));
    if (!scan || !writeFile(path, *scan)) return false;
    app.dialogs.openAnswers = {path};
    if (!driver.click(QStringLiteral("openFile"))) return false;
  } else {
    return false;
  }
  return Driver::waitUntil([&] { return engine.sent.contains(call); });
}

// The app's part: prints "closing while <call> runs" once the window is
// asked to close with that work unanswered, then ends as the app does. Its
// inputs go to <folder>/in, its save dialog answers in <folder>/out.
int runAsApp(int argc, char** argv, const QString& call, const QString& folder) {
  QApplication application(argc, argv);
  bridge::EngineBridge bridge(QStringLiteral(CORVANE_ENGINE_FFI));
  WatchedEngine engine(bridge);
  if (const base::Status started = waitFor(engine.init()); !started) {
    std::fprintf(stderr, "engine: %s\n", started.error().c_str());
    return 2;
  }
  if (!prepareUi(application)) return 2;
  TemporaryConfig config;
  TestApp app(&engine);
  app.settings.setOnboardingDone();
  Driver driver(app);
  if (!driver.loaded() || !driver.resize(1280, 860)) return 3;
  const QDir root(folder);
  if (!root.mkpath(QStringLiteral("in")) || !root.mkpath(QStringLiteral("out"))) return 2;
  if (!startWork(call, engine, app, driver, QDir(root.filePath(QStringLiteral("in"))),
                 QDir(root.filePath(QStringLiteral("out"))))) {
    std::fprintf(stderr, "the window did not start %s\n", qPrintable(call));
    return 4;
  }
  if (engine.answered.contains(call)) {
    std::fprintf(stderr, "%s was answered before the window closed\n", qPrintable(call));
    return 5;
  }
  driver.screenshot(QStringLiteral("closing-during-") + call);
  std::printf("closing while %s runs\n", qPrintable(call));
  std::fflush(stdout);
  // The close a window manager asks for, taken by the application's loop.
  QTimer::singleShot(0, driver.window(), [&driver] { driver.window()->close(); });
  return application.exec();
}

}  // namespace

class CloseDriverTest : public QObject {
  Q_OBJECT

 private slots:
  void closedDuringWork_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("sealing a key") << QStringLiteral("sealVault");
    QTest::newRow("opening a key") << QStringLiteral("openVault");
    QTest::newRow("OCR of a scan") << QStringLiteral("openDocument");
  }

  void closedDuringWork() {
    QFETCH(QString, call);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-app"), call, folder.path()});
    QVERIFY(app.waitForFinished(240000));
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("closing while %1 runs").arg(call)), qPrintable(out));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // No key, whole or in part, and no temporary file of one.
    const QDir saved(QDir(folder.path()).filePath(QStringLiteral("out")));
    QVERIFY(saved.exists());
    QCOMPARE(saved.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
};

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--as-app") == 0) {
    return runAsApp(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  QApplication application(argc, argv);
  CloseDriverTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "close_driver_test.moc"
