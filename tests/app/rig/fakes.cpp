#include "fakes.h"

#include <QSettings>

namespace corvane::app::testing {

TemporaryConfig::TemporaryConfig() {
  qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

QFuture<base::Status> FakeEngine::init() {
  ++initCalls;
  return QtFuture::makeReadyFuture(initStatus);
}

QFuture<base::Result<std::optional<UpdateInfo>>> FakeEngine::netCheckUpdate(const QString& currentVersion) {
  updateChecks << currentVersion;
  return QtFuture::makeReadyFuture(updateAnswer);
}

QFuture<base::Result<quint32>> FakeEngine::netSendEvents(const QStringList& events) {
  sent.push_back(events);
  if (deferSends) {
    heldSends_.push_back(std::make_unique<QPromise<base::Result<quint32>>>());
    heldSends_.back()->start();
    return heldSends_.back()->future();
  }
  if (sendAnswer.ok() && *sendAnswer == 0) return QtFuture::makeReadyFuture(base::Result<quint32>(quint32(events.size())));
  return QtFuture::makeReadyFuture(sendAnswer);
}

void FakeEngine::finishSend(base::Result<quint32> answer) {
  auto promise = std::move(heldSends_.front());
  heldSends_.pop_front();
  promise->addResult(std::move(answer));
  promise->finish();
}

namespace {

QFuture<QString> answer(QStringList& answers) {
  return QtFuture::makeReadyFuture(answers.isEmpty() ? QString() : answers.takeFirst());
}

}  // namespace

QFuture<QString> ScriptedFileDialogs::openFile(const QString& label, const QStringList& extensions) {
  opens.push_back({label, extensions, {}});
  return answer(openAnswers);
}

QFuture<QString> ScriptedFileDialogs::saveFile(const QString& label, const QStringList& extensions,
                                               const QString& suggestedName) {
  saves.push_back({label, extensions, suggestedName});
  return answer(saveAnswers);
}

}  // namespace corvane::app::testing
