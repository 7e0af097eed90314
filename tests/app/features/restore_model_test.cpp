// The restore screen's logic over the fake engine: the key that gates
// "Ripristina" and survives a failed attempt, the lenient switch reaching
// both restore calls, the summary and the unknown placeholders, opening
// text, documents and PDFs, and saving under the extension the library
// reports.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "features/restore/restore_model.h"
#include "shell/startup.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::testing;
using corvane::base::fail;

namespace {

// Two entries: after a successful open the key label reads "· 2 valori", and restore calls must
// carry exactly this list as their mappings.
const QList<MappingEntryDto> kKey{MappingEntryDto{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {}},
                                  MappingEntryDto{"[CF_1]", "CF", "VLNBRN80A01H501Z", {}}};

// Builds a text-restore answer: the restored text, the counts of restored and pending deformed
// placeholders, and the unknown and not-found lists. The two lists are moved in.
RestoreResultDto restored(const QString& text, quint32 count, quint32 pending, QStringList unknown,
                          QStringList notFound) {
  RestoreResultDto r;
  r.text = text;
  r.restored = count;
  r.pending_deformed = pending;
  r.unknown = std::move(unknown);
  r.not_found = std::move(notFound);
  return r;
}

// A document-open answer with only its text set; every other field keeps the DTO's defaults.
DocumentInfoDto document(const QString& text) {
  DocumentInfoDto d;
  d.text = text;
  return d;
}

// A fresh screen per test: a TestApp, a RestoreModel wired to that app's context, and a temporary
// folder for the files the fake dialogs hand back.
class Screen {
 public:
  // The context is set before any action runs. A QVERIFY failure here returns from the constructor
  // and is recorded against the running test.
  Screen() {
    model.setContext(&app.context);
    QVERIFY(dir.isValid());
  }

  // Writes the bytes into the temporary folder and returns the path, which tests queue as a
  // dialog's answer. A failed open or write is not checked here.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }

  // Runs an action and waits until it has settled.
  template <class Action>
  bool settle(Action action) {
    // The spy exists before the action runs, so a settled signal emitted during the action is
    // still counted. The result is false if nothing settles within 5 s.
    QSignalSpy spy(&model, &RestoreModel::settled);
    action();
    return QTest::qWaitFor([&] { return spy.count() > 0; }, 5000);
  }

  // Opens a key file, answering the passphrase dialog.
  bool openKey(const QString& name, std::optional<QString> passphrase = QStringLiteral("una passphrase")) {
    // The path is queued before openKey, so the key's open dialog answers with it.
    app.dialogs.openAnswers << file(name, "CRV-bytes");
    return settle([&] {
      model.openKey();
      // If the passphrase dialog never becomes active (for example, the open dialog was
      // cancelled), nothing is submitted and settle still waits for the model's own settled
      // signal.
      if (!QTest::qWaitFor([&] { return app.context.passphrase()->active(); }, 5000)) return;
      if (passphrase) {
        app.context.passphrase()->submit(*passphrase, {});
      } else {
        app.context.passphrase()->cancel();
      }
    });
  }

  // Settles a cancelled open dialog, which goes through the same queued
  // replies as the engine's answers: whatever the screen had started before
  // it has then answered too.
  bool drain() { return settle([&] { model.openDocument(); }); }

  bool openDocument(const QString& name, const QByteArray& bytes) {
    app.dialogs.openAnswers << file(name, bytes);
    return settle([&] { model.openDocument(); });
  }

  // Members are built in this order, so the model gets the app's context after the app exists and
  // is destroyed before it.
  TestApp app;
  RestoreModel model;
  QTemporaryDir dir;
};

}  // namespace

// Each test slot builds its own Screen; the config_ member gives the whole test object one
// temporary configuration.
class RestoreModelTest : public QObject {
  Q_OBJECT

  TemporaryConfig config_;

