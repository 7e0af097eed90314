// What the app needs of the engine library: its start-up initialisation, the
// engine's version, the two network functions, and the analysis, documents,
// recovery keys and restoring that the screens and the self-test use. The
// real implementation (LibraryEngine) calls the engine library's client;
// tests give a fake. Asynchronous answers complete on the UI thread; failures
// are values that carry the library's Italian message.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/result.h"
#include "bridge/qt_types.h"

namespace corvane::app {

using bridge::AnonymizeDocumentResultDto;
using bridge::AnonymizeResultDto;
using bridge::DocKindDto;
using bridge::DocumentInfoDto;
using bridge::FormatDto;
using bridge::FindingDto;
using bridge::MappingEntryDto;
using bridge::ReportDto;
using bridge::RestoreDocumentResultDto;
using bridge::RestoreResultDto;

template <class T>
using EngineFuture = QFuture<base::Result<T>>;

// A newer version offered by the update service.
struct UpdateInfo {
  QString version;
  QString detail;  // shown in parentheses after the version
  QString url;     // download address
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Loads, checks and initialises the engine library; runs once, first.
  virtual QFuture<base::Status> init() = 0;
  // The engine's version text.
  virtual QString coreVersion() = 0;
  // Whether this build of the library has its network functions.
  virtual bool netAvailable() = 0;
  // The newer version, none when the current one is the newest.
  virtual QFuture<base::Result<std::optional<UpdateInfo>>> netCheckUpdate(const QString& currentVersion) = 0;
  // Uploads the events; answers how many the service took.
  virtual QFuture<base::Result<quint32>> netSendEvents(const QStringList& events) = 0;

  // The extensions of the documents the library opens.
  virtual QStringList supportedExtensions() = 0;
  // Those formats, each with what the screens treat differently: plain
  // text, and an output chosen after a colon.
  virtual QList<FormatDto> documentFormats() = 0;
  // The document kinds (profiles) a text can be analysed as.
  virtual QList<DocKindDto> documentKinds() = 0;
  virtual EngineFuture<DocKindDto> classifyText(const QString& text) = 0;
  // Findings of the text analysed as the kind ("auto": classified first).
  virtual EngineFuture<QList<FindingDto>> analyzeTextAs(const QString& text, const QString& kind) = 0;
  // The report of an output: what was replaced, never the originals.
  virtual EngineFuture<ReportDto> buildReport(const QString& sourceLabel, const QString& outExt,
                                              const QByteArray& outBytes, const QList<FindingDto>& findings,
                                              const QString& mode, const QStringList& notes) = 0;
  // The statistics event of one generation, and of one correction (none
  // when that correction is not counted or the library cannot say).
  virtual std::optional<QString> telemetryDocumentEvent(const QString& ext, quint32 sizeBucket, quint32 durationMs,
                                                        bool reversible) = 0;
  virtual std::optional<QString> telemetryCorrectionEvent(const QString& typeCode, const QString& action,
                                                          const QString& confidence, bool manual) = 0;
  // Findings with UTF-8 byte offsets into the text.
  virtual EngineFuture<QList<FindingDto>> analyzeText(const QString& text) = 0;
  // The accepted findings replaced in the mode ("reversible",
  // "irreversible_consistent", "irreversible").
  virtual EngineFuture<AnonymizeResultDto> anonymizeText(const QString& text, const QList<FindingDto>& findings,
                                                         const QString& mode) = 0;
  // The same for a document; `ext` may carry the output after a colon
  // ("png:redacted").
  virtual EngineFuture<AnonymizeDocumentResultDto> anonymizeDocument(const QByteArray& bytes, const QString& ext,
                                                                     const QList<FindingDto>& findings,
                                                                     const QString& mode) = 0;
  virtual EngineFuture<DocumentInfoDto> openDocument(const QByteArray& bytes, const QString& ext) = 0;
  // A recovery key: the mappings sealed with the passphrase, and read back.
  virtual EngineFuture<QByteArray> sealVault(const QList<MappingEntryDto>& mappings, const QString& passphrase) = 0;
  virtual EngineFuture<QList<MappingEntryDto>> openVault(const QByteArray& bytes, const QString& passphrase) = 0;
  // The key's originals put back in place of their placeholders; `lenient`
  // also applies deformed placeholders.
  virtual EngineFuture<RestoreResultDto> restoreText(const QString& text, const QList<MappingEntryDto>& mappings,
                                                     bool lenient) = 0;
  virtual EngineFuture<RestoreDocumentResultDto> restoreDocument(const QByteArray& bytes, const QString& ext,
                                                                 const QList<MappingEntryDto>& mappings,
                                                                 bool lenient) = 0;
};

// The library's format of the extension; none for one it does not open.
inline std::optional<FormatDto> formatOf(Engine& engine, const QString& extension) {
  for (const FormatDto& format : engine.documentFormats()) {
    if (format.extension == extension) return format;
  }
  return std::nullopt;
}

}  // namespace corvane::app
