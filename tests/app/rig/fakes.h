// Stand-ins for the app's seams: an engine whose answers a test scripts, file
// dialogs that answer from a list, a browser that only records, and a
// temporary preferences folder.
#pragma once

#include <QList>
#include <QPromise>
#include <QTemporaryDir>
#include <QUrl>
#include <deque>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "platform/platform_bridge.h"

namespace corvane::app::testing {

// Points the user's preferences at a fresh temporary folder (XDG_CONFIG_HOME
// and QSettings' own path) for as long as it lives.
class TemporaryConfig {
 public:
  TemporaryConfig();
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// The script of one engine function: its answers in order, the last one
// repeating; with none, the call fails as an unscripted one.
template <class T>
struct Script {
  std::deque<base::Result<T>> answers;
  void set(base::Result<T> answer) { answers = {std::move(answer)}; }
  base::Result<T> next() {
    if (answers.empty()) return base::fail("risposta non prevista dal test");
    base::Result<T> answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
};

// One call of a document, key or restore function, as the app made it.
struct EngineCall {
  QString function;  // "analyzeText", "openVault", ...
  QString text;
  QByteArray bytes;
  QString ext;
  QString mode;
  QString kind;  // the kind of an analysis, the source of a report
  QString passphrase;
  bool lenient = false;
  QList<FindingDto> findings;
  QList<MappingEntryDto> mappings;
};

class FakeEngine : public Engine {
 public:
  QFuture<base::Status> init() override;
  QString coreVersion() override { return version; }
  bool netAvailable() override { return network; }
  QFuture<base::Result<std::optional<UpdateInfo>>> netCheckUpdate(const QString& currentVersion) override;
  QFuture<base::Result<quint32>> netSendEvents(const QStringList& events) override;

  QStringList supportedExtensions() override { return extensions; }
  // The engine's own table of formats, as the library answers it.
  QList<FormatDto> documentFormats() override;
  QList<DocKindDto> documentKinds() override { return kinds; }
  EngineFuture<DocKindDto> classifyText(const QString& text) override;
  EngineFuture<QList<FindingDto>> analyzeTextAs(const QString& text, const QString& kind) override;
  EngineFuture<ReportDto> buildReport(const QString& sourceLabel, const QString& outExt, const QByteArray& outBytes,
                                      const QList<FindingDto>& findings, const QString& mode,
                                      const QStringList& notes) override;
  // "doc|ext|bucket|reversible" and "fix|type|action|confidence|manual";
  // none for a correction whose type is "NONE".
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

  // The names of the recorded calls, in order.
  QStringList callNames() const;

  // Completes the oldest upload held back by `deferSends`.
  void finishSend(base::Result<quint32> answer);

  // The script.
  base::Status initStatus;
  bool network = true;
  QString version = QStringLiteral("0.1.0");
  base::Result<std::optional<UpdateInfo>> updateAnswer = std::optional<UpdateInfo>{};
  base::Result<quint32> sendAnswer = 0u;  // 0 means: as many as were sent
  bool deferSends = false;
  QStringList extensions{"txt", "md", "csv", "docx", "xlsx", "odt", "ods", "pdf", "png", "jpg", "jpeg", "tif", "tiff"};
  Script<QList<FindingDto>> analyzeAnswers;
  Script<QList<FindingDto>> analyzeAsAnswers;
  Script<ReportDto> reportAnswers;
  QList<DocKindDto> kinds{{QStringLiteral("generico"), QStringLiteral("Documento generico"), 0.0f},
                          {QStringLiteral("sanitario"), QStringLiteral("Referto sanitario"), 0.0f}};
  DocKindDto classified{QStringLiteral("sanitario"), QStringLiteral("Referto sanitario"), 0.9f};
  Script<AnonymizeResultDto> anonymizeTextAnswers;
  Script<AnonymizeDocumentResultDto> anonymizeDocumentAnswers;
  Script<DocumentInfoDto> openDocumentAnswers;
  Script<QByteArray> sealAnswers;
  Script<QList<MappingEntryDto>> openVaultAnswers;
  Script<RestoreResultDto> restoreTextAnswers;
  Script<RestoreDocumentResultDto> restoreDocumentAnswers;

  // What the app asked.
  int initCalls = 0;
  QStringList updateChecks;           // the current version of each check
  std::vector<QStringList> sent;      // each upload's events
  std::vector<EngineCall> calls;      // the document, key and restore calls

 private:
  EngineCall& record(const char* function);

  std::deque<std::unique_ptr<QPromise<base::Result<quint32>>>> heldSends_;
};

// Open and save dialogs that answer from their lists in order (the empty
// text cancels; an exhausted list cancels too) and record each request.
class ScriptedFileDialogs : public FileDialogs {
 public:
  struct Request {
    QString label;
    QStringList extensions;
    QString suggestedName;
  };

  QFuture<QString> openFile(const QString& label, const QStringList& extensions) override;
  QFuture<QString> saveFile(const QString& label, const QStringList& extensions,
                            const QString& suggestedName) override;

  QStringList openAnswers;
  QStringList saveAnswers;
  std::vector<Request> opens;
  std::vector<Request> saves;
};

class RecordingUrlOpener : public UrlOpener {
 public:
  void open(const QUrl& url) override { opened << url; }
  QList<QUrl> opened;
};

}  // namespace corvane::app::testing
