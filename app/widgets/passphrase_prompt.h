// The passphrase dialog's logic: asks for a new passphrase (at least 12 UTF-16
// code units, typed twice) to seal a recovery key, or for the passphrase of an
// existing key. The passphrase goes straight to the caller's future; no copy
// is kept once the dialog closes, and nothing of it is ever logged.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace corvane::app {

class PassphrasePrompt : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("provided by AppContext")
  Q_PROPERTY(bool active READ active NOTIFY changed)
  Q_PROPERTY(bool create READ create NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

 public:
  // The shortest new passphrase, in UTF-16 code units.
  static constexpr int kMinLength = 12;

  using QObject::QObject;
  ~PassphrasePrompt() override;

  // Opens the dialog (for a new passphrase when `create`); completes with the
  // passphrase, or none when the user cancels. A request still open is
  // cancelled first.
  QFuture<std::optional<QString>> ask(bool create);

  bool active() const { return pending_ != nullptr; }
  bool create() const { return create_; }
  QString title() const;
  QString errorText() const { return errorText_; }

  // Checks the fields as typed (untrimmed): a new passphrase must be long
  // enough and repeated exactly; an existing key's is taken as it is, even
  // empty. On success the dialog closes with the passphrase.
  Q_INVOKABLE void submit(const QString& passphrase, const QString& repetition);
  // Closes the dialog with none.
  Q_INVOKABLE void cancel();

 signals:
  void changed();

 private:
  void finish(std::optional<QString> answer);

  std::unique_ptr<QPromise<std::optional<QString>>> pending_;
  bool create_ = false;
  QString errorText_;
};

}  // namespace corvane::app
