// The anonymise screen through the real window over the real engine
// library, as a person uses it: a typed text with accents analysed, one
// finding rejected with a tap, a word double-clicked and marked by hand with
// its kind, the review confirmed, the text pseudonymised and saved with its
// key; then a DOCX made by the project's writer opened, anonymised and saved.
// Screenshots of the review and the result are kept as artefacts.
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "driver.h"
#include "engine/library_engine.h"
#include "features/anonymise/anonymise_model.h"
#include "io/ooxml/docx_writer.h"
#include "shell/startup.h"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// One engine library for the whole program: it is initialised once.
LibraryEngine& library() {
  // The engine and its bridge are allocated with new and never deleted, so one initialised library
  // serves every test slot for the life of the program. An init failure aborts the whole run
  // through qFatal, not just one slot.
  static LibraryEngine* engine = [] {
    auto* e = new LibraryEngine(*new bridge::EngineBridge(QStringLiteral(CORVANE_ENGINE_FFI)));
    const base::Status started = waitFor(e->init());
    if (!started) qFatal("engine library: %s", started.error().c_str());
    return e;
  }();
  return *engine;
}

// The text mixes accented letters, guillemets, a tax code, an email and one nickname written in
// two cases. The review has several kinds to find, and marking one spelling is checked to catch
// both.
const QString kText = QStringLiteral(
    "Il sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, email bruno.valenti@example.it, "
    "è nato a Città di Castello. Lo chiamano Fiorellino; perfino sua nonna dice «FIORELLINO».");

// A missing or unreadable file gives an empty array, which the checks below fail through isEmpty
// or a content mismatch.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The visible item whose text is `text` (a popup's entry), searched from `root`.
QQuickItem* itemWithText(QQuickItem* root, const QString& text) {
  // Invisible subtrees are skipped whole, so a closed popup's entries are never found. Requiring a
  // valid "highlighted" property limits matches to items exposing it, not any label with the same
  // text.
  if (!root || !root->isVisible()) return nullptr;
  if (root->property("text").toString() == text && root->property("highlighted").isValid()) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = itemWithText(child, text)) return found;
  }
  return nullptr;
}

}  // namespace

class AnonymiseDriverTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  // One temporary directory shared by every slot of the object; the slots write differently named
  // files into it.
  QTemporaryDir out_;

  static AnonymiseModel* modelOf(Driver& driver) {
    // Null when no object named "anonymiseModel" exists or it has another type; only
    // typedTextReviewedAndSaved checks for that.
    return qobject_cast<AnonymiseModel*>(driver.object(QStringLiteral("anonymiseModel")));
  }

  // The window point of the middle of the text between two positions of the
  // review's text.
  static QPoint pointOf(Driver& driver, int from, int to) {
    QQuickItem* edit = driver.item(QStringLiteral("reviewText"));
    QRectF a, b;
    // positionToRectangle is called by name through the meta-object system. The x is the mean of
    // the two left edges and the y is the first rectangle's vertical centre, mapped to the scene.
    // Example: left edges at 40 and 88 on one line give x 64.
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, a), Q_ARG(int, from));
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, b), Q_ARG(int, to));
    return edit->mapToScene(QPointF((a.left() + b.left()) / 2, a.center().y())).toPoint();
  }

  // Opens the passphrase dialog's key export and types the passphrase.
  static void typePassphrase(Driver& driver, const QString& passphrase) {
    QObject* dialog = driver.object(QStringLiteral("passphraseDialog"));
    // A failing QVERIFY here returns only from this helper, so the calling slot carries on with
    // its next step.
    QVERIFY(Driver::waitUntil([&] { return dialog->property("opened").toBool(); }));
    QVERIFY(driver.click(QStringLiteral("passphraseField")));
    driver.type(passphrase);
    QVERIFY(driver.click(QStringLiteral("repetitionField")));
    driver.type(passphrase);
    QVERIFY(driver.click(QStringLiteral("passphraseConfirm")));
  }

 private slots:
  // A fresh TemporaryConfig is made before each slot and dropped after it, so settings such as
  // onboarding and the default mode do not carry between slots.
  void init() { config_ = std::make_unique<TemporaryConfig>(); }
  void cleanup() { config_.reset(); }

  void typedTextReviewedAndSaved() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymiseModel* model = modelOf(driver);
    QVERIFY(model);

    QVERIFY(driver.click(QStringLiteral("inputText")));
    driver.type(kText);
    // The model must hold exactly the typed text, accents and guillemets included. Analysis is
    // asynchronous, hence the 20 s wait for the Review phase.
    QCOMPARE(model->text(), kText);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymise-input")).isEmpty());
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymiseModel::Review; }, 20000));
    QVERIFY(driver.shown(QStringLiteral("entityPanel")));

    // A tap on the email rejects it.
    const QList<FindingDto>& findings = model->findings();
    const auto email = std::find_if(findings.begin(), findings.end(),
                                    [](const FindingDto& f) { return f.type_code == QLatin1StringView("EMAIL"); });
    QVERIFY(email != findings.end());
    // The index is kept instead of the iterator, because the wait below reads model->findings()
    // afresh each time.
    const int emailIndex = int(email - findings.begin());
    QVERIFY(email->accepted);
    const qsizetype at = kText.indexOf(QStringLiteral("bruno.valenti@"));
    // The point lies over "bruno." at the start of the address. This relies on the review text's
    // positions matching kText's indexes.
    driver.clickAt(pointOf(driver, int(at), int(at) + 6));
    QVERIFY(Driver::waitUntil([&] { return !model->findings()[emailIndex].accepted; }));

    // A double-click selects the nickname, marked as an organisation.
    const qsizetype nick = kText.indexOf(QStringLiteral("Fiorellino"));
    // Positions nick+4 and nick+5 put the point inside the word, so the double-click selects the
    // whole nickname.
    QTest::mouseDClick(driver.window(), Qt::LeftButton, Qt::NoModifier, pointOf(driver, int(nick) + 4, int(nick) + 5));
    QVERIFY(Driver::waitUntil([&] { return model->hasSelection(); }));
    QVERIFY(driver.click(QStringLiteral("manualKind")));
    QQuickItem* entry = nullptr;
    // The popup's entries exist only once it has opened, so the search is retried until the
    // "Organizzazione" entry is visible.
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
    // One manual mark yields two manual findings, one per spelling of the nickname in the text,
    // each keeping its own case.
    QCOMPARE(marked, (QStringList{"ORGANIZZAZIONE Fiorellino", "ORGANIZZAZIONE FIORELLINO"}));
    // The short waits let the window redraw before each screenshot. Brightness is set back to
    // light so the later captures use the light theme.
    QTest::qWait(100);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymise-review")).isEmpty());
    app.context.theme()->setBrightness(Brightness::dark);
    QTest::qWait(100);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymise-review-dark")).isEmpty());
    app.context.theme()->setBrightness(Brightness::light);

    // Generate stays disabled until the review is confirmed. This slot leaves the mode unset and
    // expects "Pseudonimizza", while docxAnonymised, which sets the irreversible mode, expects
    // "Anonimizza".
    QVERIFY(!driver.item(QStringLiteral("generate"))->isEnabled());
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QVERIFY(model->confirmed());
    QCOMPARE(driver.item(QStringLiteral("generate"))->property("text").toString(), QStringLiteral("Pseudonimizza"));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymiseModel::Result; }, 20000));
    QVERIFY2(!model->blocked(), qPrintable(model->resultMessage()));
    QTest::qWait(100);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymise-result")).isEmpty());

    const QString docPath = out_.filePath(QStringLiteral("testo.txt"));
    // The test dialogs answer the next save with this path.
    app.dialogs.saveAnswers = {docPath};
    QVERIFY(driver.click(QStringLiteral("saveDocument")));
    QVERIFY(Driver::waitUntil([&] { return QFile::exists(docPath); }));
    const QString saved = QString::fromUtf8(readFile(docPath));
    QCOMPARE(saved, model->outputText());
    // The saved text must equal the model's output and hold none of the accepted originals. The
    // rejected email stays in clear, and accented words survive the UTF-8 round trip.
    for (const char* original : {"Bruno Valenti", "VLNBRN80A01H501Z", "Fiorellino", "FIORELLINO"}) {
      QVERIFY2(!saved.contains(QLatin1StringView(original)), original);
    }
    QVERIFY(saved.contains(QStringLiteral("bruno.valenti@example.it")));  // rejected: kept
    QVERIFY(saved.contains(QStringLiteral("è nato")));

    // The key: sealed with a typed passphrase, saved where the dialog says.
    const QString keyPath = out_.filePath(QStringLiteral("chiave.crv"));
    app.dialogs.saveAnswers = {keyPath};
    QVERIFY(driver.click(QStringLiteral("saveKey")));
    QStringList snacks;
    // Connected after the click on saveKey and before the passphrase is typed, so the first snack
    // caught is the key save's outcome.
    connect(app.context.shell(), &ShellModel::snackRequested, this, [&](const QString& text, int) { snacks << text; });
    // The count so far already includes the document's save, so a key save must add exactly one.
    const std::size_t before = app.dialogs.saves.size();
    typePassphrase(driver, QStringLiteral("una frase lunga di prova"));
    QVERIFY(Driver::waitUntil([&] { return !snacks.isEmpty(); }));
    // Two outcomes pass. A library that cannot seal the key answers with this snack, and the slot
    // ends early. Otherwise the key file must be written, non-empty and free of the plain surname.
    if (snacks.first().startsWith(QStringLiteral("Impossibile salvare la chiave: "))) {
      // A library without the recovery key: no save dialog, nothing saved.
      QCOMPARE(app.dialogs.saves.size(), before);
      QVERIFY(!model->keySaved());
      return;
    }
    QCOMPARE(snacks.first(), QStringLiteral("Chiave salvata. Conservala separata dal documento."));
    QVERIFY(model->keySaved());
    QCOMPARE(app.dialogs.saves.size(), before + 1);
    QCOMPARE(app.dialogs.saves.back().suggestedName, QStringLiteral("chiave_ripristino.crv"));
    const QByteArray key = readFile(keyPath);
    QVERIFY(!key.isEmpty());
    QVERIFY(!key.contains("Valenti"));
  }

  void docxAnonymised() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    app.settings.setDefaultMode(AnonymizationMode::irreversible);
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1280, 860));
    AnonymiseModel* model = modelOf(driver);

    // Both paragraphs, a title and kText, are written by the project's own DOCX writer.
    const auto docx = io::write_text_docx({{"Dichiarazione di prova", false}, {bridge::toUtf8(kText), false}});
    QVERIFY(docx.ok());
    // The upper-case extension checks that opening accepts ".DOCX"; the chip repeats the name as
    // given.
    const QString source = out_.filePath(QStringLiteral("Dichiarazione.DOCX"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(docx->data(), qsizetype(docx->size()));
    file.close();

    app.dialogs.openAnswers = {source};
    QVERIFY(driver.click(QStringLiteral("openFile")));
    QVERIFY(Driver::waitUntil([&] { return model->documentOpen(); }, 20000));
    QCOMPARE(model->documentChip(), QStringLiteral("Documento DOCX aperto: Dichiarazione.DOCX"));
    QVERIFY(model->text().contains(QStringLiteral("Città di Castello")));
    // Once a document is open the input field is read-only, and its text comes from the file.
    QVERIFY(driver.item(QStringLiteral("inputText"))->property("readOnly").toBool());
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymiseModel::Review; }, 20000));
    QVERIFY(driver.click(QStringLiteral("confirmReview")));
    QCOMPARE(driver.item(QStringLiteral("generate"))->property("text").toString(), QStringLiteral("Anonimizza"));
    QVERIFY(driver.click(QStringLiteral("generate")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymiseModel::Result; }, 20000));
    QVERIFY2(!model->blocked(), qPrintable(model->resultMessage()));
    // The irreversible mode, set before the driver starts, produces no key, so the saveKey button
    // stays hidden.
    QVERIFY(!driver.shown(QStringLiteral("saveKey")));  // no key without the reversible mode
    QTest::qWait(100);
    QVERIFY(!driver.screenshot(QStringLiteral("anonymise-result-docx")).isEmpty());

    const QString target = out_.filePath(QStringLiteral("out.docx"));
    app.dialogs.saveAnswers = {target};
    QVERIFY(driver.click(QStringLiteral("saveDocument")));
    QVERIFY(Driver::waitUntil([&] { return QFile::exists(target); }));
    QCOMPARE(app.dialogs.saves.back().suggestedName, QStringLiteral("documento_anonimizzato.docx"));
    // The saved file read back by the engine: the originals are gone.
    const auto reread = waitFor(library().openDocument(readFile(target), QStringLiteral("docx")));
    QVERIFY(reread.ok());
    QVERIFY(reread->text.contains(QStringLiteral("Dichiarazione di prova")));
    for (const char* original : {"Bruno Valenti", "VLNBRN80A01H501Z", "bruno.valenti@example.it"}) {
      QVERIFY2(!reread->text.contains(QLatin1StringView(original)), original);
    }
  }

  // The review stays as it was while the user visits another destination.
  void reviewKeptAcrossDestinations() {
    TestApp app(&library());
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    // Width 899 gives the narrow layout without toRedactChip, and widening to 900 must bring the
    // chip back.
    QVERIFY(driver.resize(899, 760));
    AnonymiseModel* model = modelOf(driver);
    QVERIFY(driver.click(QStringLiteral("inputText")));
    driver.type(QStringLiteral("Scrive Bruno Valenti da Perugia."));
    QVERIFY(driver.click(QStringLiteral("analyze")));
    QVERIFY(Driver::waitUntil([&] { return model->phase() == AnonymiseModel::Review; }, 20000));
    QVERIFY(!driver.shown(QStringLiteral("toRedactChip")));  // narrow: tabs
    QVERIFY(!driver.screenshot(QStringLiteral("anonymise-review-narrow")).isEmpty());
    QVERIFY(model->findingCount() > 0);
    const bool accepted = model->findings()[0].accepted;
    // The model is toggled directly, then the user visits restore and returns. Both the Review
    // phase and the flipped state must survive.
    model->toggle(0);
    QVERIFY(driver.click(QStringLiteral("rail_restore")));
    QVERIFY(driver.click(QStringLiteral("rail_anonymize")));
    QCOMPARE(model->phase(), int(AnonymiseModel::Review));
    QCOMPARE(model->findings()[0].accepted, !accepted);
    QVERIFY(driver.resize(900, 760));
    QVERIFY(Driver::waitUntil([&] { return driver.shown(QStringLiteral("toRedactChip")); }));
  }
};

// QTEST_MAIN creates the application object the Qt Quick window needs. The moc include compiles
// this class's Q_OBJECT and slots.
QTEST_MAIN(AnonymiseDriverTest)
#include "anonymise_driver_test.moc"
