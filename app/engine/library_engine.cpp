/*
 * Forwards each Engine function to the bridge. Asynchronous functions go through call, which wraps
 * the bridge's callAsync future with settled. Quick functions go through ask, which uses callSync
 * and keeps only a successful answer. settled turns a value into a successful Result and any
 * exception along the future's chain into a failed one, so callers see only Results and never
 * exceptions. init follows the same pattern for the bridge's own start-up and gives a Status.
 */
#include "engine/library_engine.h"

#include "bridge/bridge_error.h"

namespace corvane::app {
namespace {

using bridge::Fns;

// The channel the update service knows the installed app by.
const QString kChannel = QStringLiteral("windows-installer");

// The bridge's message, converted with bridge::toUtf8, becomes the base error text.
base::Error failure(const bridge::BridgeError& error) { return base::fail(bridge::toUtf8(error.message)); }

// The bridge's future as a value or the failure's message.
template <class T>
EngineFuture<T> settled(QFuture<T> future) {
  // The handlers' order matters. The typed handler takes a BridgeException with its own message,
  // and only other exceptions reach the catch-all with its fixed text. Once a handler answers, the
  // chain is no longer failed.
  return future.then([](T value) { return base::Result<T>(std::move(value)); })
      .onFailed([](const bridge::BridgeException& e) { return base::Result<T>(failure(e.error())); })
      .onFailed([] { return base::Result<T>(base::fail("Errore inatteso nel client del motore")); });
}

}  // namespace

template <class F>
EngineFuture<typename F::Result> LibraryEngine::call(typename F::Args args) {
  return settled(bridge_.callAsync<F>(std::move(args)));
}

template <class F>
std::optional<typename F::Result> LibraryEngine::ask(typename F::Args args) {
  bridge::Expected<typename F::Result> answer = bridge_.callSync<F>(std::move(args));
  // The error of a failed quick call is dropped; each caller picks its own default with value_or,
  // such as an empty version text or false.
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

QFuture<base::Status> LibraryEngine::init() {
  return bridge_.init()
      .then([] { return base::Status::success(); })
      .onFailed([](const bridge::BridgeException& e) { return base::Status(failure(e.error())); })
      .onFailed([] { return base::Status(base::fail("Errore inatteso all'avvio del motore")); });
}

QString LibraryEngine::coreVersion() { return ask<Fns::CoreVersion>({}).value_or(QString()); }

bool LibraryEngine::netAvailable() { return ask<Fns::NetAvailable>({}).value_or(false); }

QFuture<base::Result<std::optional<UpdateInfo>>> LibraryEngine::netCheckUpdate(const QString& currentVersion) {
  // The answer is mapped to UpdateInfo before settled. An exception from the bridge still passes
  // this then on to settled's handlers, and an answer of no update stays a success holding none.
  return settled(bridge_.callAsync<Fns::NetCheckUpdate>({currentVersion, kChannel})
                     .then([](std::optional<bridge::UpdateDto> update) {
                       if (!update) return std::optional<UpdateInfo>();
                       return std::optional<UpdateInfo>(UpdateInfo{update->version, update->detail, update->url});
                     }));
}

QFuture<base::Result<quint32>> LibraryEngine::netSendEvents(const QStringList& events) {
  return call<Fns::NetSendEvents>({events});
}

QStringList LibraryEngine::supportedExtensions() { return ask<Fns::SupportedExtensions>({}).value_or(QStringList()); }

QList<FormatDto> LibraryEngine::documentFormats() { return ask<Fns::DocumentFormats>({}).value_or(QList<FormatDto>()); }

QList<DocKindDto> LibraryEngine::documentKinds() { return ask<Fns::DocumentKinds>({}).value_or(QList<DocKindDto>()); }

EngineFuture<DocKindDto> LibraryEngine::classifyText(const QString& text) { return call<Fns::ClassifyText>({text}); }

EngineFuture<QList<FindingDto>> LibraryEngine::analyzeTextAs(const QString& text, const QString& kind) {
  return call<Fns::AnalyzeTextAs>({text, kind});
}

EngineFuture<ReportDto> LibraryEngine::buildReport(const QString& sourceLabel, const QString& outExt,
                                                   const QByteArray& outBytes, const QList<FindingDto>& findings,
                                                   const QString& mode, const QStringList& notes) {
  // The last argument is always left empty here.
  return call<Fns::BuildReport>({sourceLabel, outExt, outBytes, findings, mode, notes, std::nullopt});
}

std::optional<QString> LibraryEngine::telemetryDocumentEvent(const QString& ext, quint32 sizeBucket,
                                                             quint32 durationMs, bool reversible) {
  // Returns ask's optional as it is, so none here means only that the call failed.
  return ask<Fns::TelemetryDocumentEvent>({ext, sizeBucket, durationMs, reversible});
}

std::optional<QString> LibraryEngine::telemetryCorrectionEvent(const QString& typeCode, const QString& action,
                                                               const QString& confidence, bool manual) {
  // The library's own answer is optional here, so value_or(std::nullopt) folds a failed call and
  // an answer of no event into the same none.
  return ask<Fns::TelemetryCorrectionEvent>({typeCode, action, confidence, manual}).value_or(std::nullopt);
}

EngineFuture<QList<FindingDto>> LibraryEngine::analyzeText(const QString& text) {
  return call<Fns::AnalyzeText>({text});
}

EngineFuture<AnonymizeResultDto> LibraryEngine::anonymizeText(const QString& text, const QList<FindingDto>& findings,
                                                              const QString& mode) {
  return call<Fns::AnonymizeText>({text, findings, mode});
}

EngineFuture<AnonymizeDocumentResultDto> LibraryEngine::anonymizeDocument(const QByteArray& bytes, const QString& ext,
                                                                          const QList<FindingDto>& findings,
                                                                          const QString& mode) {
  return call<Fns::AnonymizeDocument>({bytes, ext, findings, mode});
}

EngineFuture<DocumentInfoDto> LibraryEngine::openDocument(const QByteArray& bytes, const QString& ext) {
  return call<Fns::OpenDocument>({bytes, ext});
}

EngineFuture<QByteArray> LibraryEngine::sealVault(const QList<MappingEntryDto>& mappings, const QString& passphrase) {
  // The third argument is always left empty here.
  return call<Fns::SealVault>({mappings, passphrase, std::nullopt});
}

EngineFuture<QList<MappingEntryDto>> LibraryEngine::openVault(const QByteArray& bytes, const QString& passphrase) {
  return call<Fns::OpenVault>({bytes, passphrase});
}

EngineFuture<RestoreResultDto> LibraryEngine::restoreText(const QString& text, const QList<MappingEntryDto>& mappings,
                                                          bool lenient) {
  return call<Fns::RestoreText>({text, mappings, lenient});
}

EngineFuture<RestoreDocumentResultDto> LibraryEngine::restoreDocument(const QByteArray& bytes, const QString& ext,
                                                                      const QList<MappingEntryDto>& mappings,
                                                                      bool lenient) {
  return call<Fns::RestoreDocument>({bytes, ext, mappings, lenient});
}

}  // namespace corvane::app
