/*
 * Drives the anonymize screen through Input, Review and Result, asking the engine for every change
 * of content and applying each asynchronous answer in a continuation on this object. Input holds
 * either plain text or an opened document's bytes, and docBytes_ being set later selects the
 * document path for generation, reports and statistics. analyze copies the text and feeds
 * finishAnalysis, which fixes analysedText_ and its Utf8Index before setFindings derives the runs
 * and groups. Edits of the findings clear the confirmation that generate requires.
 * finishGeneration moves to Result only after any statistics events are queued.
 */
#include "features/anonymize/anonymize_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>

#include "bridge/qt_types.h"
#include "shell/app_context.h"
#include "util/counted.h"

namespace corvane::app {
namespace {

// Documents whose output form the user chooses.
bool hasOutputForm(Engine* engine, const QString& ext) {
  // With no engine, or an extension the engine has no format for, the answer is false.
  const std::optional<FormatDto> format = engine ? formatOf(*engine, ext) : std::nullopt;
  return format && format->output_choice;
}

// Turns the engine's UTF-8 error text into a QString for the snack messages.
QString message(const std::string& error) { return bridge::fromUtf8(error); }

}  // namespace

AnonymizeModel::AnonymizeModel(QObject* parent) : QObject(parent) {}

void AnonymizeModel::setContext(AppContext* context) {
  // Only the first non-null context is taken; any later call is ignored.
  if (context_ || !context) return;
  context_ = context;
  engine_ = &context->engine();
  mode_ = context->settings()->defaultMode();
  const QString pdfOutput = context->settings()->pdfOutput();
  // An empty preference keeps the default output choice.
  if (!pdfOutput.isEmpty()) outputChoice_ = pdfOutput;
  connect(&context->inbox(), &SharedInbox::itemChanged, this, &AnonymizeModel::onShared);
  // An item that arrived before the screen existed.
  QTimer::singleShot(0, this, &AnonymizeModel::onShared);
  emit contextChanged();
  emit changed();
}

void AnonymizeModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
}

void AnonymizeModel::setModeCode(const QString& code) {
  // There is no equality check, so changed is emitted even when the mode stays the same.
  mode_ = modeFromCode(code);
  emit changed();
}

QVariantList AnonymizeModel::modes() const {
  QVariantList list;
  for (AnonymizationMode m : kAnonymizationModes) {
    list.append(QVariantMap{{QStringLiteral("code"), app::modeCode(m)},
                            {QStringLiteral("label"), modeLabel(m)},
                            {QStringLiteral("description"), app::modeDescription(m)}});
  }
  return list;
}

void AnonymizeModel::setKindChoice(const QString& kind) {
  // An empty choice falls back to auto, so kindChoice_ is never empty.
  kindChoice_ = kind.isEmpty() ? QStringLiteral("auto") : kind;
  emit changed();
}

QVariantList AnonymizeModel::kindOptions() const {
  // The auto entry always comes first, and is the only one while no engine is set.
  QVariantList list{QVariantMap{{QStringLiteral("value"), QStringLiteral("auto")},
                                {QStringLiteral("label"), QStringLiteral("Automatico")}}};
  if (!engine_) return list;
  for (const DocKindDto& kind : engine_->documentKinds()) {
    list.append(QVariantMap{{QStringLiteral("value"), kind.id}, {QStringLiteral("label"), kind.label}});
  }
  return list;
}

QString AnonymizeModel::documentChip() const {
  // Without a document name the chip ends after the colon.
  return QStringLiteral("Documento ") + docExt_.toUpper() + QStringLiteral(" aperto: ") + docName_.value_or(QString());
}

bool AnonymizeModel::hasOutputChoice() const { return hasOutputForm(engine_, docExt_); }

QString AnonymizeModel::coreExt() const {
  // For a format offering an output choice, e.g. docExt_ "pdf" with outputChoice_ "docx", the
  // engine receives "pdf:docx". Otherwise it receives only the extension, e.g. "txt".
  return hasOutputChoice() ? docExt_ + QLatin1Char(':') + outputChoice_ : docExt_;
}

QString AnonymizeModel::textHint() const {
  const QStringList extensions = engine_ ? engine_->supportedExtensions() : QStringList();
  return QStringLiteral("Incolla qui il testo, oppure apri un documento (") + extensions.join(QStringLiteral(", ")) +
         QLatin1Char(')');
}

// Both counts recount the findings on every read.
int AnonymizeModel::toRedact() const { return anonymize::countFindings(findings_).toRedact; }
int AnonymizeModel::toVerify() const { return anonymize::countFindings(findings_).toVerify; }

