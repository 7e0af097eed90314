// The About page's logic: the engine's version, the privacy contacts of the
// build, and the self-test card whose results arrive one by one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "diagnostics/autodiagnosi.h"
#include "shell/app_context.h"

namespace corvane::app {

class AboutModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::app::AppContext* context READ context WRITE setContext NOTIFY changed)
  Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
  Q_PROPERTY(QString contacts READ contacts CONSTANT)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  // One entry per result: ok, name and the line under it (detail · time).
  Q_PROPERTY(QVariantList results READ results NOTIFY changed)

 public:
  explicit AboutModel(QObject* parent = nullptr) : QObject(parent) {}

  AppContext* context() const { return context_; }
  void setContext(AppContext* context);
  // "Core " + the engine's version + " · versione beta".
  QString versionLine() const;
  // The privacy notice's address, the support and privacy addresses, the
  // data controller: three lines.
  QString contacts() const;
  bool running() const { return running_; }
  QVariantList results() const;

  // The detail and the time of one result as the card shows them.
  static QString resultLine(const DiagnosticResult& result);

  // Clears the results and runs the self-test; ignored while one runs.
  Q_INVOKABLE void runSelfTest();

 signals:
  void changed();
  void finished();

 private:
  QPointer<AppContext> context_;
  bool running_ = false;
  QList<DiagnosticResult> results_;
};

}  // namespace corvane::app
