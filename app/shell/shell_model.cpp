/*
 * Tracks the selected screen and starts the shell once: it routes the item the app started with,
 * and later handed-over items, to the anonymize screen through the inbox, then runs the statistics
 * upload and the update check.
 */
#include "shell/shell_model.h"

namespace corvane::app {

ShellModel::ShellModel(AppSettings& settings, PlatformBridge& platform, SharedInbox& inbox, QString siteName,
                       QObject* parent)
    : QObject(parent), settings_(settings), platform_(platform), inbox_(inbox), siteName_(std::move(siteName)) {}

void ShellModel::setCurrentIndex(int index) {
  // Out-of-range and unchanged indices are ignored, so changed fires only on a real move.
  if (index < anonymize || index > information || index == currentIndex_) return;
  currentIndex_ = index;
  emit changed();
}

void ShellModel::start() {
  if (started_) return;
  started_ = true;
  if (std::optional<SharedItem> item = platform_.takeInitialItem()) receive(*item);
  connect(&platform_, &PlatformBridge::sharedItem, this, &ShellModel::receive);
  onlineAtStartup();
}

void ShellModel::receive(const SharedItem& item) {
  setCurrentIndex(anonymize);
  inbox_.setItem(item);
}

QFuture<void> ShellModel::onlineAtStartup() {
  // unwrap flattens the future of a future into one that ends only when the update check has
  // ended, or at once when checking is off.
  return settings_.maybeSendEvents().then(this, [this] {
    if (!settings_.updateCheck()) return QtFuture::makeReadyFuture();
    return settings_.checkForUpdate().then(this, [this](const base::Result<std::optional<UpdateInfo>>& update) {
      if (!update.ok() || !update.value()) return;
      emit snackRequested(QStringLiteral("Disponibile CORVANE ") + update.value()->version +
                              QStringLiteral(": scaricala da ") + siteName_ +
                              QStringLiteral(" (Impostazioni → Controlla ora)."),
                          kUpdateSnackMs);
    });
  }).unwrap();
}

}  // namespace corvane::app
