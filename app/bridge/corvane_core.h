// The engine's functions by name, for the screens that hold this facade:
// each one a call of the wire table with its fixed number, argument order
// and result type. Asynchronous functions answer with a QFuture that
// completes on the UI thread or fails with a BridgeException; synchronous
// ones (quick questions) answer at once. For the functions that declare an
// error, a failure's message (ErrorKind::Failure) is the library's sentence
// for the user, shown unchanged.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "bridge/engine_bridge.h"

namespace corvane::bridge {

class CorvaneCore {
 public:
  // The bridge must outlive the facade.
  explicit CorvaneCore(const EngineBridge& bridge) : bridge_(bridge) {}

  // Findings with UTF-8 byte offsets into the text; "auto" classifies first.
  QFuture<QList<FindingDto>> analyzeText(const QString& text) const;
  QFuture<QList<FindingDto>> analyzeTextAs(const QString& text, const QString& kind) const;
  QFuture<DocKindDto> classifyText(const QString& text) const;
  // The accepted findings replaced in the mode ("reversible",
  // "irreversible_consistent", "irreversible"); no leak: no original left.
  QFuture<AnonymizeResultDto> anonymizeText(const QString& text, const QList<FindingDto>& findings,
                                            const QString& mode) const;
  // The same for a document; `ext` may carry the output after a colon
  // ("png:redacted"). No problem: the file may be exported.
  QFuture<AnonymizeDocumentResultDto> anonymizeDocument(const QByteArray& bytes, const QString& ext,
                                                        const QList<FindingDto>& findings,
                                                        const QString& mode) const;
  QFuture<DocumentInfoDto> openDocument(const QByteArray& bytes, const QString& ext) const;
  QFuture<ReportDto> buildReport(const QString& sourceLabel, const QString& outExt,
                                 const QByteArray& outBytes, const QList<FindingDto>& findings,
                                 const QString& mode, const QStringList& notes) const;
  QFuture<QByteArray> sealVault(const QList<MappingEntryDto>& mappings,
                                const QString& passphrase) const;
  QFuture<QList<MappingEntryDto>> openVault(const QByteArray& bytes, const QString& passphrase) const;
  QFuture<RestoreResultDto> restoreText(const QString& text, const QList<MappingEntryDto>& mappings,
                                        bool lenient) const;
  QFuture<RestoreDocumentResultDto> restoreDocument(const QByteArray& bytes, const QString& ext,
                                                    const QList<MappingEntryDto>& mappings,
                                                    bool lenient) const;
  // The update check of the installer's channel; none: no newer version.
  QFuture<std::optional<UpdateDto>> netCheckUpdate(const QString& currentVersion) const;
  QFuture<quint32> netSendEvents(const QStringList& events) const;

  Expected<QString> coreVersion() const;
  Expected<QList<DocKindDto>> documentKinds() const;
  Expected<QStringList> supportedExtensions() const;
  Expected<bool> netAvailable() const;
  Expected<std::optional<QString>> telemetryCorrectionEvent(const QString& typeCode,
                                                            const QString& action,
                                                            const QString& confidence,
                                                            bool manual) const;
  Expected<QString> telemetryDocumentEvent(const QString& ext, quint32 sizeBucket,
                                           quint32 durationMs, bool reversible) const;

 private:
  const EngineBridge& bridge_;
};

// A copy of the finding with `accepted` set to the flag.
FindingDto withAccepted(const FindingDto& finding, bool accepted);

// The text after the last dot, lower-cased ("Scan.PDF" gives "pdf",
// "a.tar.gz" "gz", ".txt" "txt"); empty without a dot or after a final dot.
// Path separators are not treated specially.
QString extensionOf(const QString& fileName);

}  // namespace corvane::bridge
