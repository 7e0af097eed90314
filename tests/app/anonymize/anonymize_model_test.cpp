// The anonymize screen's state over the fake engine: opening files and the
// output form, analysis, handed-over items and reset, the review's changes,
// and the generation with its exports.
#include "features/anonymize/anonymize_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "findings.h"
#include "shell/startup.h"
#include "test_app.h"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// Lets the continuations of ready futures run.
void settle() {
  // A fixed number of passes keeps each test synchronous: work that is posted only after the fifth
  // pass stays pending until the next call of settle.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

// Each test slot gets a fresh temporary config, TestApp and screen from init, which cleanup tears
// down again. Engine answers are scripted before the action that uses them. Results are then
// checked through the engine's recorded calls, the screen's getters and the snack texts the shell
// was asked to show.
class AnonymizeModelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;
  std::unique_ptr<TestApp> app_;
  // Holds a pointer to app_->context through setContext, so it must be destroyed before app_ (see
  // cleanup).
  std::unique_ptr<AnonymizeModel> model_;
  // Text of each snackRequested from the shell, in the order raised; emptied by init and by tests
  // that check only later snacks.
  QStringList snacks_;

  FakeEngine& engine() { return app_->engine; }
  AnonymizeModel& model() { return *model_; }

  // The screen created with the preferences as they are now.
  void createScreen() {
    // Any previous screen is replaced. Preferences are read here, so tests change settings before
    // calling this. settle lets whatever the screen starts on receiving its context finish before
    // the test looks, for example taking an item already waiting in the inbox.
    model_ = std::make_unique<AnonymizeModel>();
    model_->setContext(&app_->context);
    settle();
  }

  // Formats each recorded call of `what` as "subject|qualifier". The subject is ext, or text when
  // ext is empty; the qualifier is kind, or mode when kind is empty. For example, opening
  // "Scan.PDF" with the redacted form gives "pdf:redacted|", and analysing " Mario Rossi " gives "
  // Mario Rossi |auto".
  QStringList calls(const QString& what) const {
    QStringList out;
    for (const EngineCall& c : app_->engine.calls) {
      if (c.function == what) out << (c.ext.isEmpty() ? c.text : c.ext) + '|' + (c.kind.isEmpty() ? c.mode : c.kind);
    }
    return out;
  }

  // Analyses `text` with the findings the engine is scripted to give.
  void analyse(const QString& text, QList<FindingDto> findings) {
    // Scripted before setText and analyze, so the answer is already there when the engine is
    // asked.
    engine().analyzeAsAnswers.set(findings);
    model().setText(text);
    model().analyze();
    settle();
    // A failing QCOMPARE only returns from this helper; the calling test goes on after it.
    QCOMPARE(model().phase(), int(AnonymizeModel::Review));
  }

 private slots:
  // The snack connection is made before createScreen, so snacks raised while the screen starts are
  // caught too.
  void init() {
    config_ = std::make_unique<TemporaryConfig>();
    app_ = std::make_unique<TestApp>();
    snacks_.clear();
    connect(app_->context.shell(), &ShellModel::snackRequested, this,
            [this](const QString& text, int) { snacks_ << text; });
    createScreen();
  }
  // Reverse order of init: the screen goes first because it points into the app's context.
  void cleanup() {
    model_.reset();
    app_.reset();
    config_.reset();
  }

  // The mode code and output choice come from settings only at creation. Changing the mode on the
  // screen does not write back to settings. The numbered preference shows up as the code
  // "irreversible_consistent".
  void defaultsFromPreferences() {
    QCOMPARE(model().modeCode(), QStringLiteral("reversible"));
    QCOMPARE(model().outputChoice(), QStringLiteral("docx"));
    app_->settings.setDefaultMode(AnonymizationMode::numbered);
    app_->settings.setPdfOutput(QStringLiteral("redacted"));
    QCOMPARE(model().modeCode(), QStringLiteral("reversible"));  // read only when the screen is made
    createScreen();
    QCOMPARE(model().modeCode(), QStringLiteral("irreversible_consistent"));
    QCOMPARE(model().outputChoice(), QStringLiteral("redacted"));
    model().setModeCode(QStringLiteral("irreversible"));
    QCOMPARE(app_->settings.defaultModeCode(), QStringLiteral("irreversible_consistent"));
    QCOMPARE(model().textHint(),
             QStringLiteral("Incolla qui il testo, oppure apri un documento (txt, md, csv, docx, xlsx, odt, ods, pdf, png, jpg, jpeg, tif, tiff)"));
    QCOMPARE(model().kindOptions().size(), 3);
  }

  // sentExt is what reaches the engine's openDocument. For PDF it is the lower-cased extension
  // joined to the output form by ':'. Text files also pass through the engine, but they leave no
  // document open. A name without a dot produces an empty extension in the snack.
  void loadFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("outputChoice");
    QTest::addColumn<QString>("sentExt");  // empty: nothing sent to the engine
    QTest::addColumn<bool>("documentOpen");
    QTest::addColumn<QString>("snack");
    // The extension is matched regardless of case: "Note.MD" is sent as "md".
    QTest::newRow("MD in capitals read as text") << "Note.MD"
                                                 << "docx"
                                                 << "md" << false << "";
    QTest::newRow("windows-1252 text through the engine") << "lettera.txt"
                                                          << "docx"
                                                          << "txt" << false << "";
    QTest::newRow("no dot") << "LEGGIMI"
                            << "docx"
                            << "" << false << "Formato . non supportato.";
    QTest::newRow("unsupported") << "foto.heic"
                                 << "docx"
                                 << "" << false << "Formato .heic non supportato.";
    // The output choice is appended only for this kind of file. The DOCX row below sends plain
    // "docx" even though the choice is "txt".
    QTest::newRow("PDF with its output form") << "Scan.PDF"
                                              << "redacted"
                                              << "pdf:redacted" << true << "";
    QTest::newRow("DOCX") << "contratto.docx"
                          << "txt"
                          << "docx" << true << "";
  }
  void loadFile() {
    QFETCH(QString, name);
    QFETCH(QString, outputChoice);
    QFETCH(QString, sentExt);
    QFETCH(bool, documentOpen);
    QFETCH(QString, snack);
    // Set before createScreen, because the output preference is read only when the screen is made.
    app_->settings.setPdfOutput(outputChoice);
    createScreen();
    // What the engine's reader made of the bytes (a windows-1252 «città»).
    engine().openDocumentAnswers.set(DocumentInfoDto{QStringLiteral("txt"), QStringLiteral("La città di Verdi"), {QStringLiteral("nota")}});
    model().loadFile(name, QByteArray("La citt\xe0 di Verdi"));
    settle();
    QCOMPARE(calls("openDocument"), sentExt.isEmpty() ? QStringList{} : QStringList{sentExt + "|"});
    QCOMPARE(model().documentOpen(), documentOpen);
    QCOMPARE(snacks_, snack.isEmpty() ? QStringList{} : QStringList{snack});
    QCOMPARE(model().busy(), false);
    if (sentExt.isEmpty()) {
      // A rejected file makes no engine call and leaves the text field empty.
      QCOMPARE(model().text(), QString());
      return;
    }
    QCOMPARE(model().text(), QStringLiteral("La città di Verdi"));
    if (documentOpen) {
      QCOMPARE(model().docNotes(), QStringList{"nota"});
      // The chip label uses the part of sentExt before ':', upper-cased. For example,
      // "pdf:redacted" gives "Documento PDF aperto: Scan.PDF".
      QCOMPARE(model().documentChip(), "Documento " + sentExt.section(':', 0, 0).toUpper() + " aperto: " + name);
      QCOMPARE(model().coreExt(), sentExt == "docx" ? QStringLiteral("docx") : QStringLiteral("pdf:redacted"));
    } else {
      // Both text rows report "txt" as coreExt, the ".MD" one included.
      QCOMPARE(model().coreExt(), QStringLiteral("txt"));
      QCOMPARE(model().docNotes(), QStringList{});
    }
  }

  // The first open succeeds. The second one fails, and the screen keeps the first document's chip
  // and text. The engine's message is shown after the prefix "Impossibile aprire il documento: ".
  void failedOpenKeepsTheDocument() {
    engine().openDocumentAnswers.set(DocumentInfoDto{QStringLiteral("docx"), QStringLiteral("primo"), {}});
    model().loadFile(QStringLiteral("primo.docx"), "1");
    settle();
    engine().openDocumentAnswers.set(base::fail("file danneggiato."));
    model().loadFile(QStringLiteral("secondo.pdf"), "2");
    settle();
    QCOMPARE(snacks_, QStringList{"Impossibile aprire il documento: file danneggiato."});
    QCOMPARE(model().documentChip(), QStringLiteral("Documento DOCX aperto: primo.docx"));
    QCOMPARE(model().text(), QStringLiteral("primo"));
    QVERIFY(!model().busy());
  }

  // Images carry the output form as PDFs do. The first open sends "png:docx" from the default
  // choice. Changing the output form opens the same bytes again as "png:txt", but only the notes
  // are replaced: the text stays "testo", not "altro".
  void outputFormReopensForNotesOnly() {
    engine().openDocumentAnswers.set(DocumentInfoDto{QStringLiteral("png"), QStringLiteral("testo"), {QStringLiteral("a")}});
    model().loadFile(QStringLiteral("foto.png"), "P");
    settle();
    engine().openDocumentAnswers.set(DocumentInfoDto{QStringLiteral("png"), QStringLiteral("altro"), {QStringLiteral("b")}});
    model().changePdfOutput(QStringLiteral("txt"));
    settle();
    QCOMPARE(calls("openDocument"), (QStringList{"png:docx|", "png:txt|"}));
    QCOMPARE(model().docNotes(), QStringList{"b"});
    QCOMPARE(model().text(), QStringLiteral("testo"));
    // Once the document is closed, the core extension falls back to "txt".
    model().closeDocument();
    QVERIFY(!model().documentOpen());
    QCOMPARE(model().coreExt(), QStringLiteral("txt"));
  }

  // Text that is only blanks makes no engine call and stays on Input.
  void analysis() {
    model().setText(QStringLiteral("  \n\t "));
    model().analyze();
    settle();
    QVERIFY(engine().calls.empty());
    QCOMPARE(model().phase(), int(AnonymizeModel::Input));

    const QString text = QStringLiteral(" Mario Rossi ");
    analyse(text, {findingOf(text, "PERSONA", "Mario Rossi")});
    QCOMPARE(calls("classifyText"), QStringList{text + "|"});
    QCOMPARE(calls("analyzeTextAs"), QStringList{text + "|auto"});
    // With the "auto" kind, the screen classifies first and labels the kind as automatic.
    QCOMPARE(model().kindLabel(), QStringLiteral("Referto sanitario (automatico)"));
    // Kept untrimmed so that finding offsets still match: the index has all 13 characters of "
    // Mario Rossi ".
    QCOMPARE(model().analysedText(), text);  // untrimmed
    QCOMPARE(model().textIndex().length(), text.size());

    model().setConfirmed(true);
    model().back();
    QCOMPARE(model().text(), text);  // going back keeps the field
    // With an explicit kind, the new analysis skips classification, so classifyText stays at one
    // call. The new analysis also withdraws the confirmation.
    model().setKindChoice(QStringLiteral("generico"));
    analyse(text, {});
    QCOMPARE(model().kindLabel(), QStringLiteral("Documento generico"));
    QVERIFY(!model().confirmed());
    QCOMPARE(calls("classifyText").size(), 1);
    // An empty choice falls back to "auto".
    model().setKindChoice(QString());
    QCOMPARE(model().kindChoice(), QStringLiteral("auto"));
  }

  // The snack is "Analisi non riuscita: " followed by the engine's message. busy is cleared, and
  // the phase stays Input.
  void failedAnalysisStaysOnInput() {
    engine().analyzeAsAnswers.set(base::fail("errore interno"));
    model().setText(QStringLiteral("testo"));
    model().analyze();
    settle();
    QCOMPARE(model().phase(), int(AnonymizeModel::Input));
    QVERIFY(!model().busy());
    QCOMPARE(snacks_, QStringList{"Analisi non riuscita: errore interno"});
  }

  // An item that arrives while the screen exists is taken at once and emptied from the inbox. It
  // discards the open document, the findings and the Review phase.
  void sharedItems() {
    engine().openDocumentAnswers.set(DocumentInfoDto{QStringLiteral("docx"), QStringLiteral("doc"), {}});
    model().loadFile(QStringLiteral("a.docx"), "D");
    settle();
    analyse(model().text(), {});
    app_->context.inbox().setItem(SharedItem{QStringLiteral("testo condiviso"), {}, {}, true});
    settle();
    QVERIFY(!app_->context.inbox().item());
    QCOMPARE(model().phase(), int(AnonymizeModel::Input));
    QVERIFY(!model().documentOpen());
    QCOMPARE(model().findingCount(), 0);
    QCOMPARE(model().text(), QStringLiteral("testo condiviso"));
    QVERIFY(model().offerReturnText());

    // A file handed over before the screen existed is taken after it starts.
    model_.reset();
    // Put in the inbox while no screen exists; the settle inside createScreen lets the new screen
    // open it.
    app_->context.inbox().setItem(SharedItem{{}, QStringLiteral("b.docx"), QByteArray("B"), false});
    createScreen();
    QVERIFY(model().documentOpen());
    QCOMPARE(model().documentChip(), QStringLiteral("Documento DOCX aperto: b.docx"));
    QVERIFY(!model().offerReturnText());
    model().reset();
    QVERIFY(!model().documentOpen());
    QCOMPARE(model().text(), QString());
  }

  void everyChangeWithdrawsTheConfirmation() {
    const QString text = QStringLiteral("Rossi e Rossi, Verdi.");
    // Offsets are end-exclusive: 0..5 and 8..13 are the two "Rossi". Only the first finding is
    // accepted, so toRedact is 1. Position 9 falls in finding 1, and position 6 is the "e" between
    // the names, so it gives -1.
    analyse(text, {finding(text, "PERSONA", 0, 5, "high", true), finding(text, "PERSONA", 8, 13, "medium", false),
                   findingOf(text, "PERSONA", "Verdi", "low", false)});
    QCOMPARE(model().toRedact(), 1);
    QCOMPARE(model().toVerify(), 1);
    QCOMPARE(model().findingAt(9), 1);
    QCOMPARE(model().findingAt(6), -1);

    // Confirmation is set before each change, and each change must clear it. Toggling twice brings
    // finding 1 back as it was, and it still withdraws the confirmation.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"toggle", [&] { model().toggle(1); }},
        {"toggle back", [&] { model().toggle(1); }},
        {"group",
         [&] {
           model().toggleGroup({0, 1}, true);
         }},
        {"mark",
         [&] {
           // 15..20 covers "Verdi".
           model().setSelection(15, 20);
           model().addSelection();
         }},
    };
    for (const auto& [name, change] : changes) {
      model().setConfirmed(true);
      change();
      QVERIFY2(!model().confirmed(), name);
    }
    // The accepted findings are the two grouped "Rossi" and the new manual "Verdi". The manual
    // mark joins the existing "Verdi" group, so two groups remain for the four findings.
    QCOMPARE(model().toRedact(), 3);
    // addSelection clears the selection it used.
    QVERIFY(!model().hasSelection());
    QCOMPARE(model().findings().last().source, QStringLiteral("manuale"));
    QCOMPARE(model().findings().last().type_code, QStringLiteral("PERSONA"));
    QCOMPARE(model().groups()->rowCount(), 2);

    // Without a selection, or with blanks only, marking changes nothing.
    model().setConfirmed(true);
    model().addSelection();
    // 5..6 covers only the blank after "Rossi", so nothing is added and the confirmation stays.
    model().setSelection(5, 6);
    model().addSelection();
    QVERIFY(model().confirmed());
  }

  // The review's list hears of a change as the rows that changed, so it
  // keeps its place: a tap changes one row, the filter takes rows away and
  // brings them back, a mark by hand adds its group; only a new analysis
  // starts the list afresh.
  void groupsSignalOnlyTheRowsThatChange() {
    const QString text = QStringLiteral("Rossi, Bianchi, Verdi e Rossi a Napoli.");
    // Findings 0 and 3 are both "Rossi" (24..29), so they share row 0 with "2×". Bianchi is the
    // only finding left unaccepted.
    analyse(text, {findingOf(text, "PERSONA", "Rossi"), findingOf(text, "PERSONA", "Bianchi", "medium", false),
                   findingOf(text, "PERSONA", "Verdi"), finding(text, "PERSONA", 24, 29)});
    QAbstractItemModel* groups = model().groups();
    // The tester checks every signal the group model emits for consistency, and fails the test on
    // any breach.
    QAbstractItemModelTester tester(groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto titles = [&] {
      QStringList out;
      for (int row = 0; row < groups->rowCount(); ++row) {
        const QModelIndex at = groups->index(row, 0);
        out << at.data(FindingGroups::TitleRole).toString() +
                   (at.data(FindingGroups::AllAcceptedRole).toBool() ? QStringLiteral(" ✓") : QString());
      }
      return out;
    };
    QCOMPARE(titles(), (QStringList{"Rossi ✓", "Bianchi", "Verdi ✓"}));
    QCOMPARE(groups->index(0, 0).data(FindingGroups::IndicesRole).toList(), (QVariantList{0, 3}));
    QCOMPARE(groups->index(0, 0).data(FindingGroups::SubtitleRole).toString(),
             QStringLiteral("Persona · confidenza alta · 2×"));

    QSignalSpy resets(groups, &QAbstractItemModel::modelReset);
    QSignalSpy changed(groups, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(groups, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(groups, &QAbstractItemModel::rowsInserted);
    // "first-last" of each signal: the rows changed, removed or inserted.
    const auto rows = [&](const QSignalSpy& spy) {
      QStringList out;
      for (const QList<QVariant>& signal : spy) {
        out << (&spy == &changed ? QStringLiteral("%1-%2")
                                       .arg(signal.at(0).toModelIndex().row())
                                       .arg(signal.at(1).toModelIndex().row())
                                 : QStringLiteral("%1-%2").arg(signal.at(1).toInt()).arg(signal.at(2).toInt()));
      }
      return out;
    };

    // Rejecting Verdi (finding 2) changes only its own row, 2.
    model().toggle(2);
    QCOMPARE(rows(changed), QStringList{"2-2"});
    QCOMPARE(titles(), (QStringList{"Rossi ✓", "Bianchi", "Verdi"}));
    // Under the filter, the fully accepted Rossi row is removed. Verdi, now rejected, stays.
    model().setOnlyToVerify(true);
    QCOMPARE(rows(removed), QStringList{"0-0"});
    QCOMPARE(titles(), (QStringList{"Bianchi", "Verdi"}));
    // Accepting Bianchi makes it leave the filtered list. It sits at row 0 there, so the second
    // removal is again "0-0".
    model().toggleGroup({1}, true);
    QCOMPARE(rows(removed), (QStringList{"0-0", "0-0"}));
    // Dropping the filter brings back Rossi and Bianchi ahead of Verdi in one insertion of rows
    // 0-1.
    model().setOnlyToVerify(false);
    QCOMPARE(rows(inserted), QStringList{"0-1"});
    QCOMPARE(titles(), (QStringList{"Rossi ✓", "Bianchi ✓", "Verdi"}));
    // The end is size()-1, so the final '.' is left out of "Napoli".
    model().setSelection(int(text.indexOf(QStringLiteral("Napoli"))), int(text.size()) - 1);
    model().addSelection();
    // The manual mark appends a new, already accepted group at row 3.
    QCOMPARE(rows(inserted), (QStringList{"0-1", "3-3"}));
    QCOMPARE(titles(), (QStringList{"Rossi ✓", "Bianchi ✓", "Verdi", "Napoli ✓"}));
    QCOMPARE(resets.count(), 0);

    // Only a new analysis resets the model; everything above was signalled row by row.
    analyse(text, {findingOf(text, "PERSONA", "Verdi")});
    QCOMPARE(resets.count(), 1);
    QCOMPARE(titles(), QStringList{"Verdi ✓"});
  }

  void generateText_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("leaks");
    QTest::addColumn<QString>("message");
    // The count 3 is the number of mapping entries, even though the text shows only two
    // placeholders.
    QTest::newRow("reversible counts mapping entries")
        << "reversible" << 0
        << "Controllo anti-fuga superato. 3 valori sostituiti con segnaposto. Salva la chiave di ripristino: senza "
           "di essa i dati non sono recuperabili.";
    QTest::newRow("numbered makes no key")
        << "irreversible_consistent" << 0
        << "Controllo anti-fuga superato. Anonimizzazione irreversibile: nessuna chiave è stata creata.";
    // Two identical leaks are counted as 2 problems but listed as one line.
    QTest::newRow("two leaks block")
        << "irreversible" << 2
        << "Il controllo anti-fuga ha bloccato l'esportazione (2 problemi):\n• valore originale ancora presente\n"
           "Torna alla revisione e oscura (o rifiuta consapevolmente) tutte le occorrenze.";
  }
  void generateText() {
    QFETCH(QString, mode);
    QFETCH(int, leaks);
    QFETCH(QString, message);
    // Enabled so that usage events are queued and can be compared below.
    app_->settings.setTelemetryEnabled(true);
    const QString text = QStringLiteral("Rossi, Rossi, Verdi e Bianchi: città");
    analyse(text, {findingOf(text, "PERSONA", "Rossi"), findingOf(text, "PERSONA", "Verdi", "medium", false)});
    model().setModeCode(mode);
    // Without confirmation, generate makes no engine call.
    model().generate();  // not confirmed: nothing
    settle();
    QCOMPARE(calls("anonymizeText").size(), 0);

    AnonymizeResultDto answer;
    answer.text = QStringLiteral("[PERSONA_1], [PERSONA_1], Verdi e [PERSONA_2]: città");
    answer.mappings = {MappingEntryDto{"[PERSONA_1]", "PERSONA", "Rossi", {}},
                       MappingEntryDto{"[PERSONA_2]", "PERSONA", "Bianchi", {}},
                       MappingEntryDto{"[CF_1]", "CF", "X", {}}};
    for (int i = 0; i < leaks; ++i) answer.leaks << 7u;
    engine().anonymizeTextAnswers.set(answer);
    model().setConfirmed(true);
    model().generate();
    settle();
    QCOMPARE(calls("anonymizeText"), QStringList{text + "|" + mode});
    // The rejected Verdi is sent as well, carrying its flags.
    QCOMPARE(engine().calls.back().findings.size(), 2);  // rejected ones too, with their flags
    QCOMPARE(model().phase(), int(AnonymizeModel::Result));
    QCOMPARE(model().resultMessage(), message);
    QCOMPARE(model().blocked(), leaks > 0);
    QCOMPARE(model().outputExt(), QStringLiteral("txt"));
    // The output is the UTF-8 of the answer text, with "città" included.
    QCOMPARE(model().output()->bytes, answer.text.toUtf8());
    QCOMPARE(model().reversible(), mode == "reversible");
    // A blocked export records no statistics.
    const QStringList events{QStringLiteral("doc|txt|1|%1").arg(mode == "reversible"), "fix|PERSONA|rejected|medium|0"};
    // Two events are queued after a passing check, one for the document and one for the rejected
    // medium finding; a blocked result queues none.
    QCOMPARE(app_->settings.queuedEvents(), leaks > 0 ? QStringList{} : events);
    model().backToReview();
    QCOMPARE(model().phase(), int(AnonymizeModel::Review));
    QVERIFY(model().confirmed());  // as it was when generated
  }

  void exports() {
    QTemporaryDir out;
    const QString text = QStringLiteral("Mario Rossi");
    analyse(text, {findingOf(text, "PERSONA", "Mario Rossi")});
    engine().anonymizeTextAnswers.set(AnonymizeResultDto{QStringLiteral("[PERSONA_1]"), {MappingEntryDto{"[PERSONA_1]", "PERSONA", text, {}}}, {}});
    model().setConfirmed(true);
    model().generate();
    settle();

    // Save answers are taken in order. The empty second path stands for a cancelled dialog, which
    // still counts as a dialog: the report's dialog is saves[2].
    app_->dialogs.saveAnswers = {out.filePath("doc.txt"), QString(), out.filePath("report.txt")};
    model().saveDocument();
    settle();
    model().saveDocument();  // cancelled: no message
    settle();
    engine().reportAnswers.set(ReportDto{QStringLiteral("report"), QStringLiteral("Sostituzioni: 1")});
    model().saveReport();
    settle();
    QCOMPARE(snacks_, (QStringList{"Documento salvato.", "Report salvato (non contiene dati originali)."}));
    QCOMPARE(app_->dialogs.saves[0].suggestedName, QStringLiteral("documento_anonimizzato.txt"));
    QCOMPARE(app_->dialogs.saves[2].suggestedName, QStringLiteral("report_anonimizzazione.txt"));
    // The report request carries the extension "txt" and the kind "testo".
    QCOMPARE(calls("buildReport"), QStringList{"txt|testo"});
    QFile doc(out.filePath("doc.txt"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    QCOMPARE(doc.readAll(), QByteArray("[PERSONA_1]"));

    // The key: twice, each sealed with the passphrase typed that time.
    PassphrasePrompt& prompt = *app_->context.passphrase();
    snacks_.clear();
    app_->dialogs.saveAnswers = {out.filePath("k1.crv"), out.filePath("k2.crv")};
    for (const QString& phrase : {QStringLiteral("prima frase lunga"), QStringLiteral("seconda frase lunga")}) {
      engine().sealAnswers.set(phrase.toUtf8());
      model().saveVault();
      settle();
      QVERIFY(prompt.active());
      QVERIFY(prompt.create());
      prompt.submit(phrase, phrase);
      settle();
    }
    QStringList passphrases;
    for (const EngineCall& c : engine().calls) {
      if (c.function == QLatin1StringView("sealVault")) passphrases << c.passphrase;
    }
    QCOMPARE(passphrases, (QStringList{"prima frase lunga", "seconda frase lunga"}));
    QVERIFY(model().keySaved());
    QCOMPARE(app_->dialogs.saves.back().suggestedName, QStringLiteral("chiave_ripristino.crv"));
    QFile key(out.filePath("k2.crv"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), QByteArray("seconda frase lunga"));

    // A cancelled passphrase or a failed seal opens no save dialog.
    const std::size_t dialogs = app_->dialogs.saves.size();
    model().saveVault();
    settle();
    prompt.cancel();
    settle();
    engine().sealAnswers.set(base::fail("chiave non disponibile."));
    model().saveVault();
    settle();
    prompt.submit(QStringLiteral("terza frase lunga"), QStringLiteral("terza frase lunga"));
    settle();
    QCOMPARE(app_->dialogs.saves.size(), dialogs);
    QVERIFY(model().keySaved());
    QCOMPARE(snacks_.last(), QStringLiteral("Impossibile salvare la chiave: chiave non disponibile."));

    // A new generation clears the saved key.
    model().backToReview();
    model().generate();
    settle();
    QVERIFY(!model().keySaved());
    model().reset();
    QCOMPARE(model().phase(), int(AnonymizeModel::Input));
    QVERIFY(!model().output());
  }

  void generateDocument() {
    // The redacted form must be in settings before the screen is made.
    app_->settings.setPdfOutput(QStringLiteral("redacted"));
    createScreen();
    engine().openDocumentAnswers.set(DocumentInfoDto{QStringLiteral("pdf"), QStringLiteral("Mario Rossi"), {}});
    model().loadFile(QStringLiteral("atto.pdf"), "%PDF");
    settle();
    analyse(model().text(), {findingOf(model().text(), "PERSONA", "Rossi")});
    engine().anonymizeDocumentAnswers.set(AnonymizeDocumentResultDto{"%PDF-out", "pdf", "Mario [PERSONA_1]", {}, {}, {"metadati rimossi"}});
    model().setConfirmed(true);
    model().generate();
    settle();
    // The engine gets the chosen form with the mode, and the bytes of the opened file rather than
    // the text.
    QCOMPARE(calls("anonymizeDocument"), QStringList{"pdf:redacted|reversible"});
    QCOMPARE(engine().calls.back().bytes, QByteArray("%PDF"));
    QCOMPARE(model().outputNotes(), QStringList{"metadati rimossi"});
    QCOMPARE(model().outputExt(), QStringLiteral("pdf"));
    // A generated document offers no return of text.
    QVERIFY(!model().offerReturnText());
    engine().reportAnswers.set(ReportDto{});
    model().saveReport();
    settle();
    // The report for a document carries the result's extension and the form that was sent.
    QCOMPARE(calls("buildReport"), QStringList{"pdf|pdf:redacted"});

    // Problems of a document block its export.
    model().backToReview();
    // Three problems are counted, but the repeated "a" is listed once. A blocked result's
    // saveDocument opens no dialog.
    engine().anonymizeDocumentAnswers.set(AnonymizeDocumentResultDto{"x", "pdf", "t", {}, {"a", "b", "a"}, {}});
    model().generate();
    settle();
    QVERIFY(model().blocked());
    QVERIFY(model().resultMessage().startsWith(
        "Il controllo anti-fuga ha bloccato l'esportazione (3 problemi):\n• a\n• b\n"));
    const std::size_t dialogs = app_->dialogs.saves.size();
    model().saveDocument();
    settle();
    QCOMPARE(app_->dialogs.saves.size(), dialogs);
  }

  // A failed generation keeps the Review phase and clears busy. It shows "Anonimizzazione non
  // riuscita: " followed by the engine's message.
  void failedGenerationStaysOnReview() {
    analyse(QStringLiteral("testo"), {});
    engine().anonymizeTextAnswers.set(base::fail("errore interno"));
    model().setConfirmed(true);
    model().generate();
    settle();
    QCOMPARE(model().phase(), int(AnonymizeModel::Review));
    QVERIFY(!model().busy());
    QCOMPARE(snacks_, QStringList{"Anonimizzazione non riuscita: errore interno"});
  }
};

// QTEST_MAIN creates the application and runs every private slot with init and cleanup around
// each. The moc include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(AnonymizeModelTest)
#include "anonymize_model_test.moc"
