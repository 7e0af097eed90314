/*
 * Links a caller waiting on a QFuture to a QML dialog. ask opens a QPromise, and the dialog is
 * active while one is pending. submit checks the fields, and cancel answers with none. At most one
 * request is open: a new ask, or the destructor, answers the older one with none, so no future is
 * left waiting.
 */
#include "widgets/passphrase_prompt.h"

namespace corvane::app {

PassphrasePrompt::~PassphrasePrompt() {
  if (pending_) {
    pending_->addResult(std::nullopt);
    pending_->finish();
  }
}

QFuture<std::optional<QString>> PassphrasePrompt::ask(bool create) {
  if (pending_) finish(std::nullopt);
  pending_ = std::make_unique<QPromise<std::optional<QString>>>();
  pending_->start();
  create_ = create;
  errorText_.clear();
  emit changed();
  return pending_->future();
}

QString PassphrasePrompt::title() const {
  return create_ ? QStringLiteral("Proteggi la chiave di ripristino") : QStringLiteral("Sblocca la chiave");
}

void PassphrasePrompt::submit(const QString& passphrase, const QString& repetition) {
  if (!pending_) return;
  // size() counts UTF-16 code units, so a character from outside the BMP counts as 2.
  if (create_ && passphrase.size() < kMinLength) {
    errorText_ = QStringLiteral("Almeno 12 caratteri.");
    emit changed();
    return;
  }
  if (create_ && repetition != passphrase) {
    errorText_ = QStringLiteral("Le due passphrase non coincidono.");
    emit changed();
    return;
  }
  finish(passphrase);
}

void PassphrasePrompt::cancel() {
  if (pending_) finish(std::nullopt);
}

void PassphrasePrompt::finish(std::optional<QString> answer) {
  // The state is closed before the caller's continuation can run and ask again.
  auto promise = std::move(pending_);
  errorText_.clear();
  emit changed();
  promise->addResult(std::move(answer));
  promise->finish();
}

}  // namespace corvane::app
