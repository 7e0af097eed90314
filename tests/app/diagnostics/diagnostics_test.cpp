// The self-test over the fake engine: the line form and the result file,
// the order of the checks and what each asks of the engine, a failing check
// that does not stop the run, the cascade after check 3, the scan, and the
// command-line run's exit codes.
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "diagnostics/autodiagnosi.h"
#include "shell/startup.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::testing;
using corvane::base::fail;

namespace {

// The sample tax code, converted from Latin-1 into the QString used by findings and answers.
const QString kTaxCode = QString::fromLatin1(sample::kTaxCode);

// Sets only type, text and accepted. Every other field keeps its default.
FindingDto finding(const QString& code, const QString& text) {
  FindingDto f;
  f.type_code = code;
  f.text = text;
  f.accepted = true;
  return f;
}

DocumentInfoDto document(const QString& text) {
  DocumentInfoDto d;
  d.text = text;
  return d;
}

// An anonymized document holding just its bytes and extension.
AnonymizeDocumentResultDto produced(const QByteArray& bytes, const QString& ext) {
  AnonymizeDocumentResultDto r;
  r.bytes = bytes;
  r.ext = ext;
  return r;
}

// The answers of an engine on which every check passes.
void scriptPassingRun(FakeEngine& engine) {
  const QList<FindingDto> core{finding("PERSONA", "Bruno Valenti"), finding("CF", kTaxCode),
                               finding("EMAIL", "bruno.valenti@esempio.it")};
  const QList<FindingDto> key{finding("CF", kTaxCode)};
  const QList<FindingDto> scan{finding("PERSONA", "Bruno Valenti"), finding("CF", kTaxCode)};
  engine.analyzeAnswers.answers = {core, key, scan};
  AnonymizeResultDto coreOut;
  coreOut.text = "Il sig. [PERSONA_1], codice fiscale [CF_1], email [EMAIL_1].";
  AnonymizeResultDto keyOut;
  keyOut.text = "Codice fiscale [CF_1].";
  keyOut.mappings = {MappingEntryDto{"[CF_1]", "CF", kTaxCode, {}}};
  engine.anonymizeTextAnswers.answers = {coreOut, keyOut};
  engine.sealAnswers.set(QByteArray("chiave sigillata"));
  engine.openVaultAnswers.set(keyOut.mappings);
  RestoreResultDto restored;
  restored.text = sample::keySentence();
  restored.restored = 1;
  engine.restoreTextAnswers.set(restored);
  engine.openDocumentAnswers.answers = {document("Dichiarazione di prova\nIl sig. Bruno  Valenti\nCodice fiscale " + kTaxCode),
                                        document("Dichiarazione di prova [PERSONA] [CF]"),
                                        document("Dichiarazione di prova\n[PERSONA]\n[CF]")};
  // The PDF is 9 + 3000 = 3009 bytes, reported below as "2 KB": 3009 / 1024 rounded down. The DOCX
  // bytes are reopened and checked by check 5.
  engine.anonymizeDocumentAnswers.answers = {produced(QByteArray("%PDF-1.7\n") + QByteArray(3000, 'x'), "pdf"),
                                             produced("PK docx", "docx")};
}

QList<DiagnosticResult> run(FakeEngine& engine, QList<DiagnosticResult>* reported = nullptr) {
  // The callback receives each result as it is reported. It is null-safe, so callers may skip
  // collecting them.
  auto outcome = waitFor(runDiagnostics(engine, [reported](const DiagnosticResult& r) {
    if (reported) *reported << r;
  }));
  // Only a failure of the run as a whole aborts. A failing check is an ordinary result.
  if (!outcome) qFatal("the run failed: %s", outcome.error().c_str());
  return *outcome;
}

QStringList names(const QList<DiagnosticResult>& results) {
  QStringList out;
  for (const auto& r : results) out << r.name;
  return out;
}

}  // namespace

class DiagnosticsTest : public QObject {
  Q_OBJECT

  TemporaryConfig config_;