void AnonymizeModel::setManualKind(const QString& kind) {
  manualKind_ = kind;
  emit changed();
}

QVariantList AnonymizeModel::manualKinds() const {
  QVariantList list;
  for (const auto& [key, label] : anonymize::entityKinds()) {
    list.append(QVariantMap{{QStringLiteral("value"), key}, {QStringLiteral("label"), label}});
  }
  return list;
}

void AnonymizeModel::setOnlyToVerify(bool on) {
  if (on == onlyToVerify_) return;
  onlyToVerify_ = on;
  // The groups are updated with the new filter rather than reset as after an analysis.
  groups_.update(findings_, onlyToVerify_);
  emit findingsChanged();
}

void AnonymizeModel::setConfirmed(bool on) {
  confirmed_ = on;
  emit changed();
}

QString AnonymizeModel::generateLabel() const {
  return reversible() ? QStringLiteral("Pseudonimizza") : QStringLiteral("Anonimizza");
}

QString AnonymizeModel::resultMessage() const {
  if (!output_) return {};
  // A blocked result shows only the problems, whatever the mode.
  if (blocked()) return anonymize::blockedMessage(output_->problems);
  if (reversible()) {
    QString message = QStringLiteral("Controllo anti-fuga superato. %1 con segnaposto. ")
                          .arg(counted(output_->mappings.size(), u"valore sostituito", u"valori sostituiti"));
    // The redacted PDF keeps only the placeholders: the key restores the
    // Word or text output of this document, never the PDF itself.
    if (output_->ext == QLatin1StringView("pdf")) {
      message += QStringLiteral(
          "Un PDF oscurato contiene solo i segnaposto e non si può ripristinare: il documento si ripristina "
          "dall'uscita Word (DOCX) o testo. ");
    }
    return message + QStringLiteral("Salva la chiave di ripristino: senza di essa i dati non sono recuperabili.");
  }
  return QStringLiteral("Controllo anti-fuga superato. Anonimizzazione irreversibile: nessuna chiave è stata creata.");
}

// ---- input -------------------------------------------------------------------

void AnonymizeModel::openFile() {
  if (!context_) return;
  context_->platform()
      .pickFile(engine_->supportedExtensions(), QStringLiteral("Documenti"))
      .then(this, [this](std::optional<PickedFile> file) {
        // A cancelled pick ends silently; an unreadable file shows its error.
        if (!file) return;
        base::Result<QByteArray> bytes = file->bytes();
        if (!bytes) {
          snack(QStringLiteral("Impossibile aprire il documento: ") + message(bytes.error()));
          return;
        }
        loadFile(file->name, *bytes);
      });
}

void AnonymizeModel::loadFile(const QString& name, const QByteArray& bytes) {
  if (!engine_) return;
  const QString ext = bridge::extensionOf(name);
  // An extension outside the engine's list is refused before any engine call.
  if (!engine_->supportedExtensions().contains(ext)) {
    snack(QStringLiteral("Formato .") + ext + QStringLiteral(" non supportato."));
    return;
  }
  // Plain-text files are read by the engine too, which knows their
  // encodings (byte-order marks, UTF-16, windows-1252).
  const std::optional<FormatDto> format = formatOf(*engine_, ext);
  // The output choice is appended as in coreExt, because docExt_ does not hold this file's
  // extension yet.
  const QString engineExt = format && format->output_choice ? ext + QLatin1Char(':') + outputChoice_ : ext;
  const bool plainText = format && format->plain_text;
  setBusy(true);
  // name, bytes and ext are captured by value, since the continuation runs after this call
  // returns.
  engine_->openDocument(bytes, engineExt).then(this, [this, name, bytes, ext, plainText](
                                                         base::Result<DocumentInfoDto> info) {
    setBusy(false);
    if (!info) {
      snack(QStringLiteral("Impossibile aprire il documento: ") + message(info.error()));
      return;
    }
    // A plain-text file becomes ordinary typed text: any previous document is closed first, and
    // closeDocument's empty text is then replaced.
    if (plainText) {
      closeDocument();
      setText(info->text);
      return;
    }
    // Only here is a document kept, and its bytes are what generation and reports send to the
    // engine again.
    docBytes_ = bytes;
    docExt_ = ext;
    docName_ = name;
    docNotes_ = info->notes;
    setText(info->text);
    emit changed();
  });
}

