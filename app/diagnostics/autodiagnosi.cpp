/*
 * Runs the self-test as a chain of asynchronous engine calls: runDiagnostics creates one shared
 * Run and passes it to runFrom. runFrom starts each check in kChecks order and, when that check's
 * future ends, records a DiagnosticResult, reports it and starts the next. Each check nests its
 * engine calls through step, so the first engine failure ends that check with the engine's message
 * while later checks still run. The OCR check leaves what it read and found in the Run for the two
 * document checks, so the order of kChecks matters. The remaining functions render the test scan
 * and turn the results into the result file and exit code.
 */
#include "diagnostics/autodiagnosi.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <cstdio>
#include <memory>

#include "platform/platform_bridge.h"
#include "shell/startup.h"

namespace corvane::app {

namespace sample {

QString coreSentence() {
  return QStringLiteral("Il sig. Bruno Valenti, codice fiscale VLNBRN80A01H501Z, email bruno.valenti@esempio.it.");
}

QString keySentence() { return QStringLiteral("Codice fiscale VLNBRN80A01H501Z."); }

}  // namespace sample

namespace {

using Outcome = base::Result<QString>;

const QString kTaxCode = QString::fromLatin1(sample::kTaxCode);
const QString kPassphrase = QString::fromUtf8(sample::kPassphrase);

// Wraps an outcome that is already known as a finished future, so a check can end without waiting
// on the engine.
QFuture<Outcome> done(Outcome outcome) { return QtFuture::makeReadyFuture(std::move(outcome)); }
QFuture<Outcome> failed(const char* message) { return done(base::fail(message)); }
QFuture<Outcome> failed(const QString& message) { return done(base::fail(message.toStdString())); }

// Runs `next` on the value of `future` once it arrives; a failure of the
// engine ends the check with the engine's message.
template <class T, class Next>
QFuture<Outcome> step(QFuture<base::Result<T>> future, Next next) {
  // then hands the value on, and unwrap flattens the future that `next` itself returns, so the
  // steps of a check nest without blocking.
  return future
      .then([next = std::move(next)](base::Result<T> answer) mutable -> QFuture<Outcome> {
        if (!answer) return done(std::move(answer).take_error());
        return next(std::move(*answer));
      })
      .unwrap();
}

bool hasKind(const QList<FindingDto>& findings, const QString& code) {
  for (const FindingDto& f : findings) {
    if (f.type_code == code) return true;
  }
  return false;
}

// One run: the results so far and the findings of the scan, shared by
// checks 3 to 5.
struct Run {
  Engine& engine;
  ResultCallback onResult;
  QList<DiagnosticResult> results;
  QByteArray scan;
  bool scanRead = false;  // check 3 read the scan's text
  QList<FindingDto> scanFindings;
  QPromise<base::Result<QList<DiagnosticResult>>> promise;
};
using RunPtr = std::shared_ptr<Run>;

QFuture<Outcome> coreCheck(const RunPtr& run) {
  const QString sentence = sample::coreSentence();
  return step(run->engine.analyzeText(sentence), [run, sentence](QList<FindingDto> findings) {
    // Both kinds must be among the findings. Findings of other kinds still pass, and the total
    // number becomes the detail.
    if (!hasKind(findings, "CF") || !hasKind(findings, "EMAIL")) return failed("entità non trovate");
    const qsizetype count = findings.size();
    return step(run->engine.anonymizeText(sentence, findings, "reversible"), [count](AnonymizeResultDto result) {
      // The reversible replacement must report no leaks and must no longer contain the sample tax
      // code anywhere in its text.
      if (!result.leaks.isEmpty() || result.text.contains(kTaxCode)) return failed("valore rimasto in chiaro");
      return done(QString::number(count) + QStringLiteral(" entità"));
    });
  });
}

QFuture<Outcome> keyCheck(const RunPtr& run) {
  const QString sentence = sample::keySentence();
  return step(run->engine.analyzeText(sentence), [run, sentence](QList<FindingDto> findings) {
    return step(run->engine.anonymizeText(sentence, findings, "reversible"), [run](AnonymizeResultDto anonymized) {
      // The key round trip: the mappings are sealed with the test passphrase and opened again.
      // restoreText, with lenient off, must then bring the tax code back into the anonymized text.
      return step(run->engine.sealVault(anonymized.mappings, kPassphrase), [run, anonymized](QByteArray key) {
        return step(run->engine.openVault(key, kPassphrase), [run, anonymized](QList<MappingEntryDto> mappings) {
          return step(run->engine.restoreText(anonymized.text, mappings, false), [](RestoreResultDto restored) {
            if (!restored.text.contains(kTaxCode)) return failed("ripristino non riuscito");
            return done(QString());
          });
        });
      });
    });
  });
}

QFuture<Outcome> ocrCheck(const RunPtr& run) {
  return step(run->engine.openDocument(run->scan, "png:redacted"), [run](DocumentInfoDto document) {
    // The OCR must at least read the sample surname. It is compared in lower case, so the case the
    // OCR picks does not matter.
    if (!document.text.toLower().contains(QStringLiteral("valenti"))) return failed("testo non riconosciuto");
    // Set as soon as the text is read, even if no tax code is found afterwards, so checks 4 and 5
    // still run on whatever this step stores.
    run->scanRead = true;
    const QString text = document.text;
    return step(run->engine.analyzeText(text), [run, text](QList<FindingDto> findings) {
      // Stored before the tax-code test, so the document checks get these findings however this
      // check ends.
      run->scanFindings = findings;
      // QString::simplified folds exactly the Unicode White_Space characters.
      const QString flat = text.simplified();
      if (!hasKind(findings, "CF")) {
        return failed(QStringLiteral("codice fiscale non riconosciuto in «") + flat + QStringLiteral("»"));
      }
      return done(QString::number(flat.size()) + QStringLiteral(" caratteri letti"));
    });
  });
}

// Checks 4 and 5 clean the scan of what check 3 found in it: with the scan
// unread they would pass on a file in which nothing was looked for.
constexpr const char* kScanUnread = "scansione non letta: il controllo dell'OCR non è riuscito";

QFuture<Outcome> redactedPdfCheck(const RunPtr& run) {
  if (!run->scanRead) return failed(kScanUnread);
  return step(run->engine.anonymizeDocument(run->scan, "png:redacted", run->scanFindings, "irreversible"),
              [run](AnonymizeDocumentResultDto result) {
                if (!result.problems.isEmpty()) {
                  return failed(QStringLiteral("controllo anti-fuga: ") + result.problems.join(QStringLiteral(", ")));
                }
                // The output must be a PDF both by the extension the engine reports and by the
                // file's leading PDF signature.
                if (result.ext != QStringLiteral("pdf") || !result.bytes.startsWith("%PDF-")) {
                  return failed("PDF non prodotto");
                }
                // Whole kilobytes, rounded down: 5000 bytes give "4 KB", and anything under 1024
                // bytes gives "0 KB".
                const QString size = QString::number(result.bytes.size() / 1024) + QStringLiteral(" KB");
                // The produced PDF is opened again as text and must not yield the tax code.
                return step(run->engine.openDocument(result.bytes, "pdf:txt"), [size](DocumentInfoDto reread) {
                  if (reread.text.contains(kTaxCode)) return failed("codice fiscale ancora leggibile");
                  return done(size);
                });
              });
}

QFuture<Outcome> docxCheck(const RunPtr& run) {
  if (!run->scanRead) return failed(kScanUnread);
  return step(run->engine.anonymizeDocument(run->scan, "png:docx", run->scanFindings, "irreversible"),
              [run](AnonymizeDocumentResultDto result) {
                if (!result.problems.isEmpty() || result.ext != QStringLiteral("docx")) {
                  return failed("DOCX non prodotto");
                }
                // The same reread as for the PDF, this time on the Word output.
                return step(run->engine.openDocument(result.bytes, "docx"), [](DocumentInfoDto reread) {
                  if (reread.text.contains(kTaxCode)) return failed("codice fiscale nel DOCX");
                  return done(QString());
                });
              });
}

struct Check {
  const char* name;
  QFuture<Outcome> (*body)(const RunPtr&);
};

// The array order is the run order. ocrCheck must stay before the two document checks, which read
// what it left in the Run.
constexpr Check kChecks[] = {
    {"Core di analisi e anonimizzazione", coreCheck},
    {"Chiave di ripristino (.crv)", keyCheck},
    {"OCR (lettura delle scansioni)", ocrCheck},
    {"PDF oscurato (PDFium)", redactedPdfCheck},
    {"Documento Word (DOCX)", docxCheck},
};
constexpr std::size_t kScanBefore = 2;  // the scan is rendered before check 3

void finish(const RunPtr& run, base::Result<QList<DiagnosticResult>> outcome) {
  run->promise.addResult(std::move(outcome));
  run->promise.finish();
}

// Runs check `index` and, once it has ended, the next one.
void runFrom(const RunPtr& run, std::size_t index) {
  // Past the last check, the promise gets every result, passed or failed.
  if (index == std::size(kChecks)) {
    finish(run, run->results);
    return;
  }
  // The scan is rendered only on reaching index 2, after the two text checks. A render failure
  // ends the whole run with that error, and the results gathered so far are not delivered.
  if (index == kScanBefore) {
    base::Result<QByteArray> scan = syntheticScan();
    if (!scan) {
      finish(run, std::move(scan).take_error());
      return;
    }
    run->scan = std::move(*scan);
  }
  // The timer is shared so that the continuation's copy measures from this start, covering the
  // check's whole chain of engine calls.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  kChecks[index].body(run).then([run, index, clock](Outcome outcome) {
    // A passing check's detail is the text it returned; a failing check's detail is the error
    // message.
    DiagnosticResult result{QString::fromUtf8(kChecks[index].name), outcome.ok(),
                            outcome ? *outcome : QString::fromStdString(outcome.error()), clock->elapsed()};
    run->results << result;
    if (run->onResult) run->onResult(result);
    // The next check starts only from this continuation, so checks never overlap.
    runFrom(run, index + 1);
  });
}

}  // namespace

