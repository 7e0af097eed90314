/*
 * Backs the About page: it reads the version through the context's engine and runs the self-test.
 * Each result is appended as it arrives, and changed is signalled so the bound properties refresh.
 */
#include "features/about/about_model.h"

namespace corvane::app {

void AboutModel::setContext(AppContext* context) {
  // Setting the same context again emits nothing.
  if (context_ == context) return;
  context_ = context;
  emit changed();
}

QString AboutModel::versionLine() const {
  return QStringLiteral("Core ") + (context_ ? context_->engine().coreVersion() : QString()) +
         QStringLiteral(" · versione beta");
}

QString AboutModel::contacts() const {
  return QStringLiteral(CORVANE_PRIVACY_URL "\nAssistenza: " CORVANE_SUPPORT_EMAIL " · Privacy: " CORVANE_PRIVACY_EMAIL
                        "\nTitolare: " CORVANE_DATA_CONTROLLER);
}

QString AboutModel::resultLine(const DiagnosticResult& result) {
  const QString time = QString::number(result.ms) + QStringLiteral(" ms");
  return result.detail.isEmpty() ? time : result.detail + QStringLiteral(" · ") + time;
}

QVariantList AboutModel::results() const {
  QVariantList out;
  for (const DiagnosticResult& r : results_) {
    out << QVariantMap{{"ok", r.ok}, {"name", r.name}, {"line", resultLine(r)}};
  }
  return out;
}

void AboutModel::runSelfTest() {
  if (!context_ || running_) return;
  results_.clear();
  running_ = true;
  emit changed();
  // The per-result callback holds only a guarded pointer and does nothing once the model is gone.
  // The final continuation uses the model as its context object, which cancels it if the model is
  // destroyed.
  QPointer<AboutModel> self(this);
  runDiagnostics(context_->engine(), [self](const DiagnosticResult& result) {
    if (!self) return;
    self->results_ << result;
    emit self->changed();
  }).then(this, [this](const base::Result<QList<DiagnosticResult>>& run) {
    if (!run) {
      // When the scan could not be rendered, the results shown so far stay and one failed entry is
      // added, carrying the error and 0 ms.
      results_ << DiagnosticResult{QStringLiteral("Verifica interrotta"), false, QString::fromStdString(run.error()), 0};
    }
    running_ = false;
    emit changed();
    emit finished();
  });
}

}  // namespace corvane::app
