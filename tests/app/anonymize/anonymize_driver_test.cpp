// The anonymize screen through the real window over the real engine
// library, as a person uses it: a typed text with accents analysed, one
// finding rejected with a tap, a word double-clicked and marked by hand with
// its kind, the review confirmed, the text pseudonymised and saved with its
// key; a DOCX made by the project's writer opened, anonymized and saved; and
// the round trip of a DOCX pseudonymised here and restored in the restore
// screen with its key. Screenshots of the review, the result and the restore
// screen are kept as artefacts.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPalette>
#include <QProcess>
#include <QScopeGuard>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "driver.h"
#include "engine/library_engine.h"
#include "features/anonymize/anonymize_model.h"
#include "platform/desktop_platform.h"
#include "io/ooxml/docx_writer.h"
#include "shell/startup.h"
#include "widgets/line_spacing.h"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// One engine library for the whole program: it is initialised once.
LibraryEngine& library() {
  static LibraryEngine* engine = [] {
    auto* e = new LibraryEngine(*new bridge::EngineBridge(QStringLiteral(CORVANE_ENGINE_FFI)));
    const base::Status started = waitFor(e->init());
    if (!started) qFatal("engine library: %s", started.error().c_str());
    return e;
  }();
  return *engine;
}

const QString kText = QStringLiteral(
    "Il sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, email bruno.valenti@example.it, "
    "è nato a Città di Castello. Lo chiamano Fiorellino; perfino sua nonna dice «FIORELLINO».");

const QString kPassphrase = QStringLiteral("una frase lunga di prova");

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The paragraphs of a DOCX as python-docx (Debian's, seen only by the
// system's Python) reads them.
QStringList paragraphsOf(const QString& path) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, docx\n"
                               "for p in docx.Document(sys.argv[1]).paragraphs:\n"
                               "    sys.stdout.buffer.write(p.text.encode() + b'\\n')"),
                path});
  if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
    qWarning("python-docx: %s", python.readAllStandardError().constData());
    return {};
  }
  return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Runs xdotool with these arguments, the event loop turning meanwhile so
// the window receives what it types; answers whether it succeeded.
bool xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(CORVANE_XDOTOOL), arguments);
  if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) return false;
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    qWarning("xdotool: %s", process.readAllStandardError().constData());
    return false;
  }
  return true;
}

// The visible item whose text is `text` (a popup's entry), searched from `root`.
QQuickItem* itemWithText(QQuickItem* root, const QString& text) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->property("text").toString() == text && root->property("highlighted").isValid()) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = itemWithText(child, text)) return found;
  }
  return nullptr;
}

}  // namespace

class AnonymizeDriverTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  QTemporaryDir out_;

  static AnonymizeModel* modelOf(Driver& driver) {
    return qobject_cast<AnonymizeModel*>(driver.object(QStringLiteral("anonymizeModel")));
  }

  // The window point of the middle of the text between two positions of the
  // review's text.
  static QPoint pointOf(Driver& driver, int from, int to) {
    QQuickItem* edit = driver.item(QStringLiteral("reviewText"));
    QRectF a, b;
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, a), Q_ARG(int, from));
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, b), Q_ARG(int, to));
    return edit->mapToScene(QPointF((a.left() + b.left()) / 2, a.center().y())).toPoint();
  }

  // Opens the passphrase dialog's key export and types the passphrase.
  static void typePassphrase(Driver& driver, const QString& passphrase) {
    QObject* dialog = driver.object(QStringLiteral("passphraseDialog"));
    QVERIFY(Driver::waitUntil([&] { return dialog->property("opened").toBool(); }));
    QVERIFY(driver.click(QStringLiteral("passphraseField")));
    driver.type(passphrase);
    QVERIFY(driver.click(QStringLiteral("repetitionField")));
    driver.type(passphrase);
    QVERIFY(driver.click(QStringLiteral("passphraseConfirm")));
  }

  // The result's key sealed with a typed passphrase and saved at `path`
  // through the save dialog; the library seals, so the key must be there.
  void saveKey(TestApp& app, Driver& driver, const QString& path) {
    AnonymizeModel* model = modelOf(driver);
    app.dialogs.saveAnswers = {path};
    QStringList snacks;
    const QMetaObject::Connection snack = connect(app.context.shell(), &ShellModel::snackRequested, this,
                                                  [&](const QString& text, int) { snacks << text; });
    const std::size_t before = app.dialogs.saves.size();
    QVERIFY(driver.click(QStringLiteral("saveKey")));
    typePassphrase(driver, kPassphrase);
    const bool settled = Driver::waitUntil([&] { return !snacks.isEmpty(); });
    disconnect(snack);
    QVERIFY(settled);
    QCOMPARE(snacks.first(), QStringLiteral("Chiave salvata. Conservala separata dal documento."));
    QVERIFY(model->keySaved());
    QCOMPARE(app.dialogs.saves.size(), before + 1);
    QCOMPARE(app.dialogs.saves.back().suggestedName, QStringLiteral("chiave_ripristino.crv"));
    const QByteArray key = readFile(path);
    QVERIFY(key.startsWith("CORVKEY\x1A"));
    QVERIFY(!key.contains("Valenti"));
  }

  // The letter as a DOCX made by the project's writer, at `path`; answers its bytes.
  static QByteArray writeLetter(const QString& path) {
    const auto docx = io::write_text_docx({{"Dichiarazione di prova", false}, {bridge::toUtf8(kText), false}});
    if (!docx.ok()) return {};
    const QByteArray bytes(docx->data(), qsizetype(docx->size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return bytes;
  }

  // Clicks `button`, answers its save dialog with `path` and waits for the
  // file; the dialog must have suggested `suggestedName`.
  static void saveAs(TestApp& app, Driver& driver, const QString& button, const QString& path,
                     const QString& suggestedName) {
    app.dialogs.saveAnswers = {path};
    QVERIFY(driver.click(button));
    QVERIFY(Driver::waitUntil([&] { return QFile::exists(path); }));
    QCOMPARE(app.dialogs.saves.back().suggestedName, suggestedName);
  }

  // Opens `path` through the anonymize screen's file button and analyses it.
  static void openAndAnalyse(TestApp& app, Driver& driver, const QString& path) {
    AnonymizeModel* model = modelOf(driver);
    app.dialogs.openAnswers = {path};
    QVERIFY(driver.click(QStringLiteral("openFile")));
    QVERIFY(Driver::waitUntil([&] { return model->documentOpen(); }, 20000));
    QVERIFY(model->text().contains(QStringLiteral("Città di Castello")));
    QVERIFY(driver.item(QStringLiteral("inputText"))->property("readOnly").toBool());
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }, 20000));
  }

 private slots:
  void init() { config_ = std::make_unique<TemporaryConfig>(); }
  void cleanup() { config_.reset(); }

  void typedTextReviewedAndSaved() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymizeModel* model = modelOf(driver);
    QVERIFY(model);

    QVERIFY(driver.click(QStringLiteral("inputText")));
    driver.type(kText);
    QCOMPARE(model->text(), kText);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-input")).isEmpty());
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }, 20000));
    QVERIFY(driver.shown(QStringLiteral("entityPanel")));

    // A tap on the email rejects it.
    const QList<FindingDto>& findings = model->findings();
    const auto email = std::find_if(findings.begin(), findings.end(),
                                    [](const FindingDto& f) { return f.type_code == QLatin1StringView("EMAIL"); });
    QVERIFY(email != findings.end());
    const int emailIndex = int(email - findings.begin());
    QVERIFY(email->accepted);
    const qsizetype at = kText.indexOf(QStringLiteral("bruno.valenti@"));
    driver.clickAt(pointOf(driver, int(at), int(at) + 6));
    QVERIFY(Driver::waitUntil([&] { return !model->findings()[emailIndex].accepted; }));

    // A double-click selects the nickname, marked as an organisation.
    const qsizetype nick = kText.indexOf(QStringLiteral("Fiorellino"));
    QTest::mouseDClick(driver.window(), Qt::LeftButton, Qt::NoModifier, pointOf(driver, int(nick) + 4, int(nick) + 5));
    QVERIFY(Driver::waitUntil([&] { return model->hasSelection(); }));
    QVERIFY(driver.click(QStringLiteral("manualKind")));
    QQuickItem* entry = nullptr;
    QVERIFY(Driver::waitUntil([&] {
      entry = itemWithText(driver.window()->contentItem(), QStringLiteral("Organizzazione"));
      return entry != nullptr;
    }));
    driver.clickAt(entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
    QVERIFY(Driver::waitUntil([&] { return model->manualKind() == QLatin1StringView("ORGANIZZAZIONE"); }));
    QVERIFY(Driver::waitUntil([&] { return driver.item(QStringLiteral("markSelection"))->isEnabled(); }));
    QVERIFY(driver.click(QStringLiteral("markSelection")));
    QStringList marked;
    for (const FindingDto& f : model->findings()) {
      if (f.source == QLatin1StringView("manuale")) marked << f.type_code + ' ' + f.text;
    }
    QCOMPARE(marked, (QStringList{"ORGANIZZAZIONE Fiorellino", "ORGANIZZAZIONE FIORELLINO"}));
    // The kind picker's list fades out after the choice: the picture waits for it.
    const QObject* kindList = driver.object(QStringLiteral("manualKind"))->property("popup").value<QObject*>();
    QVERIFY(kindList);
    QVERIFY(Driver::waitUntil([&] { return !kindList->property("visible").toBool(); }));
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-review")).isEmpty());
    {
      // A dark desktop: the system's palette turns dark, and the app follows it.
      const QPalette light = QGuiApplication::palette();
      QPalette dark;
      dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
      dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
      dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
      dark.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
      dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
      dark.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
      QGuiApplication::setPalette(dark);
      QVERIFY(app.context.theme()->dark());
      QVERIFY(driver.nextFrame());
      QVERIFY(!driver.screenshot(QStringLiteral("anonymize-review-dark")).isEmpty());
      QGuiApplication::setPalette(light);
      QVERIFY(!app.context.theme()->dark());
    }

    QVERIFY(!driver.item(QStringLiteral("generate"))->isEnabled());
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QVERIFY(model->confirmed());
    QCOMPARE(driver.item(QStringLiteral("generate"))->property("text").toString(), QStringLiteral("Pseudonimizza"));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result; }, 20000));
    QVERIFY2(!model->blocked(), qPrintable(model->resultMessage()));
    QVERIFY(driver.nextFrame());
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-result")).isEmpty());

    const QString docPath = out_.filePath(QStringLiteral("testo.txt"));
    app.dialogs.saveAnswers = {docPath};
    QVERIFY(driver.click(QStringLiteral("saveDocument")));
    QVERIFY(Driver::waitUntil([&] { return QFile::exists(docPath); }));
    const QString saved = QString::fromUtf8(readFile(docPath));
    QCOMPARE(saved, model->outputText());
    for (const char* original : {"Bruno Valenti", "VLNBRN80A01H501Z", "Fiorellino", "FIORELLINO"}) {
      QVERIFY2(!saved.contains(QLatin1StringView(original)), original);
    }
    // The address was rejected, but the accepted name inside it is replaced:
    // a rejected finding keeps only itself in clear, never a value within it.
    QVERIFY2(!saved.contains(QStringLiteral("bruno.valenti")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("@example.it")), qPrintable(saved));
    QVERIFY(saved.contains(QStringLiteral("è nato")));

    saveKey(app, driver, out_.filePath(QStringLiteral("chiave.crv")));
  }

  void docxAnonymized() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    app.settings.setDefaultMode(AnonymizationMode::irreversible);
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymizeModel* model = modelOf(driver);

    const QString source = out_.filePath(QStringLiteral("Dichiarazione.DOCX"));
    QVERIFY(!writeLetter(source).isEmpty());
    openAndAnalyse(app, driver, source);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(model->documentChip(), QStringLiteral("Documento DOCX aperto: Dichiarazione.DOCX"));
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QCOMPARE(driver.item(QStringLiteral("generate"))->property("text").toString(), QStringLiteral("Anonimizza"));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result; }, 20000));
    QVERIFY2(!model->blocked(), qPrintable(model->resultMessage()));
    QVERIFY(!driver.shown(QStringLiteral("saveKey")));  // no key without the reversible mode
    QVERIFY(driver.nextFrame());
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-result-docx")).isEmpty());

    const QString target = out_.filePath(QStringLiteral("out.docx"));
    saveAs(app, driver, QStringLiteral("saveDocument"), target, QStringLiteral("documento_anonimizzato.docx"));
    if (QTest::currentTestFailed()) return;
    // The saved file read back by the engine: the originals are gone.
    const auto reread = waitFor(library().openDocument(readFile(target), QStringLiteral("docx")));
    QVERIFY(reread.ok());
    QVERIFY(reread->text.contains(QStringLiteral("Dichiarazione di prova")));
    for (const char* original : {"Bruno Valenti", "VLNBRN80A01H501Z", "bruno.valenti@example.it"}) {
      QVERIFY2(!reread->text.contains(QLatin1StringView(original)), original);
    }
  }

  // The person-level round trip: a DOCX pseudonymised in the anonymize
  // screen with its key saved, then, in the restore screen, the key opened
  // with its passphrase, the produced DOCX restored and saved. The restored
  // document reads exactly as the original did.
  void docxRestoredThroughTheRestoreScreen() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    app.settings.setDefaultMode(AnonymizationMode::irreversible);  // the reversible mode is picked on screen
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymizeModel* model = modelOf(driver);

    const QString source = out_.filePath(QStringLiteral("Dichiarazione.docx"));
    const QByteArray original = writeLetter(source);
    QVERIFY(!original.isEmpty());
    QVERIFY(driver.click(QStringLiteral("mode_reversible")));
    QCOMPARE(model->modeCode(), QStringLiteral("reversible"));
    openAndAnalyse(app, driver, source);
    if (QTest::currentTestFailed()) return;
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QCOMPARE(driver.item(QStringLiteral("generate"))->property("text").toString(), QStringLiteral("Pseudonimizza"));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result; }, 20000));
    QVERIFY2(!model->blocked(), qPrintable(model->resultMessage()));
    const QList<MappingEntryDto> mappings = model->output()->mappings;
    QVERIFY(!mappings.isEmpty());

    const QString produced = out_.filePath(QStringLiteral("pseudonimizzato.docx"));
    saveAs(app, driver, QStringLiteral("saveDocument"), produced, QStringLiteral("documento_anonimizzato.docx"));
    if (QTest::currentTestFailed()) return;
    const QString keyPath = out_.filePath(QStringLiteral("dichiarazione.crv"));
    saveKey(app, driver, keyPath);
    if (QTest::currentTestFailed()) return;

    // The produced document holds placeholders only: each one is counted
    // where it stands, as the restore must find it.
    const auto pseudonymised = waitFor(library().openDocument(readFile(produced), QStringLiteral("docx")));
    QVERIFY(pseudonymised.ok());
    int placeholders = 0;
    for (const MappingEntryDto& entry : mappings) {
      QVERIFY2(!pseudonymised->text.contains(entry.original), qPrintable(entry.token));
      placeholders += int(pseudonymised->text.count(entry.token));
    }
    QVERIFY(placeholders >= mappings.size());

    // The restore screen: the key first, with its passphrase.
    QVERIFY(driver.click(QStringLiteral("rail_restore")));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restorePage")); }));
    app.dialogs.openAnswers = {keyPath};
    QVERIFY(driver.click(QStringLiteral("restoreOpenKey")));
    QObject* dialog = driver.object(QStringLiteral("passphraseDialog"));
    QVERIFY(Driver::waitUntil([&] { return dialog->property("opened").toBool(); }));
    QVERIFY(!driver.shown(QStringLiteral("repetitionField")));  // unlocking asks once
    QVERIFY(driver.click(QStringLiteral("passphraseField")));
    driver.type(kPassphrase);
    driver.press(Qt::Key_Return);
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreKeyLabel")); }));
    QCOMPARE(driver.item(QStringLiteral("restoreKeyLabel"))->property("text").toString(),
             QStringLiteral("dichiarazione.crv · %1 valori").arg(mappings.size()));
    QVERIFY(!driver.shown(QStringLiteral("restoreError")));
    QVERIFY(driver.item(QStringLiteral("restoreRun"))->isEnabled());
    QVERIFY(Driver::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(!driver.screenshot(QStringLiteral("restore-key-opened")).isEmpty());

    // Then the produced document, restored and saved.
    app.dialogs.openAnswers = {produced};
    QVERIFY(driver.click(QStringLiteral("restoreOpenDocument")));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreDocumentChip")); }, 20000));
    QCOMPARE(driver.item(QStringLiteral("restoreInput"))->property("text").toString(), pseudonymised->text);
    QVERIFY(driver.click(QStringLiteral("restoreRun")));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreSummary")); }, 20000));
    QCOMPARE(driver.item(QStringLiteral("restoreSummary"))->property("text").toString(),
             QStringLiteral("%1 ripristinati · 0 deformati in attesa · 0 sconosciuti · 0 non trovati").arg(placeholders));
    QVERIFY(!driver.shown(QStringLiteral("restoreUnknown")));
    QCOMPARE(driver.item(QStringLiteral("restoreSave"))->property("text").toString(),
             QStringLiteral("Salva documento (.docx)"));
    QVERIFY(!driver.screenshot(QStringLiteral("restore-docx-result")).isEmpty());

    const QString restored = out_.filePath(QStringLiteral("ripristinato.docx"));
    saveAs(app, driver, QStringLiteral("restoreSave"), restored, QStringLiteral("documento_ripristinato.docx"));
    if (QTest::currentTestFailed()) return;

    // The restored DOCX read back: its text is the original's, byte for byte.
    const auto before = waitFor(library().openDocument(original, QStringLiteral("docx")));
    const auto after = waitFor(library().openDocument(readFile(restored), QStringLiteral("docx")));
    QVERIFY(before.ok());
    QVERIFY(after.ok());
    QCOMPARE(after->text.toUtf8(), before->text.toUtf8());
    for (const MappingEntryDto& entry : mappings) {
      QVERIFY2(after->text.contains(entry.original), qPrintable(entry.token));
      QVERIFY2(!after->text.contains(entry.token), qPrintable(entry.token));
    }
    // And by another reader: python-docx finds the two paragraphs as written.
    QCOMPARE(paragraphsOf(restored), (QStringList{QStringLiteral("Dichiarazione di prova"), kText}));
  }

  // A result saved through the real Qt file dialog, its name field typed
  // into from outside by xdotool with the path where the file must go. X
  // only: the offscreen platform has no display for xdotool.
  void resultSavedThroughTheQtFileDialog() {
    if (QGuiApplication::platformName() != QLatin1StringView("xcb")) QSKIP("xdotool needs the X display");
    DesktopFileDialogs dialogs;
    TestApp app(&library(), &dialogs);
    app.settings.setOnboardingDone();
    app.settings.setDefaultMode(AnonymizationMode::irreversible);
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymizeModel* model = modelOf(driver);
    QVERIFY(driver.click(QStringLiteral("inputText")));
    driver.type(kText);
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }, 20000));
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result; }, 20000));
    QVERIFY(!model->outputText().contains(QStringLiteral("VLNBRN80A01H501Z")));

    QVERIFY(driver.click(QStringLiteral("saveDocument")));
    QPointer<QFileDialog> dialog;  // it deletes itself once closed
    QVERIFY(Driver::waitUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
      }
      return dialog != nullptr;
    }));
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
    // A failure below must not leave the modal dialog over the next test's window.
    const auto closeDialog = qScopeGuard([&dialog] {
      if (dialog) dialog->reject();
    });
    QVERIFY(dialog->grab().save(artefactsDir() + QStringLiteral("/file-dialog-save.png")));
    const QString target = out_.filePath(QStringLiteral("dal dialogo.txt"));
    // The name field has the focus, the suggested name selected: the path
    // replaces it, then Return saves.
    const QString window = QString::number(dialog->winId());
    QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                     QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")}));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), target}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(Driver::waitUntil([&] { return QFile::exists(target); }, 10000));
    QCOMPARE(QString::fromUtf8(readFile(target)), model->outputText());
    QVERIFY(Driver::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
  }

  // A long DOCX written by python-docx (54 pages, thousands of findings,
  // almost every one its own group). A tick in the scrolled list and a tap
  // on a finding in the scrolled text leave both where they were, and the
  // finding is drawn anew.
  void longDocxKeepsItsPlace() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymizeModel* model = modelOf(driver);
    const QString source = out_.filePath(QStringLiteral("registro.docx"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CORVANE_LONG_DOCX_SCRIPT), source});
    QVERIFY(python.waitForFinished(120000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    app.dialogs.openAnswers = {source};
    QVERIFY(driver.click(QStringLiteral("openFile")));
    QVERIFY(Driver::waitUntil([&] { return model->documentOpen(); }, 60000));
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }, 60000));
    QAbstractItemModel* groups = model->groups();
    QVERIFY2(groups->rowCount() >= 2000, qPrintable(QString::number(groups->rowCount())));
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-review-long")).isEmpty());

    QQuickItem* list = driver.item(QStringLiteral("findingGroups"));
    QQuickItem* edit = driver.item(QStringLiteral("reviewText"));
    QQuickItem* text = edit->parentItem()->parentItem();  // the Flickable of the edit's ScrollView
    QVERIFY(text->property("contentY").isValid());
    const auto firstRow = [&] {
      int row = -1;
      QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 0),
                                Q_ARG(qreal, list->property("contentY").toReal() + 1));
      return row;
    };
    const auto accepted = [&](int row) { return groups->index(row, 0).data(FindingGroups::AllAcceptedRole).toBool(); };
    // Whether the run starting at `start` is drawn on a colour.
    const auto filled = [&](qsizetype start) {
      const QTextBlock block = documentOf(edit)->findBlock(int(start));
      for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.start == start - block.position()) return range.format.background().style() != Qt::NoBrush;
      }
      return false;
    };
    const anonymize::Run& last = model->runs().last();
    QVERIFY(Driver::waitUntil([&] { return filled(last.start) == model->findings()[last.finding].accepted; }));

    // A tick on a row of the list scrolled down.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 150), Q_ARG(int, 0 /* ListView.Beginning */));
    QVERIFY(Driver::waitUntil([&] { return firstRow() == 150; }));
    const qreal listY = list->property("contentY").toReal();
    const bool ticked = accepted(152);
    QVERIFY(driver.click(QStringLiteral("group_152")));
    QVERIFY(Driver::waitUntil([&] { return accepted(152) != ticked; }));
    QVERIFY(driver.nextFrame());
    QCOMPARE(firstRow(), 150);
    QCOMPARE(list->property("contentY").toReal(), listY);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-review-long-ticked")).isEmpty());

    // A tap on a finding in the middle of the text scrolled down.
    text->setProperty("contentY", edit->height() / 2);
    QVERIFY(driver.nextFrame());
    const qreal textY = text->property("contentY").toReal();
    int at = -1;
    QMetaObject::invokeMethod(edit, "positionAt", Q_RETURN_ARG(int, at), Q_ARG(qreal, 100), Q_ARG(qreal, textY + 200));
    const QList<anonymize::Run>& runs = model->runs();
    const auto run = std::find_if(runs.begin(), runs.end(), [&](const anonymize::Run& r) { return r.start > at; });
    QVERIFY(run != runs.end());
    const int finding = run->finding;
    const qsizetype start = run->start;
    const bool before = model->findings()[finding].accepted;
    driver.clickAt(pointOf(driver, int(start), int(run->end)));
    QVERIFY(Driver::waitUntil([&] { return model->findings()[finding].accepted != before; }));
    QVERIFY(driver.nextFrame());
    QCOMPARE(text->property("contentY").toReal(), textY);
    QCOMPARE(firstRow(), 150);
    // The tapped finding's block was formatted again.
    QCOMPARE(filled(start), !before);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-review-long-tapped")).isEmpty());
  }

  // The review stays as it was while the user visits another destination.
  void reviewKeptAcrossDestinations() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(899, 760));
    AnonymizeModel* model = modelOf(driver);
    QVERIFY(driver.click(QStringLiteral("inputText")));
    driver.type(QStringLiteral("Scrive Bruno Valenti da Perugia."));
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }, 20000));
    QVERIFY(!driver.shown(QStringLiteral("toRedactChip")));  // narrow: tabs
    QVERIFY(!driver.screenshot(QStringLiteral("anonymize-review-narrow")).isEmpty());
    QVERIFY(model->findingCount() > 0);
    const bool accepted = model->findings()[0].accepted;
    model->toggle(0);
    QVERIFY(driver.click(QStringLiteral("rail_restore")));
    QVERIFY(driver.click(QStringLiteral("rail_anonymize")));
    QCOMPARE(model->phase(), int(AnonymizeModel::Review));
    QCOMPARE(model->findings()[0].accepted, !accepted);
    QVERIFY(driver.resize(900, 760));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("toRedactChip")); }));
  }
};

QTEST_MAIN(AnonymizeDriverTest)
#include "anonymize_driver_test.moc"
