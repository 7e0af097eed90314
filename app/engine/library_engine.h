// The app's Engine over the engine library: each function one typed call of
// the bridge (its number, argument order and result type come from the wire
// table), its failure turned into the message the user is shown.
#pragma once

#include "bridge/engine_bridge.h"
#include "engine/engine.h"

namespace corvane::app {

class LibraryEngine : public Engine {
 public:
  // The bridge must outlive the engine.
  explicit LibraryEngine(bridge::EngineBridge& bridge) : bridge_(bridge) {}

  QFuture<base::Status> init() override;
  QString coreVersion() override;
  bool netAvailable() override;
  QFuture<base::Result<std::optional<UpdateInfo>>> netCheckUpdate(const QString& currentVersion) override;
  QFuture<base::Result<quint32>> netSendEvents(const QStringList& events) override;

  QStringList supportedExtensions() override;
  QList<FormatDto> documentFormats() override;
  QList<DocKindDto> documentKinds() override;
  EngineFuture<DocKindDto> classifyText(const QString& text) override;
  EngineFuture<QList<FindingDto>> analyzeTextAs(const QString& text, const QString& kind) override;
  EngineFuture<ReportDto> buildReport(const QString& sourceLabel, const QString& outExt, const QByteArray& outBytes,
                                      const QList<FindingDto>& findings, const QString& mode,
                                      const QStringList& notes) override;
  std::optional<QString> telemetryDocumentEvent(const QString& ext, quint32 sizeBucket, quint32 durationMs,
                                                bool reversible) override;
  std::optional<QString> telemetryCorrectionEvent(const QString& typeCode, const QString& action,
                                                  const QString& confidence, bool manual) override;
  EngineFuture<QList<FindingDto>> analyzeText(const QString& text) override;
  EngineFuture<AnonymizeResultDto> anonymizeText(const QString& text, const QList<FindingDto>& findings,
                                                 const QString& mode) override;
  EngineFuture<AnonymizeDocumentResultDto> anonymizeDocument(const QByteArray& bytes, const QString& ext,
                                                             const QList<FindingDto>& findings,
                                                             const QString& mode) override;
  EngineFuture<DocumentInfoDto> openDocument(const QByteArray& bytes, const QString& ext) override;
  EngineFuture<QByteArray> sealVault(const QList<MappingEntryDto>& mappings, const QString& passphrase) override;
  EngineFuture<QList<MappingEntryDto>> openVault(const QByteArray& bytes, const QString& passphrase) override;
  EngineFuture<RestoreResultDto> restoreText(const QString& text, const QList<MappingEntryDto>& mappings,
                                             bool lenient) override;
  EngineFuture<RestoreDocumentResultDto> restoreDocument(const QByteArray& bytes, const QString& ext,
                                                         const QList<MappingEntryDto>& mappings,
                                                         bool lenient) override;

 private:
  // An asynchronous function's answer as a value or the failure's message.
  template <class F>
  EngineFuture<typename F::Result> call(typename F::Args args);
  // A quick question's answer; none when the library could not answer.
  template <class F>
  std::optional<typename F::Result> ask(typename F::Args args);

  bridge::EngineBridge& bridge_;
};

}  // namespace corvane::app