void AnonymizeModel::closeDocument() {
  docBytes_.reset();
  docExt_ = QStringLiteral("txt");
  docName_.reset();
  docNotes_.clear();
  setText({});
  emit changed();
}

void AnonymizeModel::changePdfOutput(const QString& choice) {
  outputChoice_ = choice;
  emit changed();
  // The new choice is stored even with no document. With one, the document is reopened under the
  // new coreExt only to refresh its notes, and the text is left as it was.
  if (!docBytes_ || !engine_) return;
  engine_->openDocument(*docBytes_, coreExt()).then(this, [this](base::Result<DocumentInfoDto> info) {
    if (!info) {
      snack(QStringLiteral("Impossibile aprire il documento: ") + message(info.error()));
      return;
    }
    docNotes_ = info->notes;
    emit changed();
  });
}

void AnonymizeModel::analyze() {
  // Ignored while busy, without an engine, or for text that is only whitespace.
  if (!engine_ || busy_ || text_.trimmed().isEmpty()) return;
  // Text and kind are copied so that edits made while the engine works cannot change what is
  // analysed.
  const QString text = text_;
  const QString kind = kindChoice_;
  setBusy(true);
  if (kind != QLatin1StringView("auto")) {
    QString label;
    for (const DocKindDto& k : engine_->documentKinds()) {
      // If several kinds share the id, the last one's label wins; an unknown id leaves the label
      // empty.
      if (k.id == kind) label = k.label;
    }
    engine_->analyzeTextAs(text, kind).then(this, [this, text, label](base::Result<QList<FindingDto>> findings) {
      finishAnalysis(text, label, std::move(findings));
    });
    return;
  }
  // In auto mode the classification only supplies the label; the analysis is still requested with
  // the kind "auto".
  engine_->classifyText(text).then(this, [this, text, kind](base::Result<DocKindDto> classified) {
    if (!classified) {
      // A failed classification goes through finishAnalysis as a failed analysis, so busy is
      // cleared there.
      finishAnalysis(text, {}, base::fail(classified.error()));
      return;
    }
    const QString label = classified->label + QStringLiteral(" (automatico)");
    engine_->analyzeTextAs(text, kind).then(this, [this, text, label](base::Result<QList<FindingDto>> findings) {
      finishAnalysis(text, label, std::move(findings));
    });
  });
}

void AnonymizeModel::finishAnalysis(const QString& text, const QString& label,
                                    base::Result<QList<FindingDto>> findings) {
  // On failure the previous analysis, findings and phase stay as they were.
  if (!findings) {
    setBusy(false);
    snack(QStringLiteral("Analisi non riuscita: ") + message(findings.error()));
    return;
  }
  kindLabel_ = label;
  analysedText_ = text;
  // The index must be rebuilt before setFindings, which derives the runs from it.
  textIndex_ = Utf8Index(text);
  selection_.reset();
  confirmed_ = false;
  busy_ = false;
  phase_ = Review;
  // Emitted before setFindings so listeners see the new text before the findings that index it.
  emit analysedTextChanged();
  setFindings(std::move(*findings), true);
  emit changed();
}

void AnonymizeModel::onShared() {
  if (!context_) return;
  std::optional<SharedItem> item = context_->inbox().take();
  // An empty inbox ends here, which also covers the call scheduled by setContext when nothing has
  // arrived.
  if (!item) return;
  reset();
  // An item without bytes is treated as text, and returnText_ records whether the result may be
  // handed back. An item with bytes goes through loadFile after reset has already cleared the
  // screen.
  if (!item->bytes) {
    setText(item->text.value_or(QString()));
    returnText_ = item->returnText;
    emit changed();
  } else {
    loadFile(item->name.value_or(QString()), *item->bytes);
  }
}

void AnonymizeModel::reset() {
  // analysedText_ and its index stay, while the empty findings empty the runs.
  phase_ = Input;
  output_.reset();
  docBytes_.reset();
  docExt_ = QStringLiteral("txt");
  docName_.reset();
  docNotes_.clear();
  returnText_ = false;
  setText({});
  setFindings({}, true);
  emit changed();
}

// ---- review ------------------------------------------------------------------

void AnonymizeModel::back() { setPhase(Input); }

void AnonymizeModel::setSelection(int start, int end) {
  // Ends may come in either order: (7, 3) is stored as (3, 7), and equal ends clear the selection.
  if (start > end) std::swap(start, end);
  if (start == end) {
    selection_.reset();
  } else {
    selection_ = std::pair{start, end};
  }
  emit changed();
}