 private slots:
  // restore without an open key must not start: the model is not busy at once, and after drain the
  // engine still saw no call and no result appeared.
  void restoreNeedsAKey() {
    Screen s;
    QVERIFY(!s.model.keyOpen());
    s.model.setText("[PERSONA_1]");
    s.model.restore();
    QVERIFY(!s.model.busy());
    QVERIFY(s.drain());
    QVERIFY(s.app.engine.calls.empty());
    QVERIFY(!s.model.hasResult());
  }

  // The first openVault answer is the two-entry key, the next is a failure. The cancelled attempts
  // below never reach the engine, so prima.crv gets the first answer and seconda.crv the failure.
  void openingAKey() {
    Screen s;
    s.app.engine.openVaultAnswers.answers = {kKey, fail("chiave non valida")};

    // Cancelled dialogs change nothing.
    QVERIFY(s.settle([&] { s.model.openKey(); }));
    // The path is given but the passphrase dialog is cancelled (nullopt).
    QVERIFY(s.openKey("prima.crv", std::nullopt));
    QVERIFY(s.app.engine.calls.empty());
    QVERIFY(!s.model.keyOpen());
    QCOMPARE(s.app.dialogs.opens.front().label, QStringLiteral("Chiave CORVANE"));
    QCOMPARE(s.app.dialogs.opens.front().extensions, QStringList{"crv"});

    QVERIFY(s.openKey("prima.crv"));
    QVERIFY(s.model.keyOpen());
    // The label joins the file name with the number of entries in the opened key: 2 for kKey.
    QCOMPARE(s.model.keyLabel(), QStringLiteral("prima.crv · 2 valori"));
    QCOMPARE(s.app.engine.calls.back().bytes, QByteArray("CRV-bytes"));
    QCOMPARE(s.app.engine.calls.back().passphrase, QStringLiteral("una passphrase"));

    // A failed attempt at another key keeps the first one usable.
    QVERIFY(s.openKey("seconda.crv", QStringLiteral("sbagliata")));
    // The engine's own failure text is not shown; the screen uses its fixed message.
    QCOMPARE(s.model.errorText(), QStringLiteral("Impossibile aprire la chiave: passphrase errata o file danneggiato."));
    QCOMPARE(s.model.keyLabel(), QStringLiteral("prima.crv · 2 valori"));
    s.app.engine.restoreTextAnswers.set(restored("Bruno Valenti", 1, 0, {}, {}));
    QVERIFY(s.settle([&] { s.model.restore(); }));
    // The restore after the failed attempt still sends prima.crv's mappings.
    QCOMPARE(s.app.engine.calls.back().mappings, kKey);

    // A key that cannot be read is refused the same way.
    s.app.dialogs.openAnswers << s.dir.filePath("manca.crv");
    // manca.crv is never written, so opening it cannot read the file. "x" is submitted only if the
    // passphrase dialog appears, and the error text expected is the same as for a wrong
    // passphrase.
    QVERIFY(s.settle([&] {
      s.model.openKey();
      if (QTest::qWaitFor([&] { return s.app.context.passphrase()->active(); }, 5000)) {
        s.app.context.passphrase()->submit("x", {});
      }
    }));
    QCOMPARE(s.model.errorText(), QStringLiteral("Impossibile aprire la chiave: passphrase errata o file danneggiato."));
  }

  // The "all zero" row checks that zero counts use plural forms and that the unknown line is
  // empty. The "mixed" row checks singular forms for 1 ("deformato", "non trovato") and plural for
  // 2 ("sconosciuti"), with the unknown placeholders joined by ", ".
  void summaryAndUnknownPlaceholders_data() {
    QTest::addColumn<quint32>("count");
    QTest::addColumn<quint32>("pending");
    QTest::addColumn<QStringList>("unknown");
    QTest::addColumn<QStringList>("notFound");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("unknownLine");
    QTest::newRow("all zero") << 0u << 0u << QStringList{} << QStringList{}
                              << "0 ripristinati · 0 deformati in attesa · 0 sconosciuti · 0 non trovati" << "";
    QTest::newRow("mixed") << 3u << 1u << QStringList{"[IBAN_2]", "[PERSONA_9]"} << QStringList{"[CF_1]"}
                           << "3 ripristinati · 1 deformato in attesa · 2 sconosciuti · 1 non trovato"
                           << "Segnaposto non presenti nella chiave: [IBAN_2], [PERSONA_9]";
  }
  // Each row opens a key, restores with the row's counts and lists, and compares the summary and
  // unknown lines.
  void summaryAndUnknownPlaceholders() {
    QFETCH(quint32, count);
    QFETCH(quint32, pending);
    QFETCH(QStringList, unknown);
    QFETCH(QStringList, notFound);
    QFETCH(QString, summary);
    QFETCH(QString, unknownLine);
    Screen s;
    s.app.engine.openVaultAnswers.set(kKey);
    QVERIFY(s.openKey("k.crv"));
    s.app.engine.restoreTextAnswers.set(restored("testo", count, pending, unknown, notFound));
    QVERIFY(s.settle([&] { s.model.restore(); }));
    QCOMPARE(s.model.summary(), summary);
    QCOMPARE(s.model.unknownLine(), unknownLine);
  }

