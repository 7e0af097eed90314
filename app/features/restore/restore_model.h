// The restore screen's logic: a pasted text or an opened document, a
// recovery key opened with its passphrase, the originals put back by the
// engine library, the summary of what was and was not restored, and saving
// the result.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "shell/app_context.h"

namespace corvane::app {

class RestoreModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::app::AppContext* context READ context WRITE setContext NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool keyOpen READ keyOpen NOTIFY changed)
  Q_PROPERTY(QString keyLabel READ keyLabel NOTIFY changed)
  Q_PROPERTY(bool lenient READ lenient WRITE setLenient NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool documentOpen READ documentOpen NOTIFY changed)
  Q_PROPERTY(QString documentLabel READ documentLabel NOTIFY changed)
  Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QString unknownLine READ unknownLine NOTIFY changed)
  Q_PROPERTY(QString restoredText READ restoredText NOTIFY changed)
  Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit RestoreModel(QObject* parent = nullptr) : QObject(parent) {}

  AppContext* context() const { return context_; }
  void setContext(AppContext* context);
  QString text() const { return text_; }
  void setText(const QString& text);
  bool keyOpen() const { return keyMappings_.has_value(); }
  // The key's file name and its number of values.
  QString keyLabel() const;
  bool lenient() const { return lenient_; }
  void setLenient(bool lenient);
  QString errorText() const { return errorText_.value_or(QString()); }
  bool documentOpen() const { return docBytes_.has_value(); }
  QString documentLabel() const;
  bool hasResult() const { return result_.has_value(); }
  QString summary() const;
  // The placeholders that are not in the key; empty when there are none.
  QString unknownLine() const;
  QString restoredText() const { return result_ ? result_->text : QString(); }
  QString saveLabel() const;
  // The engine opens a key, a document or restores: the screen shows it
  // working and takes no second request meanwhile.
  bool busy() const { return busy_; }
  // The extension the restored bytes are saved under.
  QString saveExtension() const;

  Q_INVOKABLE void openDocument();
  Q_INVOKABLE void openKey();
  Q_INVOKABLE void closeDocument();
  Q_INVOKABLE void restore();
  Q_INVOKABLE void save();
  Q_INVOKABLE void copyText() const;

 signals:
  void changed();
  void textChanged();
  // An asynchronous action (open, restore, save) has ended.
  void settled();

 private:
  void setBusy(bool busy);
  void showError(QString line);
  void showResult(RestoreResultDto result, QByteArray bytes, QString extension);

  QPointer<AppContext> context_;
  QString text_;
  std::optional<QList<MappingEntryDto>> keyMappings_;
  std::optional<QString> keyName_;
  bool lenient_ = false;
  std::optional<RestoreResultDto> result_;
  std::optional<QByteArray> restoredBytes_;
  QString restoredExt_;  // as the library reports it: a restored PDF or picture is a DOCX
  std::optional<QString> errorText_;
  std::optional<QByteArray> docBytes_;
  QString docExt_ = QStringLiteral("txt");
  std::optional<QString> docName_;
  bool busy_ = false;
  quint64 docGeneration_ = 0;  // a restore answered after the document changed is dropped
};

}  // namespace corvane::app