void AnonymizeModel::toggle(int index) {
  if (index < 0 || index >= findings_.size()) return;
  // The findings are replaced by an edited copy, and the confirmation is cleared so that generate
  // needs a new one.
  QList<FindingDto> findings = findings_;
  findings[index] = bridge::withAccepted(findings[index], !findings[index].accepted);
  confirmed_ = false;
  setFindings(std::move(findings));
  emit changed();
}

void AnonymizeModel::toggleGroup(const QList<int>& indices, bool accepted) {
  QList<FindingDto> findings = findings_;
  for (int i : indices) {
    // Indices outside the list are skipped; the rest get the same accepted state.
    if (i >= 0 && i < findings.size()) findings[i] = bridge::withAccepted(findings[i], accepted);
  }
  confirmed_ = false;
  setFindings(std::move(findings));
  emit changed();
}

void AnonymizeModel::addSelection() {
  if (!selection_) return;
  std::optional<QList<FindingDto>> marked = anonymize::markSelection(analysedText_, textIndex_, selection_->first,
                                                                     selection_->second, manualKind_, findings_);
  // When markSelection gives nothing, the findings and the selection are kept.
  if (!marked) return;
  selection_.reset();
  confirmed_ = false;
  setFindings(std::move(*marked));
  emit changed();
}

int AnonymizeModel::findingAt(int position) const {
  // The runs do not overlap: the last one starting at or before the position.
  auto run = std::upper_bound(runs_.begin(), runs_.end(), position,
                              [](int p, const anonymize::Run& r) { return p < r.start; });
  if (run == runs_.begin()) return -1;
  --run;
  // Example: with runs [0,4) and [10,15), position 12 lands on the second run and returns its
  // finding. Position 7 steps back to [0,4) and, being past its end, gives -1.
  return position < run->end ? run->finding : -1;
}

// ---- result ------------------------------------------------------------------

void AnonymizeModel::generate() {
  // Needs the user's confirmation; the timer measures the engine's work for the statistics.
  if (!engine_ || !confirmed_ || busy_) return;
  setBusy(true);
  QElapsedTimer timer;
  timer.start();
  const QString mode = app::modeCode(mode_);
  const auto failed = [this](const std::string& error) {
    setBusy(false);
    snack(QStringLiteral("Anonimizzazione non riuscita: ") + message(error));
  };
  // Without document bytes the analysed text is anonymized, and the output is built here as UTF-8
  // text with the txt extension.
  if (!docBytes_) {
    engine_->anonymizeText(analysedText_, findings_, mode)
        .then(this, [this, timer, failed](base::Result<AnonymizeResultDto> r) {
          if (!r) return failed(r.error());
          AnonymizeOutput out;
          out.text = r->text;
          out.mappings = r->mappings;
          // One problem is recorded per reported leak, and any problem blocks the export.
          for (qsizetype i = 0; i < r->leaks.size(); ++i)
            out.problems << QStringLiteral("valore originale ancora presente");
          const std::string utf8 = bridge::toUtf8(r->text);
          out.bytes = QByteArray(utf8.data(), qsizetype(utf8.size()));
          out.ext = QStringLiteral("txt");
          finishGeneration(std::move(out), timer.elapsed());
        });
    return;
  }
  engine_->anonymizeDocument(*docBytes_, coreExt(), findings_, mode)
      .then(this, [this, timer, failed](base::Result<AnonymizeDocumentResultDto> r) {
        if (!r) return failed(r.error());
        // Braced in AnonymizeOutput's field order: text, mappings, problems, notes, bytes, ext.
        finishGeneration({r->text, r->mappings, r->problems, r->notes, r->bytes, r->ext}, timer.elapsed());
      });
}

void AnonymizeModel::finishGeneration(AnonymizeOutput output, qint64 elapsedMs) {
  QFuture<void> queued = QtFuture::makeReadyFuture();
  // Statistics are queued only for an output without problems; a blocked one continues at once
  // through the ready future.
  if (output.problems.isEmpty()) {
    const QString ext = docBytes_ ? coreExt() : QStringLiteral("txt");
    queued = context_->settings()->queueEvents(anonymize::statisticsEvents(
        *engine_, findings_, ext, analysedText_.size(), static_cast<quint32>(elapsedMs), reversible()));
  }
  // The output is held in a shared_ptr captured by the continuation and moved into output_ when
  // that runs.
  auto shared = std::make_shared<AnonymizeOutput>(std::move(output));
  queued.then(this, [this, shared] {
    // Output, keySaved, phase and busy change together under one changed signal.
    output_ = std::move(*shared);
    keySaved_ = false;
    phase_ = Result;
    busy_ = false;
    emit changed();
  });
}

