/*
 * Backs the restore screen: the text or document to restore, the key opened with its passphrase,
 * and the engine's result with the bytes to save. Each action chains futures with this object as
 * context, so every answer runs on its thread. busy_ is raised only while the engine works. Each
 * asynchronous action that passes its opening guard ends with settled, either directly or through
 * showError or showResult. docGeneration_ rises whenever the open document changes, and a restore
 * answered under another generation is thrown away.
 */
#include "features/restore/restore_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include "bridge/qt_types.h"
#include "util/counted.h"

namespace corvane::app {
namespace {

QString message(const std::string& error) { return QString::fromStdString(error); }

// The app's redacted PDF keeps no text but the placeholders written on its
// boxes: restoring it would give a document of bare values.
bool onlyPlaceholders(const QString& text) {
  // Matches only when the whole text, apart from whitespace, is one or more bracketed
  // placeholders: upper-case words joined by underscores, then a number from 1, as in "[NOME_1]
  // [VIA_CIVICO_12]". "[NOME_0]", lower case or any other word makes it fail. Static, so it is
  // compiled once.
  static const QRegularExpression placeholders(QStringLiteral("^\\s*(\\[[A-Z]+(_[A-Z]+)*_[1-9][0-9]*\\]\\s*)+$"));
  return placeholders.match(text).hasMatch();
}

}  // namespace

void RestoreModel::setContext(AppContext* context) {
  if (context_ == context) return;
  context_ = context;
  emit changed();
}

void RestoreModel::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  emit textChanged();
}

void RestoreModel::setLenient(bool lenient) {
  if (lenient_ == lenient) return;
  lenient_ = lenient;
  emit changed();
}

QString RestoreModel::keyLabel() const {
  if (!keyMappings_) return {};
  return keyName_.value_or(QString()) + QStringLiteral(" · ") + counted(keyMappings_->size(), u"valore", u"valori");
}

QString RestoreModel::documentLabel() const {
  if (!documentOpen()) return {};
  return QStringLiteral("Documento ") + docExt_.toUpper() + QStringLiteral(": ") + docName_.value_or(QString());
}

QString RestoreModel::summary() const {
  // Four counts in a fixed order, joined by " · ": restored, deformed and pending, unknown
  // placeholders, and values not found.
  if (!result_) return {};
  return counted(result_->restored, u"ripristinato", u"ripristinati") + QStringLiteral(" · ") +
         counted(result_->pending_deformed, u"deformato in attesa", u"deformati in attesa") + QStringLiteral(" · ") +
         counted(result_->unknown.size(), u"sconosciuto", u"sconosciuti") + QStringLiteral(" · ") +
         counted(result_->not_found.size(), u"non trovato", u"non trovati");
}

QString RestoreModel::unknownLine() const {
  if (!result_ || result_->unknown.isEmpty()) return {};
  return QStringLiteral("Segnaposto non presenti nella chiave: ") + result_->unknown.join(QStringLiteral(", "));
}

// A document's result takes the extension the library reported, which may differ from the one
// opened; text is always saved as txt.
QString RestoreModel::saveExtension() const { return documentOpen() ? restoredExt_ : QStringLiteral("txt"); }

QString RestoreModel::saveLabel() const {
  if (!documentOpen()) return QStringLiteral("Salva testo");
  return QStringLiteral("Salva documento (.") + saveExtension() + QLatin1Char(')');
}

void RestoreModel::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

void RestoreModel::showError(QString line) {
  // Clears busy_ directly rather than through setBusy, so one changed covers both fields; the
  // previous result and document stay as they were.
  busy_ = false;
  errorText_ = std::move(line);
  emit changed();
  emit settled();
}

void RestoreModel::openDocument() {
  if (!context_ || busy_) return;
  Engine& engine = context_->engine();
  context_->platform()
      .pickFile(engine.supportedExtensions(), QStringLiteral("Documenti"))
      .then(this, [this](std::optional<PickedFile> picked) {
        // A cancelled picker ends the action without touching any state.
        if (!picked) return emit settled();
        const base::Result<QByteArray> bytes = picked->bytes();
        if (!bytes) return showError(QStringLiteral("Impossibile aprire il documento: ") + message(bytes.error()));
        const QString ext = bridge::extensionOf(picked->name);
        const std::optional<FormatDto> format = formatOf(context_->engine(), ext);
        // An extension the engine has no format for counts as not plain, so that file is kept as a
        // document.
        const bool plain = format && format->plain_text;
        setBusy(true);
        // Plain text is decoded by the engine's reader too (UTF-8 with or
        // without BOM, UTF-16, windows-1252), so no accented letter of the
        // original is lost; it is restored and saved as text.
        context_->engine().openDocument(*bytes, ext).then(this, [this, plain, ext, name = picked->name,
                                                                 bytes = *bytes](base::Result<DocumentInfoDto> info) {
          if (!info) return showError(QStringLiteral("Impossibile aprire il documento: ") + message(info.error()));
          // Checked on the engine's extracted text, before any state changes, because restoring a
          // redacted PDF would give only bare values.
          if (ext == QLatin1StringView("pdf") && onlyPlaceholders(info->text)) {
            return showError(QStringLiteral(
                "Questo è un PDF oscurato: contiene solo i segnaposto, non il testo del documento, e non si "
                "può ripristinare. Ripristina il documento Word (DOCX) o il testo prodotti con la stessa chiave."));
          }
          busy_ = false;
          // Plain text drops any open document, so a later restore takes the text path with
          // whatever the user edits. Other formats keep their bytes and raise the generation, so a
          // restore still running for the previous document is discarded.
          if (plain) {
            closeDocument();
          } else {
            ++docGeneration_;
            docBytes_ = bytes;
            docExt_ = ext;
            docName_ = name;
            result_.reset();
            restoredBytes_.reset();
            errorText_.reset();
          }
          // Set after the branch because closeDocument empties the text. For a document this is
          // the extracted text: it is shown, but the restore uses docBytes_.
          setText(info->text);
          emit changed();
          emit settled();
        });
      });
}

