#include "engine/library_engine.h"

#include "bridge/bridge_error.h"

namespace corvane::app {
namespace {

base::Error failure(const bridge::BridgeError& error) { return base::fail(bridge::toUtf8(error.message)); }

// The facade's future as a value or the failure's message.
template <class T>
EngineFuture<T> settled(QFuture<T> future) {
  return future.then([](T value) { return base::Result<T>(std::move(value)); })
      .onFailed([](const bridge::BridgeException& e) { return base::Result<T>(failure(e.error())); })
      .onFailed([] { return base::Result<T>(base::fail("Errore inatteso nel client del motore")); });
}

}  // namespace

QFuture<base::Status> LibraryEngine::init() {
  return bridge_.init()
      .then([] { return base::Status::success(); })
      .onFailed([](const bridge::BridgeException& e) { return base::Status(failure(e.error())); })
      .onFailed([] { return base::Status(base::fail("Errore inatteso all'avvio del motore")); });
}

QString LibraryEngine::coreVersion() {
  bridge::Expected<QString> version = core_.coreVersion();
  return version ? *version : QString();
}

bool LibraryEngine::netAvailable() {
  bridge::Expected<bool> available = core_.netAvailable();
  return available && *available;
}

QFuture<base::Result<std::optional<UpdateInfo>>> LibraryEngine::netCheckUpdate(const QString& currentVersion) {
  return settled(core_.netCheckUpdate(currentVersion).then([](std::optional<bridge::UpdateDto> update) {
    if (!update) return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(UpdateInfo{update->version, update->detail, update->url});
  }));
}

QFuture<base::Result<quint32>> LibraryEngine::netSendEvents(const QStringList& events) {
  return settled(core_.netSendEvents(events));
}

QStringList LibraryEngine::supportedExtensions() {
  bridge::Expected<QStringList> extensions = core_.supportedExtensions();
  return extensions ? *extensions : QStringList();
}

QList<DocKindDto> LibraryEngine::documentKinds() {
  bridge::Expected<QList<DocKindDto>> kinds = core_.documentKinds();
  return kinds ? *kinds : QList<DocKindDto>();
}

EngineFuture<DocKindDto> LibraryEngine::classifyText(const QString& text) { return settled(core_.classifyText(text)); }

EngineFuture<QList<FindingDto>> LibraryEngine::analyzeTextAs(const QString& text, const QString& kind) {
  return settled(core_.analyzeTextAs(text, kind));
}

EngineFuture<ReportDto> LibraryEngine::buildReport(const QString& sourceLabel, const QString& outExt,
                                                   const QByteArray& outBytes, const QList<FindingDto>& findings,
                                                   const QString& mode, const QStringList& notes) {
  return settled(core_.buildReport(sourceLabel, outExt, outBytes, findings, mode, notes));
}

std::optional<QString> LibraryEngine::telemetryDocumentEvent(const QString& ext, quint32 sizeBucket,
                                                             quint32 durationMs, bool reversible) {
  bridge::Expected<QString> event = core_.telemetryDocumentEvent(ext, sizeBucket, durationMs, reversible);
  if (!event) return std::nullopt;
  return *event;
}

std::optional<QString> LibraryEngine::telemetryCorrectionEvent(const QString& typeCode, const QString& action,
                                                               const QString& confidence, bool manual) {
  bridge::Expected<std::optional<QString>> event =
      core_.telemetryCorrectionEvent(typeCode, action, confidence, manual);
  if (!event) return std::nullopt;
  return *event;
}

EngineFuture<QList<FindingDto>> LibraryEngine::analyzeText(const QString& text) {
  return settled(core_.analyzeText(text));
}

EngineFuture<AnonymizeResultDto> LibraryEngine::anonymizeText(const QString& text, const QList<FindingDto>& findings,
                                                              const QString& mode) {
  return settled(core_.anonymizeText(text, findings, mode));
}

EngineFuture<AnonymizeDocumentResultDto> LibraryEngine::anonymizeDocument(const QByteArray& bytes, const QString& ext,
                                                                          const QList<FindingDto>& findings,
                                                                          const QString& mode) {
  return settled(core_.anonymizeDocument(bytes, ext, findings, mode));
}

EngineFuture<DocumentInfoDto> LibraryEngine::openDocument(const QByteArray& bytes, const QString& ext) {
  return settled(core_.openDocument(bytes, ext));
}

EngineFuture<QByteArray> LibraryEngine::sealVault(const QList<MappingEntryDto>& mappings, const QString& passphrase) {
  return settled(core_.sealVault(mappings, passphrase));
}

EngineFuture<QList<MappingEntryDto>> LibraryEngine::openVault(const QByteArray& bytes, const QString& passphrase) {
  return settled(core_.openVault(bytes, passphrase));
}

EngineFuture<RestoreResultDto> LibraryEngine::restoreText(const QString& text, const QList<MappingEntryDto>& mappings,
                                                          bool lenient) {
  return settled(core_.restoreText(text, mappings, lenient));
}

EngineFuture<RestoreDocumentResultDto> LibraryEngine::restoreDocument(const QByteArray& bytes, const QString& ext,
                                                                      const QList<MappingEntryDto>& mappings,
                                                                      bool lenient) {
  return settled(core_.restoreDocument(bytes, ext, mappings, lenient));
}

}  // namespace corvane::app
