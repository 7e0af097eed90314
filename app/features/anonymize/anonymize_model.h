// The state of the anonymize screen through its three phases: the input
// (typed or pasted text, or an opened document), the review of the findings
// with marking by hand, and the result with its exports. Every change of the
// content is done by the engine; nothing of the text, the findings or the
// mapping is ever logged.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "engine/engine.h"
#include "features/anonymize/finding_groups.h"
#include "features/anonymize/review.h"
#include "shell/app_context.h"
#include "state/anonymization_mode.h"
#include "util/utf8_index.h"

namespace corvane::app {

// What one generation produced.
struct AnonymizeOutput {
  // The anonymized text, shown in the result and copied to the clipboard.
  QString text;
  // The placeholder mappings, which saveVault seals in reversible mode.
  QList<MappingEntryDto> mappings;
  QStringList problems;  // not empty: the export is blocked
  // Engine notes for the document; empty for text input.
  QStringList notes;
  // What saveDocument writes, with ext as its extension.
  QByteArray bytes;
  QString ext;
};

// Exposed to QML. Most properties notify through the single changed signal, so one emit refreshes
// every binding on them.
class AnonymizeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::app::AppContext* context READ context WRITE setContext NOTIFY contextChanged)
  // Input.
  Q_PROPERTY(int phase READ phase NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QString modeCode READ modeCode WRITE setModeCode NOTIFY changed)
  Q_PROPERTY(QVariantList modes READ modes CONSTANT)
  Q_PROPERTY(QString modeDescription READ modeDescription NOTIFY changed)
  Q_PROPERTY(QString kindChoice READ kindChoice WRITE setKindChoice NOTIFY changed)
  Q_PROPERTY(QVariantList kindOptions READ kindOptions NOTIFY contextChanged)
  Q_PROPERTY(bool documentOpen READ documentOpen NOTIFY changed)
  Q_PROPERTY(QString documentChip READ documentChip NOTIFY changed)
  Q_PROPERTY(bool hasOutputChoice READ hasOutputChoice NOTIFY changed)
  Q_PROPERTY(QString outputChoice READ outputChoice NOTIFY changed)
  Q_PROPERTY(QStringList docNotes READ docNotes NOTIFY changed)
  Q_PROPERTY(QString textHint READ textHint NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // Review.
  Q_PROPERTY(QString analysedText READ analysedText NOTIFY analysedTextChanged)
  Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY changed)
  Q_PROPERTY(int toRedact READ toRedact NOTIFY findingsChanged)
  Q_PROPERTY(int toVerify READ toVerify NOTIFY findingsChanged)
  Q_PROPERTY(int findingCount READ findingCount NOTIFY findingsChanged)
  // A QAbstractListModel (FindingGroups); QML needs it only as a view's model.
  Q_PROPERTY(QObject* groups READ groups CONSTANT)
  Q_PROPERTY(QString manualKind READ manualKind WRITE setManualKind NOTIFY changed)
  Q_PROPERTY(QVariantList manualKinds READ manualKinds CONSTANT)
  Q_PROPERTY(bool onlyToVerify READ onlyToVerify WRITE setOnlyToVerify NOTIFY findingsChanged)
  Q_PROPERTY(bool confirmed READ confirmed WRITE setConfirmed NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
  Q_PROPERTY(QString generateLabel READ generateLabel NOTIFY changed)
  // Result.
  Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
  Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY changed)
  Q_PROPERTY(QString outputText READ outputText NOTIFY changed)
  Q_PROPERTY(QStringList outputNotes READ outputNotes NOTIFY changed)
  Q_PROPERTY(QString outputExt READ outputExt NOTIFY changed)
  Q_PROPERTY(bool reversible READ reversible NOTIFY changed)
  Q_PROPERTY(bool keySaved READ keySaved NOTIFY changed)
  Q_PROPERTY(bool offerReturnText READ offerReturnText NOTIFY changed)

 public:
  // phase exposes these as int: Input 0, Review 1, Result 2.
  enum Phase { Input, Review, Result };
  Q_ENUM(Phase)

  explicit AnonymizeModel(QObject* parent = nullptr);

  AppContext* context() const { return context_; }
  // Takes the defaults from the preferences and starts listening for
  // handed-over items; set once.
  void setContext(AppContext* context);

  int phase() const { return phase_; }
  QString text() const { return text_; }
  void setText(const QString& text);
  QString modeCode() const { return app::modeCode(mode_); }
  void setModeCode(const QString& code);
  AnonymizationMode mode() const { return mode_; }
  QVariantList modes() const;
  QString modeDescription() const { return app::modeDescription(mode_); }
  QString kindChoice() const { return kindChoice_; }
  void setKindChoice(const QString& kind);
  QVariantList kindOptions() const;
  // A document is open exactly when its bytes are kept; docExt_ alone does not tell.
  bool documentOpen() const { return docBytes_.has_value(); }
  QString documentChip() const;
  bool hasOutputChoice() const;
  QString outputChoice() const { return outputChoice_; }
  QStringList docNotes() const { return docNotes_; }
  QString textHint() const;
  bool busy() const { return busy_; }
  // The extension the engine receives for the opened document.
  QString coreExt() const;

  QString analysedText() const { return analysedText_; }
  // Index over analysedText_, rebuilt with each successful analysis.
  const Utf8Index& textIndex() const { return textIndex_; }
  const QList<FindingDto>& findings() const { return findings_; }
  // The runs the document highlights, in text order.
  const QList<anonymize::Run>& runs() const { return runs_; }
  QString kindLabel() const { return kindLabel_; }
  int toRedact() const;
  int toVerify() const;
  int findingCount() const { return int(findings_.size()); }
  // The list of the groups: its rows change with the findings.
  FindingGroups* groups() { return &groups_; }
  QString manualKind() const { return manualKind_; }
  void setManualKind(const QString& kind);
  QVariantList manualKinds() const;
  bool onlyToVerify() const { return onlyToVerify_; }
  void setOnlyToVerify(bool on);
  bool confirmed() const { return confirmed_; }
  void setConfirmed(bool on);
  bool hasSelection() const { return selection_.has_value(); }
  QString generateLabel() const;

  const std::optional<AnonymizeOutput>& output() const { return output_; }
  // Blocked means an output with at least one problem; having no output is not blocked.
  bool blocked() const { return output_ && !output_->problems.isEmpty(); }
  QString resultMessage() const;
  QString outputText() const { return output_ ? output_->text : QString(); }
  QStringList outputNotes() const { return output_ ? output_->notes : QStringList(); }
  QString outputExt() const { return output_ ? output_->ext : QString(); }
  // Also decides the generate label, the result message and whether a vault may be saved.
  bool reversible() const { return mode_ == AnonymizationMode::reversible; }
  bool keySaved() const { return keySaved_; }
  // Returning text is offered only for handed-over text, never while a document is open.
  bool offerReturnText() const { return returnText_ && !documentOpen(); }

  // Input.
  Q_INVOKABLE void openFile();
  // Not invokable: reached from openFile and from handed-over items that carry bytes.
  void loadFile(const QString& name, const QByteArray& bytes);
  Q_INVOKABLE void closeDocument();
  Q_INVOKABLE void changePdfOutput(const QString& choice);
  // Runs only with an engine, when not busy, and for non-blank text.
  Q_INVOKABLE void analyze();
  Q_INVOKABLE void reset();
  // Review.
  Q_INVOKABLE void back();
  Q_INVOKABLE void setSelection(int start, int end);
  Q_INVOKABLE void toggle(int index);
  Q_INVOKABLE void toggleGroup(const QList<int>& indices, bool accepted);
  // Marks the current selection as a finding of manualKind.
  Q_INVOKABLE void addSelection();
  // The finding drawn at this position of the text, or -1.
  Q_INVOKABLE int findingAt(int position) const;
  // Result.
  Q_INVOKABLE void generate();
  Q_INVOKABLE void backToReview();
  Q_INVOKABLE void copyOutput();
  Q_INVOKABLE void returnOutputText();
  Q_INVOKABLE void saveDocument();
  Q_INVOKABLE void saveReport();
  Q_INVOKABLE void saveVault();

 signals:
  void contextChanged();
  // Raised for most state changes, including phase, busy, document and output.
  void changed();
  void textChanged();
  void analysedTextChanged();
  // Raised when the findings or the only-to-verify filter change; the counts and groups follow it.
  void findingsChanged();

 private:
  void onShared();
  void setBusy(bool on);
  void setPhase(Phase phase);
  // `fresh`: the findings of a new analysis, not a change of the review's.
  void setFindings(QList<FindingDto> findings, bool fresh = false);
  void snack(const QString& message);
  void finishAnalysis(const QString& text, const QString& label, base::Result<QList<FindingDto>> findings);
  void finishGeneration(AnonymizeOutput output, qint64 elapsedMs);
  void save(const QByteArray& bytes, const QString& ext, const QString& name, std::function<void()> saved);

  // A QPointer, so it reads null once the context is destroyed; engine_ is a raw pointer taken
  // from it.
  QPointer<AppContext> context_;
  Engine* engine_ = nullptr;
  Phase phase_ = Input;
  QString text_;
  // Reversible by default; setContext replaces it with the settings' default mode.
  AnonymizationMode mode_ = AnonymizationMode::reversible;
  // The text the findings and runs index, fixed at each successful analysis; text_ may be edited
  // afterwards without changing it.
  QString analysedText_;
  Utf8Index textIndex_;
  QList<FindingDto> findings_;
  // Non-overlapping runs in text order, derived from findings_ by setFindings; findingAt
  // binary-searches them.
  QList<anonymize::Run> runs_;
  FindingGroups groups_;
  // Stored with first below second, and absent for an empty selection.
  std::optional<std::pair<int, int>> selection_;
  // The kind given to findings marked by hand.
  QString manualKind_ = QStringLiteral("PERSONA");
  bool onlyToVerify_ = false;
  // Cleared by each toggle, group toggle, manual mark and new analysis.
  bool confirmed_ = false;
  // Guards analyze and generate against overlapping engine calls.
  bool busy_ = false;
  std::optional<AnonymizeOutput> output_;
  // The document kind for analysis; "auto" asks the engine to classify the text for the label.
  QString kindChoice_ = QStringLiteral("auto");
  QString kindLabel_;
  bool keySaved_ = false;
  // Present only for an opened non-plain-text document; when set, generation, reports and
  // statistics take the document path.
  std::optional<QByteArray> docBytes_;
  // The opened document's extension, or "txt" when none is open.
  QString docExt_ = QStringLiteral("txt");
  // Used for formats with an output choice; setContext may replace it with the saved PDF
  // preference.
  QString outputChoice_ = QStringLiteral("docx");
  std::optional<QString> docName_;
  QStringList docNotes_;
  // Set from a handed-over text item and cleared by reset.
  bool returnText_ = false;
};

}  // namespace corvane::app