QString lineForm(const DiagnosticResult& result) {
  // "OK" is padded to the six characters of "ERRORE" so the names line up. A passing check named X
  // that took 12 ms with detail "3 entità" gives "OK     X (12 ms) — 3 entità".
  QString line = (result.ok ? QStringLiteral("OK    ") : QStringLiteral("ERRORE")) + QLatin1Char(' ') + result.name +
                 QStringLiteral(" (") + QString::number(result.ms) + QStringLiteral(" ms)");
  if (!result.detail.isEmpty()) line += QStringLiteral(" — ") + result.detail;
  return line;
}

bool allPassed(const QList<DiagnosticResult>& results) {
  // An empty list counts as passed.
  return std::all_of(results.begin(), results.end(), [](const DiagnosticResult& r) { return r.ok; });
}

QString resultText(const QList<DiagnosticResult>& results) {
  QStringList lines;
  for (const DiagnosticResult& r : results) lines << lineForm(r);
  lines << QStringLiteral("RISULTATO: ") + (allPassed(results) ? QStringLiteral("OK") : QStringLiteral("ERRORE"));
  // The empty last entry makes join end the text with a line feed.
  lines << QString();
  return lines.join(QLatin1Char('\n'));
}

base::Result<QByteArray> syntheticScan() {
  constexpr int kFontPixels = 60;
  constexpr double kLineHeight = 1.35;
  const QStringList lines{QStringLiteral("Dichiarazione di prova"), QStringLiteral("Il sig. Bruno Valenti"),
                          QStringLiteral("Codice fiscale ") + kTaxCode};
  QImage image(1400, 440, QImage::Format_RGB32);
  if (image.isNull()) return base::fail("Impossibile creare l'immagine di prova.");
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixels);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The row height is 60 × 1.35 = 81 pixels. The three lines sit at y = 30, 111 and 192 and end
    // at 273, inside the 440-pixel image; each box spans x 40 to 1360 of 1400.
    const int step = qRound(kFontPixels * kLineHeight);
    for (int i = 0; i < lines.size(); ++i) {
      painter.drawText(QRect(40, 30 + i * step, 1320, step), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  // The PNG is encoded into `png` through the buffer. A failure to open the buffer or to encode
  // gives the same message as a failed image.
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    return base::fail("Impossibile creare l'immagine di prova.");
  }
  return png;
}

