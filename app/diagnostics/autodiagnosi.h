// The self-test: five checks that prove, with invented data only, that the
// engine library's main paths work on this computer (analysis and
// anonymization, the recovery key, OCR of a scan, the redacted PDF and the
// DOCX output). It runs from the About page and from the command line
// (--autodiagnosi=PATH), which writes the results to a file.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/result.h"
#include "engine/engine.h"

namespace corvane::app {

struct DiagnosticResult {
  QString name;
  bool ok = false;
  QString detail;  // what the check returned, or the error's text
  qint64 ms = 0;
  friend bool operator==(const DiagnosticResult&, const DiagnosticResult&) = default;
};

// The invented sample data.
namespace sample {
inline constexpr const char* kTaxCode = "VLNBRN80A01H501Z";
inline constexpr const char* kPassphrase = "chiave per il collaudo";
QString coreSentence();
QString keySentence();
}  // namespace sample

// "OK    " or "ERRORE", the name, the time, and " — " with the detail when
// there is one.
QString lineForm(const DiagnosticResult& result);
// The result file: one line per check, "RISULTATO: OK" or "RISULTATO:
// ERRORE", each ending with a line feed.
QString resultText(const QList<DiagnosticResult>& results);
bool allPassed(const QList<DiagnosticResult>& results);

// The test scan: a white PNG of 1400 by 440 pixels with three lines of
// black text naming the sample person and the codice fiscale.
base::Result<QByteArray> syntheticScan();

using ResultCallback = std::function<void(const DiagnosticResult&)>;
// Runs the five checks in order, one after another, calling `onResult` as
// each ends; a failing check never stops the run. Fails only when the scan
// cannot be rendered.
QFuture<base::Result<QList<DiagnosticResult>>> runDiagnostics(Engine& engine, ResultCallback onResult = {});

// The path of the first "--autodiagnosi=" argument (everything after the
// first "="), or none.
std::optional<QString> autodiagnosisPath(const QStringList& arguments);
// The command-line self-test: runs the checks, writes the result file
// (replacing it) and answers the exit code: 0 when every check passed and
// the file was written, else 1, with the reason on standard error.
int runAutodiagnosis(Engine& engine, const QString& path);

}  // namespace corvane::app
