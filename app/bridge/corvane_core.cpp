/*
 * Implements each engine function of the facade as a single call through the shared EngineBridge.
 * The arguments are packed into that function's Args tuple in the wire table's order and passed to
 * callAsync or callSync. The Fns entry named in the template argument supplies the function's
 * number, its name for error messages and its result type. The facade keeps no state besides the
 * bridge reference, so calls may be made from any screen that holds it, subject to the bridge's
 * own threading rules.
 */
#include "bridge/corvane_core.h"

namespace corvane::bridge {

namespace {
// The channel the update service knows the installed app by.
const QString kChannel = QStringLiteral("windows-installer");
}  // namespace

QFuture<QList<FindingDto>> CorvaneCore::analyzeText(const QString& text) const {
  // The brace list builds F::Args positionally, so its order must match the table's argument
  // order; swapping two QString arguments would still compile but send them to the wrong fields.
  return bridge_.callAsync<Fns::AnalyzeText>({text});
}

QFuture<QList<FindingDto>> CorvaneCore::analyzeTextAs(const QString& text,
                                                      const QString& kind) const {
  return bridge_.callAsync<Fns::AnalyzeTextAs>({text, kind});
}

QFuture<DocKindDto> CorvaneCore::classifyText(const QString& text) const {
  return bridge_.callAsync<Fns::ClassifyText>({text});
}

QFuture<AnonymizeResultDto> CorvaneCore::anonymizeText(const QString& text,
                                                       const QList<FindingDto>& findings,
                                                       const QString& mode) const {
  return bridge_.callAsync<Fns::AnonymizeText>({text, findings, mode});
}

QFuture<AnonymizeDocumentResultDto> CorvaneCore::anonymizeDocument(
    const QByteArray& bytes, const QString& ext, const QList<FindingDto>& findings,
    const QString& mode) const {
  return bridge_.callAsync<Fns::AnonymizeDocument>({bytes, ext, findings, mode});
}

QFuture<DocumentInfoDto> CorvaneCore::openDocument(const QByteArray& bytes,
                                                   const QString& ext) const {
  return bridge_.callAsync<Fns::OpenDocument>({bytes, ext});
}

QFuture<ReportDto> CorvaneCore::buildReport(const QString& sourceLabel, const QString& outExt,
                                            const QByteArray& outBytes,
                                            const QList<FindingDto>& findings,
                                            const QString& mode, const QStringList& notes) const {
  // The seventh field of BuildReport's arguments is always sent absent (std::nullopt), so no
  // caller of this facade can set it.
  return bridge_.callAsync<Fns::BuildReport>(
      {sourceLabel, outExt, outBytes, findings, mode, notes, std::nullopt});
}

QFuture<QByteArray> CorvaneCore::sealVault(const QList<MappingEntryDto>& mappings,
                                           const QString& passphrase) const {
  // SealVault's third argument is likewise always sent absent.
  return bridge_.callAsync<Fns::SealVault>({mappings, passphrase, std::nullopt});
}

QFuture<QList<MappingEntryDto>> CorvaneCore::openVault(const QByteArray& bytes,
                                                       const QString& passphrase) const {
  return bridge_.callAsync<Fns::OpenVault>({bytes, passphrase});
}

QFuture<RestoreResultDto> CorvaneCore::restoreText(const QString& text,
                                                   const QList<MappingEntryDto>& mappings,
                                                   bool lenient) const {
  // The lenient flag is passed through unchanged; what it relaxes is decided by the library.
  return bridge_.callAsync<Fns::RestoreText>({text, mappings, lenient});
}

QFuture<RestoreDocumentResultDto> CorvaneCore::restoreDocument(
    const QByteArray& bytes, const QString& ext, const QList<MappingEntryDto>& mappings,
    bool lenient) const {
  return bridge_.callAsync<Fns::RestoreDocument>({bytes, ext, mappings, lenient});
}

QFuture<std::optional<UpdateDto>> CorvaneCore::netCheckUpdate(const QString& currentVersion) const {
  // The channel is not taken from the caller: every check from this facade uses the fixed
  // installer channel in kChannel.
  return bridge_.callAsync<Fns::NetCheckUpdate>({currentVersion, kChannel});
}

QFuture<quint32> CorvaneCore::netSendEvents(const QStringList& events) const {
  return bridge_.callAsync<Fns::NetSendEvents>({events});
}

Expected<QString> CorvaneCore::coreVersion() const {
  // Synchronous calls encode, call the library and decode on the calling thread, blocking until
  // the library answers; a decode or library failure comes back as the Expected's error, not as an
  // exception.
  return bridge_.callSync<Fns::CoreVersion>({});
}

Expected<QList<DocKindDto>> CorvaneCore::documentKinds() const {
  return bridge_.callSync<Fns::DocumentKinds>({});
}

Expected<QStringList> CorvaneCore::supportedExtensions() const {
  return bridge_.callSync<Fns::SupportedExtensions>({});
}

Expected<bool> CorvaneCore::netAvailable() const { return bridge_.callSync<Fns::NetAvailable>({}); }

Expected<std::optional<QString>> CorvaneCore::telemetryCorrectionEvent(const QString& typeCode,
                                                                       const QString& action,
                                                                       const QString& confidence,
                                                                       bool manual) const {
  // The value is itself optional, so a caller has to check both ok() and whether the engine
  // produced an event at all.
  return bridge_.callSync<Fns::TelemetryCorrectionEvent>({typeCode, action, confidence, manual});
}

Expected<QString> CorvaneCore::telemetryDocumentEvent(const QString& ext, quint32 sizeBucket,
                                                      quint32 durationMs, bool reversible) const {
  // The size bucket and duration are sent as the caller's 32-bit values unchanged; no bucketing or
  // rounding happens here.
  return bridge_.callSync<Fns::TelemetryDocumentEvent>({ext, sizeBucket, durationMs, reversible});
}

FindingDto withAccepted(const FindingDto& finding, bool accepted) {
  FindingDto copy = finding;
  copy.accepted = accepted;
  return copy;
}

QString extensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  return fileName.mid(dot + 1).toLower();
}

}  // namespace corvane::bridge