  void pastedTextRoundTrip() {
    Screen s;
    s.app.engine.openVaultAnswers.set(kKey);
    QVERIFY(s.openKey("k.crv"));
    s.model.setText("Gentile [PERSONA_1], codice [CF_1].");
    s.app.engine.restoreTextAnswers.set(restored("Gentile Bruno Valenti, codice VLNBRN80A01H501Z.", 2, 0, {}, {}));
    // Lenient is set before restore, so the restoreText call must carry it.
    s.model.setLenient(true);
    QVERIFY(s.settle([&] { s.model.restore(); }));
    const EngineCall& call = s.app.engine.calls.back();
    QCOMPARE(call.function, QStringLiteral("restoreText"));
    QCOMPARE(call.text, QStringLiteral("Gentile [PERSONA_1], codice [CF_1]."));
    QVERIFY(call.lenient);

    // Switching lenient off changes nothing until the next restore.
    s.model.setLenient(false);
    // drain settles a cancelled open dialog. The count of two calls (openVault and restoreText)
    // shows that neither setLenient(false) nor setText started another engine call.
    QVERIFY(s.drain());
    QCOMPARE(s.app.engine.calls.size(), std::size_t(2));
    QCOMPARE(s.model.restoredText(), QStringLiteral("Gentile Bruno Valenti, codice VLNBRN80A01H501Z."));
    // Nor does editing the text.
    s.model.setText("altro");
    // Editing the text after a restore keeps the current result.
    QVERIFY(s.model.hasResult());

    // A result from pasted text offers a text save.
    QCOMPARE(s.model.saveLabel(), QStringLiteral("Salva testo"));
    const QString out = s.dir.filePath("fuori.txt");
    s.app.dialogs.saveAnswers << out;
    // The shell's snack signal is spied on to count confirmations of saves.
    QSignalSpy snacks(s.app.context.shell(), &ShellModel::snackRequested);
    QVERIFY(s.settle([&] { s.model.save(); }));
    // A text result suggests documento_ripristinato.txt.
    QCOMPARE(s.app.dialogs.saves.back().suggestedName, QStringLiteral("documento_ripristinato.txt"));
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), QStringLiteral("Gentile Bruno Valenti, codice VLNBRN80A01H501Z."));
    QCOMPARE(snacks.count(), 1);
    QCOMPARE(snacks.front().front().toString(), QStringLiteral("Documento ripristinato salvato."));

    // A cancelled save shows nothing.
    QVERIFY(s.settle([&] { s.model.save(); }));
    // No save path is queued now, so the dialog is cancelled and no second snack appears.
    QCOMPARE(snacks.count(), 1);
  }

  // An opened document is restored by the engine and saved under the
  // extension the library reports: a PDF or a picture comes back as DOCX.
  void documents_data() {
    // Each row gives the file name, the lowercase extension the engine must receive, the extension
    // the restore answer reports, and the expected chip. "Contratto.DOCX" checks that case is
    // dropped for the engine but kept in the chip's name, while the chip's type is upper-cased.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("openedAs");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("chip");
    QTest::newRow("docx") << "Contratto.DOCX" << "docx" << "docx" << "Documento DOCX: Contratto.DOCX";
    QTest::newRow("pdf") << "scansione.pdf" << "pdf" << "docx" << "Documento PDF: scansione.pdf";
    QTest::newRow("picture") << "foto.png" << "png" << "docx" << "Documento PNG: foto.png";
    QTest::newRow("odt") << "lettera.odt" << "odt" << "odt" << "Documento ODT: lettera.odt";
  }
  // Opens a key and a document, restores it and saves it, checking the extension at each stage.
  void documents() {
    QFETCH(QString, name);
    QFETCH(QString, openedAs);
    QFETCH(QString, reported);
    QFETCH(QString, chip);
    Screen s;
    s.app.engine.openVaultAnswers.set(kKey);
    s.app.engine.openDocumentAnswers.set(document("Gentile [PERSONA_1]"));
    QVERIFY(s.openKey("k.crv"));
    QVERIFY(s.openDocument(name, "document bytes"));
    QCOMPARE(s.app.dialogs.opens.back().label, QStringLiteral("Documenti"));
    // The document dialog filters on exactly the extension list the fake engine reports.
    QCOMPARE(s.app.dialogs.opens.back().extensions, s.app.engine.extensions);
    QCOMPARE(s.app.engine.calls.back().ext, openedAs);
    QVERIFY(s.model.documentOpen());
    QCOMPARE(s.model.documentLabel(), chip);
    QCOMPARE(s.model.text(), QStringLiteral("Gentile [PERSONA_1]"));

    RestoreDocumentResultDto answer;
    answer.bytes = "restored bytes";
    answer.ext = reported;
    answer.result = restored("Gentile Bruno Valenti", 1, 0, {}, {});
    s.app.engine.restoreDocumentAnswers.set(answer);
    QVERIFY(s.settle([&] { s.model.restore(); }));
    const EngineCall& call = s.app.engine.calls.back();
    QCOMPARE(call.function, QStringLiteral("restoreDocument"));
    QCOMPARE(call.bytes, QByteArray("document bytes"));
    QCOMPARE(call.ext, openedAs);
    // The save label names the reported extension, so the PDF and picture rows read "(.docx)".
    QCOMPARE(s.model.saveLabel(), "Salva documento (." + reported + ")");

    const QString out = s.dir.filePath("fuori." + reported);
    s.app.dialogs.saveAnswers << out;
    QVERIFY(s.settle([&] { s.model.save(); }));
    QCOMPARE(s.app.dialogs.saves.back().suggestedName, "documento_ripristinato." + reported);
    // The save dialog is limited to the reported extension, not to the one the document was opened
    // with.
    QCOMPARE(s.app.dialogs.saves.back().extensions, QStringList{reported});
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("restored bytes"));
  }

  // The first openDocument answer opens a.docx; the second, the failure, is the one b.xyz
  // receives.
  void openingFailuresAndPlainText() {
    Screen s;
    // Answers are consumed in order: a.docx's document first, then the failure for b.xyz.
    s.app.engine.openDocumentAnswers.answers = {document("[PERSONA_1]"), fail("formato .xyz non supportato")};
    QVERIFY(s.openDocument("a.docx", "docx bytes"));
    QVERIFY(s.openDocument("b.xyz", "?"));
    QCOMPARE(s.model.errorText(), QStringLiteral("Impossibile aprire il documento: formato .xyz non supportato"));
    // The document opened before stays.
    QCOMPARE(s.model.documentLabel(), QStringLiteral("Documento DOCX: a.docx"));
    QCOMPARE(s.model.text(), QStringLiteral("[PERSONA_1]"));

    // A plain-text file closes the document, takes the engine's decoding
    // of its bytes and leaves the error line in place.
    s.app.engine.openDocumentAnswers.set(document("città [PERSONA_1]"));
    // The raw bytes go to the engine and the screen shows the engine's decoded text. The
    // upper-case ".TXT" must still reach the engine as "txt".
    QVERIFY(s.openDocument("note.TXT", "citt\xe0 [PERSONA_1]"));
    QCOMPARE(s.app.engine.calls.back().ext, QStringLiteral("txt"));
    QVERIFY(!s.model.documentOpen());
    QCOMPARE(s.model.text(), QStringLiteral("città [PERSONA_1]"));
    // Opening plain text leaves the earlier open failure's message in place.
    QVERIFY(!s.model.errorText().isEmpty());

    // The next successful opening of a document clears it.
    s.app.engine.openDocumentAnswers.set(document("x"));
    QVERIFY(s.openDocument("c.odt", "odt bytes"));
    // Only the successful document opening clears the error line.
    QCOMPARE(s.model.errorText(), QString());
  }

  // The app's redacted PDF holds only the placeholders: it is refused with
  // the way to restore; a PDF with text of its own opens. Each opening is
  // busy while the engine reads and idle after, refused or not.
  void redactedPdfRefused() {
    // A PDF whose text holds nothing but placeholders and whitespace is refused; one with other
    // words opens.
    Screen s;
    // The first answer is only placeholders, line breaks and spaces; the second adds ordinary
    // words.
    s.app.engine.openDocumentAnswers.answers = {document("[PERSONA_1]\n[CF_1]  [DATA_NASCITA_2]\n"),
                                                document("Referto di [PERSONA_1]")};
    QVERIFY(s.openDocument("referto_oscurato.pdf", "%PDF-1.7"));
    QVERIFY(!s.model.documentOpen());
    // Busy is cleared even when the opening is refused.
    QVERIFY(!s.model.busy());
    QCOMPARE(s.model.errorText(),
             QStringLiteral("Questo è un PDF oscurato: contiene solo i segnaposto, non il testo del documento, e non "
                            "si può ripristinare. Ripristina il documento Word (DOCX) o il testo prodotti con la "
                            "stessa chiave."));
    // The second answer is returned, so this opening succeeds and clears the refusal message.
    QVERIFY(s.openDocument("referto.pdf", "%PDF-1.7"));
    QVERIFY(s.model.documentOpen());
    QCOMPARE(s.model.errorText(), QString());
  }

  // Closing a document drops its text and result and returns the save label to the text form, but
  // the key stays open.
  void closingTheDocumentKeepsTheKey() {
    Screen s;
    s.app.engine.openVaultAnswers.set(kKey);
    s.app.engine.openDocumentAnswers.set(document("[PERSONA_1]"));
    RestoreDocumentResultDto answer;
    answer.ext = "docx";
    answer.result = restored("Bruno Valenti", 1, 0, {}, {});
    s.app.engine.restoreDocumentAnswers.set(answer);
    QVERIFY(s.openKey("k.crv"));
    QVERIFY(s.openDocument("a.docx", "bytes"));
    QVERIFY(s.settle([&] { s.model.restore(); }));
    QVERIFY(s.model.hasResult());
    s.model.closeDocument();
    QVERIFY(!s.model.documentOpen());
    QVERIFY(!s.model.hasResult());
    QCOMPARE(s.model.text(), QString());
    QVERIFY(s.model.keyOpen());
    QCOMPARE(s.model.saveLabel(), QStringLiteral("Salva testo"));
  }

  // The first restore yields "primo" and the second fails. The failure sets the error line without
  // replacing the earlier restored text.
  void aFailedRestoreKeepsThePreviousResult() {
    Screen s;
    s.app.engine.openVaultAnswers.set(kKey);
    QVERIFY(s.openKey("k.crv"));
    // The answers are consumed in order: "primo" for the first restore, the engine error for the
    // second.
    s.app.engine.restoreTextAnswers.answers = {restored("primo", 1, 0, {}, {}), fail("errore del motore")};
    QVERIFY(s.settle([&] { s.model.restore(); }));
    QVERIFY(s.settle([&] { s.model.restore(); }));
    QCOMPARE(s.model.restoredText(), QStringLiteral("primo"));
    QCOMPARE(s.model.errorText(), QStringLiteral("Ripristino non riuscito: errore del motore"));
  }
};

// QTEST_MAIN builds the application object the fake engine and dialogs need, then runs every
// private slot.
QTEST_MAIN(RestoreModelTest)
#include "restore_model_test.moc"