QFuture<base::Result<QList<DiagnosticResult>>> runDiagnostics(Engine& engine, ResultCallback onResult) {
  // Every continuation shares the Run, which keeps it and its promise alive after this function
  // returns. The Engine it refers to must outlive the run.
  auto run = std::make_shared<Run>(Run{engine, std::move(onResult), {}, {}, {}, {}});
  // The promise is started and its future taken before runFrom, which may already finish it.
  run->promise.start();
  QFuture<base::Result<QList<DiagnosticResult>>> future = run->promise.future();
  runFrom(run, 0);
  return future;
}

std::optional<QString> autodiagnosisPath(const QStringList& arguments) {
  const QString prefix = QStringLiteral("--autodiagnosi=");
  for (const QString& argument : arguments) {
    // Only the prefix is stripped: "--autodiagnosi=out.txt" gives "out.txt", and a bare
    // "--autodiagnosi=" gives an empty path rather than none.
    if (argument.startsWith(prefix)) return argument.mid(prefix.size());
  }
  return std::nullopt;
}

int runAutodiagnosis(Engine& engine, const QString& path) {
  // Runs without a callback. A run that fails to render its scan writes no file.
  const base::Result<QList<DiagnosticResult>> results = waitFor(runDiagnostics(engine));
  if (!results) {
    std::fprintf(stderr, "Autodiagnosi non eseguita: %s\n", results.error().c_str());
    return 1;
  }
  const base::Status written = writeFileAtomically(path, resultText(*results).toUtf8());
  if (!written) {
    std::fprintf(stderr, "Impossibile scrivere il risultato dell'autodiagnosi in %s: %s\n", path.toLocal8Bit().constData(),
                 written.error().c_str());
    return 1;
  }
  // Even when the file is written, any failed check still exits with 1.
  return allPassed(*results) ? 0 : 1;
}

}  // namespace corvane::app