void AnonymizeModel::backToReview() { setPhase(Review); }

void AnonymizeModel::copyOutput() {
  if (!output_) return;
  QGuiApplication::clipboard()->setText(output_->text);
  snack(QStringLiteral("Testo anonimizzato copiato."));
}

void AnonymizeModel::returnOutputText() {
  // Only for handed-over text with returnText_ set and no document open.
  if (output_ && offerReturnText()) context_->platform().returnProcessedText(output_->text);
}

void AnonymizeModel::saveDocument() {
  // A blocked output is not saved.
  if (!output_ || blocked()) return;
  save(output_->bytes, output_->ext, QStringLiteral("documento_anonimizzato.") + output_->ext,
       [this] { snack(QStringLiteral("Documento salvato.")); });
}

void AnonymizeModel::saveReport() {
  if (!output_ || blocked()) return;
  // The report names its source as coreExt for a document or "testo" for text.
  const QString source = docBytes_ ? coreExt() : QStringLiteral("testo");
  engine_->buildReport(source, output_->ext, output_->bytes, findings_, app::modeCode(mode_), output_->notes)
      .then(this, [this](base::Result<ReportDto> report) {
        if (!report) {
          snack(QStringLiteral("Impossibile preparare il report: ") + message(report.error()));
          return;
        }
        const std::string utf8 = bridge::toUtf8(report->text);
        save(QByteArray(utf8.data(), qsizetype(utf8.size())), QStringLiteral("txt"),
             QStringLiteral("report_anonimizzazione.txt"),
             [this] { snack(QStringLiteral("Report salvato (non contiene dati originali).")); });
      });
}

void AnonymizeModel::saveVault() {
  if (!output_ || blocked() || !reversible()) return;
  // The mappings are copied before asking, so the vault seals what this output held when the
  // request started.
  const QList<MappingEntryDto> mappings = output_->mappings;
  context_->passphrase()->ask(true).then(this, [this, mappings](std::optional<QString> passphrase) {
    if (!passphrase) return;
    setBusy(true);
    // busy covers only the sealing, not the passphrase prompt.
    engine_->sealVault(mappings, *passphrase).then(this, [this](base::Result<QByteArray> sealed) {
      setBusy(false);
      if (!sealed) {
        snack(QStringLiteral("Impossibile salvare la chiave: ") + message(sealed.error()));
        return;
      }
      save(*sealed, QStringLiteral("crv"), QStringLiteral("chiave_ripristino.crv"), [this] {
        // keySaved_ is set only after the save succeeds and the platform reports it done.
        keySaved_ = true;
        emit changed();
        snack(QStringLiteral("Chiave salvata. Conservala separata dal documento."));
      });
    });
  });
}

// ---- helpers -----------------------------------------------------------------

void AnonymizeModel::save(const QByteArray& bytes, const QString& ext, const QString& name,
                          std::function<void()> saved) {
  // A failed save shows its error; a result of false shows nothing and skips the callback.
  context_->platform().saveBytes(bytes, ext, name).then(this, [this, saved](base::Result<bool> done) {
    if (!done) {
      snack(QStringLiteral("Salvataggio non riuscito: ") + message(done.error()));
    } else if (*done) {
      saved();
    }
  });
}

void AnonymizeModel::setBusy(bool on) {
  // changed is emitted only on a real change.
  if (busy_ == on) return;
  busy_ = on;
  emit changed();
}

void AnonymizeModel::setPhase(Phase phase) {
  phase_ = phase;
  emit changed();
}

void AnonymizeModel::setFindings(QList<FindingDto> findings, bool fresh) {
  findings_ = std::move(findings);
  // Runs are recomputed on every change of findings, from textIndex_ and then through withoutTabs
  // with analysedText_. Both must therefore already describe the current analysis.
  runs_ = anonymize::withoutTabs(anonymize::highlightRuns(findings_, textIndex_), analysedText_);
  // A new analysis resets the groups, while a review edit only updates them.
  if (fresh) {
    groups_.reset(findings_, onlyToVerify_);
  } else {
    groups_.update(findings_, onlyToVerify_);
  }
  emit findingsChanged();
}

void AnonymizeModel::snack(const QString& text) {
  // Without a context the message is dropped.
  if (context_) context_->shell()->snack(text);
}

}  // namespace corvane::app