 private slots:
  void lineForm_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("line");
    // The status is padded so "OK" and "ERRORE" take the same width. The duration follows in
    // parentheses, and " — detail" is added only when the detail is not empty.
    QTest::newRow("passed, no detail") << true << "Chiave di ripristino (.crv)" << "" << qint64(12)
                                       << "OK     Chiave di ripristino (.crv) (12 ms)";
    QTest::newRow("passed, detail") << true << "Core di analisi e anonimizzazione" << "3 entità" << qint64(0)
                                    << "OK     Core di analisi e anonimizzazione (0 ms) — 3 entità";
    QTest::newRow("failed") << false << "OCR (lettura delle scansioni)" << "testo non riconosciuto" << qint64(1500)
                            << "ERRORE OCR (lettura delle scansioni) (1500 ms) — testo non riconosciuto";
  }
  void lineForm() {
    QFETCH(bool, ok);
    QFETCH(QString, name);
    QFETCH(QString, detail);
    QFETCH(qint64, ms);
    QFETCH(QString, line);
    QCOMPARE(corvane::app::lineForm({name, ok, detail, ms}), line);
  }

  void resultTextEndsWithTheSummary() {
    QList<DiagnosticResult> results{{"A", true, "", 1}, {"B", true, "x", 2}};
    // One line per result, then the summary line and a final newline. A single failure turns the
    // summary to ERRORE.
    QCOMPARE(resultText(results), QStringLiteral("OK     A (1 ms)\nOK     B (2 ms) — x\nRISULTATO: OK\n"));
    results[1].ok = false;
    QCOMPARE(resultText(results), QStringLiteral("OK     A (1 ms)\nERRORE B (2 ms) — x\nRISULTATO: ERRORE\n"));
  }

  void autodiagnosisPath_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("path");  // "-": none
    QTest::newRow("none") << QStringList{"corvane_app", "--altro"} << "-";
    // Only "--autodiagnosi=path" counts. The path is everything after the first "=", the first
    // occurrence wins, and the bare switch gives no path.
    QTest::newRow("plain") << QStringList{"corvane_app", "--autodiagnosi=/tmp/r.txt"} << "/tmp/r.txt";
    QTest::newRow("equals sign in the path") << QStringList{"corvane_app", "--autodiagnosi=/tmp/a=b.txt"}
                                             << "/tmp/a=b.txt";
    QTest::newRow("first of two") << QStringList{"corvane_app", "--autodiagnosi=/tmp/1", "--autodiagnosi=/tmp/2"}
                                  << "/tmp/1";
    QTest::newRow("no bare switch") << QStringList{"corvane_app", "--autodiagnosi"} << "-";
  }
  void autodiagnosisPath() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, path);
    const std::optional<QString> found = corvane::app::autodiagnosisPath(arguments);
    QCOMPARE(found.value_or("-"), path);
  }

  void scanIsTheSamplePicture() {
    const auto png = syntheticScan();
    QVERIFY(png.ok());
    QVERIFY(png->startsWith("\x89PNG"));
    const QImage image = QImage::fromData(*png, "PNG");
    // A 1400×440 picture with white corners. More than 5000 pixels darker than gray 64 show the
    // text was drawn, and column 20 stays fully white.
    QCOMPARE(image.size(), QSize(1400, 440));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(image.pixelColor(1399, 439), QColor(Qt::white));
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 64;
    }
    QVERIFY2(dark > 5000, "the text was not painted");
    // Nothing is painted left of the margin.
    for (int y = 0; y < image.height(); ++y) QCOMPARE(qGray(image.pixel(20, y)), 255);
  }

  void everyCheckPasses() {
    TestApp app;
    scriptPassingRun(app.engine);
    QList<DiagnosticResult> reported;
    const QList<DiagnosticResult> results = run(app.engine, &reported);
    QCOMPARE(names(results), (QStringList{"Core di analisi e anonimizzazione", "Chiave di ripristino (.crv)",
                                          "OCR (lettura delle scansioni)", "PDF oscurato (PDFium)",
                                          "Documento Word (DOCX)"}));
    // The callback saw the same five results, in the same order, as the run returned.
    QCOMPARE(reported, results);
    QStringList details;
    for (const auto& r : results) {
      QVERIFY2(r.ok, qPrintable(corvane::app::lineForm(r)));
      details << r.detail;
    }
    const QString flat = "Dichiarazione di prova Il sig. Bruno Valenti Codice fiscale " + kTaxCode;
    // The OCR detail counts the text with its whitespace collapsed: the 60 characters before the
    // tax code plus the tax code's length. 3009 bytes of PDF give "2 KB".
    QCOMPARE(details, (QStringList{"3 entità", "", QString::number(flat.size()) + " caratteri letti", "2 KB", ""}));
    QVERIFY(allPassed(results));

    // What each check asked of the engine, in order.
    const auto& calls = app.engine.calls;
    // Check 1 makes two calls and check 2 five. Check 3 calls openDocument alone. Check 4 analyzes
    // the scan, anonymizes it and rereads the result. Check 5 reuses those findings, then
    // anonymizes and rereads.
    QCOMPARE(app.engine.callNames(),
             (QStringList{"analyzeText", "anonymizeText", "analyzeText", "anonymizeText", "sealVault", "openVault",
                          "restoreText", "openDocument", "analyzeText", "anonymizeDocument", "openDocument",
                          "anonymizeDocument", "openDocument"}));
    QCOMPARE(calls[0].text, sample::coreSentence());
    QCOMPARE(calls[1].mode, QStringLiteral("reversible"));
    QCOMPARE(calls[1].findings.size(), 3);
    QCOMPARE(calls[2].text, sample::keySentence());
    QCOMPARE(calls[4].passphrase, QStringLiteral("chiave per il collaudo"));
    QCOMPARE(calls[4].mappings.size(), 1);
    QCOMPARE(calls[5].bytes, QByteArray("chiave sigillata"));
    QCOMPARE(calls[5].passphrase, QStringLiteral("chiave per il collaudo"));
    QCOMPARE(calls[6].text, QStringLiteral("Codice fiscale [CF_1]."));
    // The restore in check 2 is not lenient.
    QVERIFY(!calls[6].lenient);
    QCOMPARE(calls[7].ext, QStringLiteral("png:redacted"));
    QCOMPARE(QImage::fromData(calls[7].bytes, "PNG").size(), QSize(1400, 440));
    QCOMPARE(calls[9].ext, QStringLiteral("png:redacted"));
    QCOMPARE(calls[9].mode, QStringLiteral("irreversible"));
    QCOMPARE(calls[9].findings.size(), 2);
    // The PDF check sends exactly the scan bytes that the OCR check read.
    QCOMPARE(calls[9].bytes, calls[7].bytes);
    QCOMPARE(calls[10].ext, QStringLiteral("pdf:txt"));
    QCOMPARE(calls[11].ext, QStringLiteral("png:docx"));
    // The DOCX check reuses the two scan findings instead of analyzing again.
    QCOMPARE(calls[11].findings.size(), 2);
    QCOMPARE(calls[12].ext, QStringLiteral("docx"));
    QCOMPARE(calls[12].bytes, QByteArray("PK docx"));
  }

  // Each row breaks one answer of a passing run; the failing check records
  // why and every other check still runs and passes.
  void oneFailingCheck_data() {
    // "breaking" picks the case in the switch below, and "failedCheck" is the index of the one
    // result expected to fail.
    QTest::addColumn<int>("breaking");
    QTest::addColumn<int>("failedCheck");
    QTest::addColumn<QString>("detail");
    QTest::newRow("analysis fails") << 0 << 0 << "motore non disponibile";
    QTest::newRow("no e-mail found") << 1 << 0 << "entità non trovate";
    QTest::newRow("a leak") << 2 << 0 << "valore rimasto in chiaro";
    QTest::newRow("wrong passphrase") << 3 << 1 << "passphrase errata";
    QTest::newRow("nothing restored") << 4 << 1 << "ripristino non riuscito";
    // Problems are joined with ", " after the "controllo anti-fuga: " prefix.
    QTest::newRow("leak check of the PDF") << 5 << 3 << "controllo anti-fuga: il file prodotto è vuoto, altro";
    QTest::newRow("a PNG instead of the PDF") << 6 << 3 << "PDF non prodotto";
    QTest::newRow("PDF still readable") << 7 << 3 << "codice fiscale ancora leggibile";
    QTest::newRow("no DOCX") << 8 << 4 << "DOCX non prodotto";
  }
  void oneFailingCheck() {
    QFETCH(int, breaking);
    QFETCH(int, failedCheck);
    QFETCH(QString, detail);
    TestApp app;
    FakeEngine& e = app.engine;
    scriptPassingRun(e);
    switch (breaking) {
      // An answer set to fail(...) makes that engine call fail with the given text.
      case 0: e.analyzeAnswers.answers[0] = fail("motore non disponibile"); break;
      // The core analysis lacks the person and the e-mail address, so check 1 fails.
      case 1: e.analyzeAnswers.answers[0] = QList<FindingDto>{finding("CF", kTaxCode)}; break;
      case 2: e.anonymizeTextAnswers.answers[0]->leaks = {3}; break;
      case 3: e.openVaultAnswers.set(fail("passphrase errata")); break;
      // The restored text still holds the token, so the restore counts as failed.
      case 4: e.restoreTextAnswers.answers[0]->text = "Codice fiscale [CF_1]."; break;
      case 5: e.anonymizeDocumentAnswers.answers[0]->problems = {"il file prodotto è vuoto", "altro"}; break;
      case 6: e.anonymizeDocumentAnswers.answers[0] = produced("\x89PNG", "png"); break;
      // Answer 1 is the reread PDF, and a tax code in it means the redaction did not hide it.
      case 7: e.openDocumentAnswers.answers[1] = document("Codice fiscale " + kTaxCode); break;
      // With any extension but "docx", the DOCX check reports nothing produced.
      case 8: e.anonymizeDocumentAnswers.answers[1]->ext = "txt"; break;
    }
    const QList<DiagnosticResult> results = run(e);
    QCOMPARE(results.size(), 5);
    for (int i = 0; i < results.size(); ++i) {
      QCOMPARE(results[i].ok, i != failedCheck);
      if (i == failedCheck) QCOMPARE(results[i].detail, detail);
    }
  }

  // Without legible text checks 4 and 5 have nothing to clean the scan of:
  // they fail without asking the engine, although its outputs, read back
  // without OCR, would show no codice fiscale.
  void checkThreeCascades() {
    TestApp app;
    FakeEngine& e = app.engine;
    scriptPassingRun(e);
    // Every read comes back empty. Check 3 fails, and checks 4 and 5 fail with a fixed message
    // without calling anonymizeDocument.
    e.openDocumentAnswers.answers = {document(""), document(""), document("")};
    const QList<DiagnosticResult> results = run(e);
    QVERIFY(results[0].ok && results[1].ok);
    QCOMPARE(results[2].detail, QStringLiteral("testo non riconosciuto"));
    for (int i = 3; i < 5; ++i) {
      QCOMPARE(results[i].detail, QStringLiteral("scansione non letta: il controllo dell'OCR non è riuscito"));
    }
    QVERIFY(!results[2].ok && !results[3].ok && !results[4].ok);
    QVERIFY(!e.callNames().contains("anonymizeDocument"));
  }

  void missingModelsFailTheLastThree() {
    TestApp app;
    FakeEngine& e = app.engine;
    scriptPassingRun(e);
    e.openDocumentAnswers.set(fail("modelli OCR non trovati"));
    e.anonymizeDocumentAnswers.set(fail("modelli OCR non trovati"));
    const QList<DiagnosticResult> results = run(e);
    QVERIFY(results[0].ok && results[1].ok);
    QCOMPARE(results[2].detail, QStringLiteral("modelli OCR non trovati"));
    for (int i = 3; i < 5; ++i) {
      QVERIFY(!results[i].ok);
      QCOMPARE(results[i].detail, QStringLiteral("scansione non letta: il controllo dell'OCR non è riuscito"));
    }
    // Section 5 is the sixth line, the summary after the five result lines.
    QCOMPARE(resultText(results).section('\n', 5, 5), QStringLiteral("RISULTATO: ERRORE"));
  }

  void commandLineRun_data() {
    QTest::addColumn<bool>("passing");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("all pass") << true << true << 0;
    QTest::newRow("one fails") << false << true << 1;
    QTest::newRow("all pass, file not writable") << true << false << 1;
  }
  void commandLineRun() {
    QFETCH(bool, passing);
    QFETCH(bool, writable);
    QFETCH(int, exitCode);
    TestApp app;
    scriptPassingRun(app.engine);
    // A failing seal breaks only check 2, which is enough to make the exit code 1.
    if (!passing) app.engine.sealAnswers.set(fail("errore del motore"));
    QTemporaryDir dir;
    // The writable name contains "=". The other path lies in a folder that does not exist, so
    // writing fails even when every check passes.
    const QString path = dir.filePath(writable ? "risultato=1.txt" : "manca/risultato.txt");
    QCOMPARE(runAutodiagnosis(app.engine, path), exitCode);
    QFile file(path);
    QCOMPARE(file.open(QIODevice::ReadOnly), writable);
    if (!writable) return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Five results, the summary, and the empty string after the final newline make seven parts.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[5], passing ? QStringLiteral("RISULTATO: OK") : QStringLiteral("RISULTATO: ERRORE"));
    QCOMPARE(lines[6], QString());
  }
};

// QTEST_MAIN provides main, including the application object the tests' event loops need. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DiagnosticsTest)
#include "diagnostics_test.moc"
