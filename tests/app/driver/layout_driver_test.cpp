// Every screen at the widths a person uses, from the smallest window the app
// allows to a wide desktop: each button lies inside the window (or inside the
// view that scrolls it) at no less than its own width, and no text is elided.
// Every screen is filled with long but ordinary content first (an opened
// document, findings, a blocked export, a restore with its summary, the
// browser section, the self-test's results) and photographed at each width.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "driver.h"
#include "features/anonymize/anonymize_model.h"

using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// A window size handed to driver.resize; only the width goes into the screenshot name, as in
// layout-review-900.
struct Width {
  int width;
  int height;
};
// The smallest window, a small one, the first with the rail, a wide one.
constexpr Width kWidths[] = {{360, 720}, {480, 800}, {840, 800}, {1280, 860}};

// Every finding is located in this text. "Città" is the first non-ASCII character, so the IBAN
// that follows it starts one UTF-8 byte later than its QString index.
const QString kText = QStringLiteral(
    "Referto del sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, residente in via della "
    "Repubblica Romana 118, Città di Castello. IBAN IT60X0542811101000000123456.");

// Builds an accepted finding from the "regole" source for `text`, which must occur in kText.
// Offsets are taken on the UTF-8 bytes: "Bruno Valenti" starts after the 17 ASCII bytes of
// "Referto del sig. ", so start is 17 and end is 17 + 13 = 30.
FindingDto finding(const QString& text, const QString& type, const QString& label, const QString& confidence) {
  FindingDto f;
  // The engine's positions are UTF-8 byte offsets.
  const qsizetype at = kText.toUtf8().indexOf(text.toUtf8());
  f.start = quint32(at);
  f.end = quint32(at + text.toUtf8().size());
  f.text = text;
  f.type_code = type;
  f.type_label = label;
  f.confidence = confidence;
  f.source = QStringLiteral("regole");
  f.accepted = true;
  return f;
}

// The same four findings, in text order, answer both analyze and analyzeAs in anonymizeScreens.
QList<FindingDto> findings() {
  return {finding("Bruno Valenti", "PERSONA", "Persona", "high"),
          finding("VLNBRN80A01H501Z", "CF", "Codice fiscale", "high"),
          finding("via della Repubblica Romana 118", "INDIRIZZO", "Indirizzo", "medium"),
          finding("IT60X0542811101000000123456", "IBAN", "IBAN", "high")};
}

// Creates a small placeholder file in `dir` and returns its full path, or an empty string when it
// cannot be opened. That path is queued as an open-dialog answer without being checked.
QString writeFile(const QTemporaryDir& dir, const QString& name) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write("contenuto");
  return file.fileName();
}

// Null when no object has that name or when it is not an AnonymizeModel, because qobject_cast
// returns null on a type mismatch.
AnonymizeModel* anonymizeModel(const Driver& driver) {
  return qobject_cast<AnonymizeModel*>(driver.object(QStringLiteral("anonymizeModel")));
}

}  // namespace