void RestoreModel::closeDocument() {
  ++docGeneration_;
  docBytes_.reset();
  docExt_ = QStringLiteral("txt");
  docName_.reset();
  result_.reset();
  restoredBytes_.reset();
  setText(QString());
  emit changed();
}

void RestoreModel::openKey() {
  if (!context_ || busy_) return;
  context_->platform()
      .pickFile({QStringLiteral("crv")}, QStringLiteral("Chiave CORVANE"))
      .then(this, [this](std::optional<PickedFile> picked) {
        if (!picked) return emit settled();
        // The passphrase is asked for only after a file is picked; cancelling either step just
        // settles.
        context_->passphrase()->ask(false).then(this, [this, picked = *picked](std::optional<QString> passphrase) {
          if (!passphrase) return emit settled();
          // One message covers both an unreadable file and the engine's refusal, so the screen
          // never tells a wrong passphrase from a damaged file.
          const QString refused = QStringLiteral("Impossibile aprire la chiave: passphrase errata o file danneggiato.");
          const base::Result<QByteArray> bytes = picked.bytes();
          if (!bytes) return showError(refused);
          setBusy(true);
          context_->engine().openVault(*bytes, *passphrase).then(this, [this, refused, name = picked.name](
                                                                           base::Result<QList<MappingEntryDto>> key) {
            if (!key) return showError(refused);
            busy_ = false;
            // A new key replaces the previous one; an earlier result stays until the next restore.
            keyMappings_ = std::move(*key);
            keyName_ = name;
            errorText_.reset();
            emit changed();
            emit settled();
          });
        });
      });
}

void RestoreModel::showResult(RestoreResultDto result, QByteArray bytes, QString extension) {
  busy_ = false;
  result_ = std::move(result);
  restoredBytes_ = std::move(bytes);
  restoredExt_ = std::move(extension);
  emit changed();
  emit settled();
}

void RestoreModel::restore() {
  if (!context_ || !keyMappings_ || busy_) return;
  // Taken before the call: opening or closing a document while the engine works changes
  // docGeneration_, and the answer is then ignored.
  const quint64 generation = docGeneration_;
  setBusy(true);
  const auto failed = [this](const std::string& error) {
    showError(QStringLiteral("Ripristino non riuscito: ") + message(error));
  };
  if (!docBytes_) {
    context_->engine().restoreText(text_, *keyMappings_, lenient_).then(this, [=, this](base::Result<RestoreResultDto> r) {
      // A stale answer only clears busy and settles, leaving the result and the bytes untouched.
      if (generation != docGeneration_) {
        setBusy(false);
        return emit settled();
      }
      if (!r) return failed(r.error());
      QByteArray utf8 = r->text.toUtf8();
      showResult(std::move(*r), std::move(utf8), QStringLiteral("txt"));
    });
    return;
  }
  context_->engine()
      .restoreDocument(*docBytes_, docExt_, *keyMappings_, lenient_)
      .then(this, [=, this](base::Result<RestoreDocumentResultDto> r) {
        if (generation != docGeneration_) {
          setBusy(false);
          return emit settled();
        }
        if (!r) return failed(r.error());
        showResult(std::move(r->result), std::move(r->bytes), r->ext);
      });
}

void RestoreModel::save() {
  // Nothing can be saved until a restore has succeeded; busy is neither checked nor raised while
  // the save dialog is open.
  if (!context_ || !restoredBytes_) return;
  const QString ext = saveExtension();
  context_->platform()
      .saveBytes(*restoredBytes_, ext, QStringLiteral("documento_ripristinato.") + ext)
      .then(this, [this](base::Result<bool> saved) {
        if (!saved) {
          showError(QStringLiteral("Impossibile salvare il file: ") + message(saved.error()));
          return;
        }
        // A false answer with no error shows no message and only settles.
        if (*saved) context_->shell()->snack(QStringLiteral("Documento ripristinato salvato."));
        emit settled();
      });
}

void RestoreModel::copyText() const {
  if (result_) QGuiApplication::clipboard()->setText(result_->text);
}

}  // namespace corvane::app
