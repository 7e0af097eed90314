/*
 * Test doubles for the app's dependencies. TemporaryConfig points the user settings at a scratch
 * folder. FakeEngine answers each call with an already finished future, built from fields or
 * scripts the test fills in beforehand. It records the name and arguments of the document and
 * vault calls in calls, so a test can check their order and payloads. Sends can be held open until
 * finishSend completes them in order. ScriptedFileDialogs records each dialog request and answers
 * from queued paths.
 */
#include "fakes.h"

#include <QSettings>

#include "ops/routing.h"

namespace corvane::app::testing {

// Both the XDG_CONFIG_HOME variable and QSettings' user-scope paths, native and INI, are pointed
// at dir_, so preferences written during a test land in the scratch folder.
TemporaryConfig::TemporaryConfig() {
  qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

// Counts the calls so a test can check how often initialisation ran; each call gets the current
// initStatus.
QFuture<base::Status> FakeEngine::init() {
  ++initCalls;
  return QtFuture::makeReadyFuture(initStatus);
}

// Records the version passed in; the settings test compares updateChecks.back() with the engine's
// version.
QFuture<base::Result<std::optional<UpdateInfo>>> FakeEngine::netCheckUpdate(const QString& currentVersion) {
  updateChecks << currentVersion;
  return QtFuture::makeReadyFuture(updateAnswer);
}

// Every send is recorded in sent, including held ones. With deferSends set, the future stays
// pending until finishSend.
QFuture<base::Result<quint32>> FakeEngine::netSendEvents(const QStringList& events) {
  sent.push_back(events);
  if (deferSends) {
    heldSends_.push_back(std::make_unique<QPromise<base::Result<quint32>>>());
    heldSends_.back()->start();
    return heldSends_.back()->future();
  }
  // A successful answer of 0 means "echo the count": three events answer 3. A failure, or any
  // other count, is returned unchanged.
  if (sendAnswer.ok() && *sendAnswer == 0) return QtFuture::makeReadyFuture(base::Result<quint32>(quint32(events.size())));
  return QtFuture::makeReadyFuture(sendAnswer);
}

namespace {

// Each engine method answers from its own script, so the answers for different calls do not mix.
template <class T>
EngineFuture<T> answerFrom(Script<T>& script) {
  return QtFuture::makeReadyFuture(script.next());
}

}  // namespace

// Built from the real ops::kFormats table, so the fake offers the same extensions, text-reader
// flags and output choices as the app.
QList<FormatDto> FakeEngine::documentFormats() {
  QList<FormatDto> formats;
  for (const ops::Format& format : ops::kFormats) {
    formats.append({QString::fromLatin1(format.extension.data(), qsizetype(format.extension.size())),
                    format.reader == ops::Reader::Text, format.output_choice});
  }
  return formats;
}

// Appends a call with only its function name and returns it, so the caller fills in the arguments
// straight away.
EngineCall& FakeEngine::record(const char* function) {
  calls.emplace_back().function = QString::fromLatin1(function);
  return calls.back();
}

EngineFuture<QList<FindingDto>> FakeEngine::analyzeText(const QString& text) {
  EngineCall& call = record("analyzeText");
  call.text = text;
  return answerFrom(analyzeAnswers);
}

EngineFuture<AnonymizeResultDto> FakeEngine::anonymizeText(const QString& text, const QList<FindingDto>& findings,
                                                           const QString& mode) {
  EngineCall& call = record("anonymizeText");
  call.text = text;
  call.mode = mode;
  call.findings = findings;
  return answerFrom(anonymizeTextAnswers);
}

EngineFuture<AnonymizeDocumentResultDto> FakeEngine::anonymizeDocument(const QByteArray& bytes, const QString& ext,
                                                                       const QList<FindingDto>& findings,
                                                                       const QString& mode) {
  EngineCall& call = record("anonymizeDocument");
  call.bytes = bytes;
  call.ext = ext;
  call.mode = mode;
  call.findings = findings;
  return answerFrom(anonymizeDocumentAnswers);
}

EngineFuture<DocumentInfoDto> FakeEngine::openDocument(const QByteArray& bytes, const QString& ext) {
  EngineCall& call = record("openDocument");
  call.bytes = bytes;
  call.ext = ext;
  return answerFrom(openDocumentAnswers);
}

EngineFuture<QByteArray> FakeEngine::sealVault(const QList<MappingEntryDto>& mappings, const QString& passphrase) {
  EngineCall& call = record("sealVault");
  call.passphrase = passphrase;
  call.mappings = mappings;
  return answerFrom(sealAnswers);
}

EngineFuture<QList<MappingEntryDto>> FakeEngine::openVault(const QByteArray& bytes, const QString& passphrase) {
  EngineCall& call = record("openVault");
  call.bytes = bytes;
  call.passphrase = passphrase;
  return answerFrom(openVaultAnswers);
}

EngineFuture<RestoreResultDto> FakeEngine::restoreText(const QString& text, const QList<MappingEntryDto>& mappings,
                                                       bool lenient) {
  EngineCall& call = record("restoreText");
  call.text = text;
  call.lenient = lenient;
  call.mappings = mappings;
  return answerFrom(restoreTextAnswers);
}

EngineFuture<RestoreDocumentResultDto> FakeEngine::restoreDocument(const QByteArray& bytes, const QString& ext,
                                                                   const QList<MappingEntryDto>& mappings,
                                                                   bool lenient) {
  EngineCall& call = record("restoreDocument");
  call.bytes = bytes;
  call.ext = ext;
  call.lenient = lenient;
  call.mappings = mappings;
  return answerFrom(restoreDocumentAnswers);
}

QStringList FakeEngine::callNames() const {
  QStringList names;
  for (const EngineCall& call : calls) names << call.function;
  return names;
}

// Needs at least one held send. It completes the oldest one first, so deferred sends finish in the
// order they were made.
void FakeEngine::finishSend(base::Result<quint32> answer) {
  auto promise = std::move(heldSends_.front());
  heldSends_.pop_front();
  promise->addResult(std::move(answer));
  promise->finish();
}

EngineFuture<DocKindDto> FakeEngine::classifyText(const QString& text) {
  // Unlike the scripted methods, this always answers the classified field.
  record("classifyText").text = text;
  return QtFuture::makeReadyFuture(base::Result<DocKindDto>(classified));
}

EngineFuture<QList<FindingDto>> FakeEngine::analyzeTextAs(const QString& text, const QString& kind) {
  EngineCall& call = record("analyzeTextAs");
  call.text = text;
  call.kind = kind;
  return answerFrom(analyzeAsAnswers);
}

EngineFuture<ReportDto> FakeEngine::buildReport(const QString& sourceLabel, const QString& outExt,
                                                const QByteArray& outBytes, const QList<FindingDto>& findings,
                                                const QString& mode, const QStringList&) {
  EngineCall& call = record("buildReport");
  call.kind = sourceLabel;
  call.ext = outExt;
  call.bytes = outBytes;
  call.mode = mode;
  call.findings = findings;
  return answerFrom(reportAnswers);
}

// durationMs is ignored, so the event text depends only on the extension, the size bucket and the
// reversible flag, and stays the same from run to run.
std::optional<QString> FakeEngine::telemetryDocumentEvent(const QString& ext, quint32 sizeBucket, quint32 durationMs,
                                                          bool reversible) {
  Q_UNUSED(durationMs);
  return QStringLiteral("doc|%1|%2|%3").arg(ext).arg(sizeBucket).arg(reversible);
}

std::optional<QString> FakeEngine::telemetryCorrectionEvent(const QString& typeCode, const QString& action,
                                                            const QString& confidence, bool manual) {
  // The type code "NONE" yields no event; any other code gives a pipe-joined line starting with
  // "fix".
  if (typeCode == QLatin1StringView("NONE")) return std::nullopt;
  return QStringLiteral("fix|%1|%2|%3|%4").arg(typeCode, action, confidence).arg(manual);
}

namespace {

// Answers queued paths in order, and the empty text once the queue has run out.
QFuture<QString> answer(QStringList& answers) {
  return QtFuture::makeReadyFuture(answers.isEmpty() ? QString() : answers.takeFirst());
}

}  // namespace

// An open request is recorded with an empty suggested name.
QFuture<QString> ScriptedFileDialogs::openFile(const QString& label, const QStringList& extensions) {
  opens.push_back({label, extensions, {}});
  return answer(openAnswers);
}

QFuture<QString> ScriptedFileDialogs::saveFile(const QString& label, const QStringList& extensions,
                                               const QString& suggestedName) {
  saves.push_back({label, extensions, suggestedName});
  return answer(saveAnswers);
}

}  // namespace corvane::app::testing