// Each test function builds its own TestApp and Driver. config_ is made fresh for every function
// and data row, while dir_ lives as long as the test object, so files written by earlier functions
// stay in it.
class LayoutDriverTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  // Holds every placeholder file. A name written twice, as verbale.docx is by both data rows, is
  // truncated and rewritten.
  QTemporaryDir dir_;

  // Checks the shown screen at every width and photographs it as
  // layout-<name>-<width>; `more` adds widths of this screen's own.
  static void everyWidth(Driver& driver, const QString& name, QList<Width> more = {}) {
    // Faults from all widths are gathered and reported together, so one run lists every width that
    // breaks. A failing QVERIFY inside this helper returns from everyWidth only: the test is
    // marked failed, but the caller goes on.
    QStringList faults;
    // The shared widths come first and `more` is appended, so with {900, 760} the window ends at
    // 900 pixels instead of 1280.
    QList<Width> widths(std::begin(kWidths), std::end(kWidths));
    widths += more;
    for (const Width& w : widths) {
      QVERIFY(driver.resize(w.width, w.height));
      // A frame drawn after the resize: the layouts have settled (wrapped
      // texts change their heights once, all before that frame).
      QVERIFY(driver.nextFrame());
      // For example "layout-review-900"; each fault is prefixed with this name, so it tells which
      // screen and width it came from.
      const QString shot = QStringLiteral("layout-%1-%2").arg(name).arg(w.width);
      QVERIFY(!driver.screenshot(shot).isEmpty());
      for (const QString& fault : driver.layoutFaults()) faults << QStringLiteral("%1: %2").arg(shot, fault);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
  }

 private slots:
  // A TemporaryConfig for each test function and data row, dropped again in cleanup.
  void init() { config_ = std::make_unique<TemporaryConfig>(); }
  void cleanup() { config_.reset(); }

  // Walks one document through input, review, result, the snack bar and a blocked export. Every
  // engine answer is set before the Driver is created.
  void anonymizeScreens() {
    TestApp app;
    app.settings.setOnboardingDone();
    // A long file name, so the opened document's chip must fit it at every width.
    app.dialogs.openAnswers << writeFile(dir_, QStringLiteral("referto_pronto_soccorso_2024_definitivo.pdf"));
    DocumentInfoDto info;
    info.text = kText;
    info.notes = {QStringLiteral("Metadati del documento svuotati (autore, titolo, programma)"),
                  QStringLiteral("Allegati incorporati rimossi")};
    app.engine.openDocumentAnswers.set(info);
    app.engine.analyzeAnswers.set(findings());
    app.engine.analyzeAsAnswers.set(findings());
    AnonymizeDocumentResultDto done;
    done.text = QStringLiteral("Referto del sig. [PERSONA_1], codice fiscale [CF_1], residente in [INDIRIZZO_1].");
    done.mappings = {{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {}}};
    done.notes = info.notes;
    done.bytes = "%PDF";
    done.ext = QStringLiteral("docx");
    AnonymizeDocumentResultDto blocked = done;
    blocked.problems = {QStringLiteral("2 occorrenze di un valore sostituito restano nel file (fuori dal testo "
                                       "revisionato): word/document.xml (segnalibro)")};
    // The first generate is answered with `done` and the second, after backToReview, with
    // `blocked`, which the final wait for blocked() relies on.
    app.engine.anonymizeDocumentAnswers.answers = {done, blocked};

    Driver driver(app);
    QVERIFY(driver.loaded());
    // Buttons are clicked at the widest size. everyWidth leaves the window at its last width, 900
    // after the review, so each later step resizes back to 1280 first.
    QVERIFY(driver.resize(1280, 860));
    AnonymizeModel* model = anonymizeModel(driver);
    QVERIFY(model);
    QVERIFY(driver.click(QStringLiteral("openFile")));
    QVERIFY(Driver::waitUntil([&] { return model->documentOpen(); }));
    everyWidth(driver, QStringLiteral("input"));

    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Review; }));
    // 900 is the narrowest window with the review's two columns.
    everyWidth(driver, QStringLiteral("review"), {{900, 760}});

    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result; }));
    everyWidth(driver, QStringLiteral("result"));

    // The message after a save leaves the actions free.
    for (const Width& w : kWidths) {
      QVERIFY(driver.resize(w.width, w.height));
      // A 60-second duration keeps the message open for the whole check; it is closed by hand
      // below.
      app.context.shell()->snack(QStringLiteral("Documento salvato."), 60000);
      QObject* bar = driver.object(QStringLiteral("snackBar"));
      QVERIFY(bar);
      QVERIFY(Driver::waitUntil([&] { return bar->property("opened").toBool(); }));
      // The bar's x and y are relative to its parent item, so the rectangle is mapped through that
      // parent into scene coordinates before it is compared with each button, whose own origin is
      // mapped the same way.
      const auto* under = bar->property("parent").value<QQuickItem*>();
      QVERIFY(under);
      const QRectF message = under->mapRectToScene(QRectF(bar->property("x").toReal(), bar->property("y").toReal(),
                                                          bar->property("width").toReal(),
                                                          bar->property("height").toReal()));
      for (const char* action : {"newDocument", "copyOutput", "saveDocument", "saveReport", "saveKey"}) {
        QQuickItem* button = driver.item(QString::fromLatin1(action));
        const QRectF place = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        QVERIFY2(!message.intersects(place), qPrintable(QStringLiteral("%1 at %2").arg(action).arg(w.width)));
      }
      QVERIFY(!driver.screenshot(QStringLiteral("layout-result-snack-%1").arg(w.width)).isEmpty());
      QMetaObject::invokeMethod(bar, "close");
      // The next width waits for the bar to hide first, so its `opened` wait is not met by the
      // message left over from this one.
      QVERIFY(Driver::waitUntil([&] { return !bar->property("visible").toBool(); }));
    }

    QVERIFY(driver.resize(1280, 860));
    model->backToReview();
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("generate")); }));
    // The review's confirmation may or may not survive backToReview; the button is clicked only
    // when it did not.
    if (!model->confirmed()) QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymizeModel::Result && model->blocked(); }));
    everyWidth(driver, QStringLiteral("blocked"));
  }

  // The two open answers are taken in order: the .crv goes to restoreOpenKey and the .docx to
  // restoreOpenDocument.
  void restoreScreen() {
    TestApp app;
    app.settings.setOnboardingDone();
    app.dialogs.openAnswers << writeFile(dir_, QStringLiteral("contratto_di_locazione_firmato_def.crv"))
                            << writeFile(dir_, QStringLiteral("contratto_di_locazione_pseudonimizzato.docx"));
    app.engine.openVaultAnswers.set(QList<MappingEntryDto>{{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {}},
                                                            {"[CF_1]", "CF", "VLNBRN80A01H501Z", {}}});
    DocumentInfoDto info;
    info.text = QStringLiteral("Il locatore [PERSONA_1], codice fiscale [CF_1], e il conduttore [PERSONA_2].");
    app.engine.openDocumentAnswers.set(info);
    RestoreDocumentResultDto restored;
    restored.result.text = QStringLiteral("Il locatore Bruno Valenti, codice fiscale VLNBRN80A01H501Z, e il "
                                          "conduttore [PERSONA_2].");
    // A summary with restored, pending, unknown and not-found entries, so every kind of line in it
    // must fit.
    restored.result.restored = 2;
    restored.result.pending_deformed = 1;
    restored.result.unknown = {QStringLiteral("[PERSONA_2]")};
    restored.result.not_found = {QStringLiteral("[IBAN_1]")};
    restored.bytes = "PK";
    restored.ext = QStringLiteral("docx");
    app.engine.restoreDocumentAnswers.set(restored);

    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(QStringLiteral("rail_restore")));
    QVERIFY(driver.click(QStringLiteral("restoreOpenKey")));
    QObject* dialog = driver.object(QStringLiteral("passphraseDialog"));
    QVERIFY(Driver::waitUntil([&] { return dialog->property("opened").toBool(); }));
    // Typed with no click first; the passphrase field is expected to hold focus once the dialog is
    // open.
    driver.type(QStringLiteral("chiave del contratto"));
    driver.press(Qt::Key_Return);
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreKeyLabel")); }));
    // The next click waits until the dialog is fully hidden, so the popup cannot take it.
    QVERIFY(Driver::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    QVERIFY(driver.click(QStringLiteral("restoreOpenDocument")));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreDocumentChip")); }));
    everyWidth(driver, QStringLiteral("restore-opened"));

    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(QStringLiteral("restoreRun")));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("restoreSummary")); }));
    everyWidth(driver, QStringLiteral("restore-result"));
  }

  // Shows an update answer and a browser section. The settings model's hostFolder is pointed at
  // dir_, which holds an owner-executable corvane-host shell script that exits 0.
  void settingsScreen() {
    TestApp app;
    app.settings.setOnboardingDone();
    app.engine.updateAnswer = std::optional<UpdateInfo>(UpdateInfo{"1.2.0", "correzioni", "https://corvane.it/download/1.2.0"});
    QFile host(dir_.filePath(QStringLiteral("corvane-host")));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write("#!/bin/sh\nexit 0\n");
    host.close();
    host.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(QStringLiteral("rail_settings")));
    QObject* model = driver.object(QStringLiteral("settingsPage"))->property("model").value<QObject*>();
    QVERIFY(model);
    model->setProperty("hostFolder", dir_.path());
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("browserSection")); }));
    // A screenshot of the failing state is kept before the test stops.
    if (!driver.click(QStringLiteral("checkNow"))) {
      driver.screenshot(QStringLiteral("layout-settings-failed"));
      QFAIL("checkNow cannot be clicked");
    }
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("downloadRow")); }));
    everyWidth(driver, QStringLiteral("settings"));
  }

  // A long document opened on either screen is shown from its first line.
  void longDocumentShownFromItsStart_data() {
    QTest::addColumn<QString>("rail");
    QTest::addColumn<QString>("openButton");
    QTest::addColumn<QString>("field");
    QTest::newRow("anonymize") << "rail_anonymize" << "openFile" << "inputText";
    QTest::newRow("restore") << "rail_restore" << "restoreOpenDocument" << "restoreInput";
  }
  // 400 lines make the text taller than any field. The check runs a frame after the text arrives:
  // the content must overflow the scrolling view while contentY is still 0, which means the first
  // line is in view.
  void longDocumentShownFromItsStart() {
    QFETCH(QString, rail);
    QFETCH(QString, openButton);
    QFETCH(QString, field);
    TestApp app;
    app.settings.setOnboardingDone();
    app.dialogs.openAnswers << writeFile(dir_, QStringLiteral("verbale.docx"));
    DocumentInfoDto info;
    for (int i = 1; i <= 400; ++i) info.text += QStringLiteral("Riga %1 del verbale di udienza.\n").arg(i);
    app.engine.openDocumentAnswers.set(info);
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(rail));
    QVERIFY(driver.click(openButton));
    QQuickItem* edit = driver.item(field);
    QVERIFY(Driver::waitUntil([&] { return edit->property("text").toString() == info.text; }));
    QVERIFY(driver.nextFrame());
    // The view scrolling the text is the edit's nearest flickable.
    QQuickItem* view = edit->parentItem();
    while (view && !view->inherits("QQuickFlickable")) view = view->parentItem();
    QVERIFY(view);
    QVERIFY(view->property("contentHeight").toReal() > view->height());
    QCOMPARE(view->property("contentY").toReal(), 0.0);
    // The data tag names the photograph, as in layout-long-restore.
    QVERIFY(!driver.screenshot(QStringLiteral("layout-long-%1").arg(QTest::currentDataTag())).isEmpty());
  }

  // The about page has no preparation beyond skipping the onboarding.
  void aboutScreen() {
    TestApp app;
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    QVERIFY(driver.click(QStringLiteral("rail_about")));
    QVERIFY(driver.shown(QStringLiteral("aboutPage")));
    everyWidth(driver, QStringLiteral("about"));
  }
};

// QTEST_MAIN supplies main, which makes the application object and runs every private slot.
QTEST_MAIN(LayoutDriverTest)
#include "layout_driver_test.moc"
